/*
 * Keeps a stack of text windows on the console and writes marked-up text into the current one.
 * Windows form a linked list in opening order, and CurrentWindow picks the one that writing,
 * hiding and closing act on. Opening saves the cells below a window before drawing over them, so
 * closing or hiding puts them back; this works out only when overlapping windows leave from the
 * top down. Text passes through a writer that gathers a run of cells, then aligns, wraps or
 * scrolls it. A headless console gets the same text as plain UTF-8 on standard output.
 */
#include "tui/windows.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/console.h"
#include "services/cp437.h"
#include "services/runtime.h"
#include "services/standard_output.h"
#include "tui/screen.h"

namespace vardmol {

// In the order of the scheme names of windows.h.
const ColorScheme SchemeTable[kSchemeCount] = {
    {0xB2, {0x78, 0x8E, 0x8F, 0xFF, 0x89, 0xFF, 0xFF, 0xFF}},  // kDesktopScheme
    {0x20, {0x70, 0x74, 0x71, 0x73, 0xFF, 0xFF, 0xFF, 0xFF}},  // kStatusScheme
    {0x20, {0x1F, 0x1E, 0x17, 0x71, 0x1B, 0x74, 0x1A, 0x14}},  // kWorkScheme
    {0x20, {0x70, 0x74, 0x71, 0x1F, 0x71, 0x74, 0x72, 0xFF}},  // kQuestionScheme
    {0x20, {0x30, 0x3E, 0x37, 0x1E, 0x3F, 0x74, 0x31, 0x3B}},  // kHelpScheme
    {0x20, {0x20, 0x21, 0x2F, 0x2E, 0xFF, 0x74, 0xFF, 0xFF}},  // kButtonScheme
    {0xB0, {0x3F, 0x2E, 0x1E, 0x1A, 0x17, 0x74, 0xFF, 0xFF}},  // kEditScheme
    {0x20, {0x30, 0x3F, 0x31, 0x1E, 0x3E, 0x74, 0x31, 0x3B}},  // kHeaderScheme
    {0x20, {0x4E, 0x4F, 0x47, 0x43, 0x4F, 0x74, 0xFF, 0xFF}},  // kFatalBoxScheme
};

// Null means no window takes text: writing, closing and hiding then do nothing.
WindowRec* CurrentWindow = nullptr;
// First window opened; a window's number is its position in this list, counted from 1.
WindowRec* WindowList = nullptr;

const ColorScheme& SchemeOf(const WindowRec& w) {
  int index = w.Scheme;
  // Scheme is a signed byte, so a number such as 200 is stored as -56; it and any other index off
  // the table use entry 0.
  if (index < 0 || index >= kSchemeCount) index = 0;
  return SchemeTable[index];
}

namespace {

constexpr std::uint8_t kTopLeft = 0xD5, kTopRight = 0xB8;
constexpr std::uint8_t kBottomLeft = 0xD4, kBottomRight = 0xBE;
constexpr std::uint8_t kHorizontal = 0xCD, kVertical = 0xB3;
constexpr std::uint8_t kShadowAttr = 0x08;
constexpr int kBarSaveBytes = 200;
// Counted in cells; run_ holds two bytes for each, 1024 in all.
constexpr int kMaxRun = 512;

bool HasFrame(const WindowRec& w) {
  return w.Frame == kFrame || w.Frame == kFrameShadow;
}

// Size of one image of the window, shadow included: 20 by 10 cells take 400 bytes. Negative sizes
// count as 0, and the minimum of 2 keeps the allocation from being empty.
std::uint32_t BlockBytes(const WindowRec& w) {
  return std::max<std::uint32_t>(static_cast<std::uint32_t>(std::max<int>(w.Width, 0)) *
                                     static_cast<std::uint32_t>(std::max<int>(w.Height, 0)) * 2,
                                 2);
}

int RowBytes(const WindowRec& w) {
  return std::max<int>(w.Width, 0) * 2;
}

// A window on a console that keeps no cells has no image and nothing saved
// under it (null blocks): there is nothing to save or put back.
void SaveRows(const WindowRec& w, std::uint8_t* block) {
  if (block == nullptr) return;
  for (int i = 0; i < w.Height; ++i) {
    // Bytes off the screen buffer are not read, so they keep the zeros OpenWindow put in the
    // block.
    ReadScreenCells(block + i * RowBytes(w), static_cast<std::uint16_t>(RowBytes(w)), w.Top + i,
                    w.Left);
  }
}

void PutRows(const WindowRec& w, const std::uint8_t* block) {
  if (block == nullptr) return;
  // Same positions and clipping as in SaveRows, so each saved byte returns to the cell it came
  // from.
  for (int i = 0; i < w.Height; ++i) {
    WriteScreenCells(block + i * RowBytes(w), static_cast<std::uint16_t>(RowBytes(w)), w.Top + i,
                     w.Left);
  }
}

void ShadowCell(int row, int col) {
  // Checked before the casts, which would turn -1 into 65535.
  if (row < 0 || col < 0) return;
  ShadeCells(2, static_cast<std::uint16_t>(col), static_cast<std::uint16_t>(row), kShadowAttr, 0);
}

// One frame row: left character, inner characters, right character.
void FrameRow(const WindowRec& w, int row, std::uint8_t left, std::uint8_t inner,
              std::uint8_t right, std::uint8_t attr) {
  WriteScreenNCell(left, attr, 1, row, w.Left);
  WriteScreenNCell(inner, attr, static_cast<std::uint16_t>(w.InnerWidth), row, w.Left + 1);
  WriteScreenNCell(right, attr, 1, row, w.Left + w.InnerWidth + 1);
  // The right border is at InnerWidth + 1, so the shadow takes the window's last column: with
  // Width 20 and InnerWidth 17, the border is at Left + 18 and the shadow at Left + 19.
  if (w.Frame == kFrameShadow) ShadowCell(row, w.Left + w.InnerWidth + 2);
}

void DrawFrame(WindowRec& w) {
  // The border takes two rows and two columns, the shadow one more of each: a shadowed 20 by 10
  // window keeps a text area of 17 by 7.
  const int cut = w.Frame == kFrameShadow ? 3 : 2;
  w.InnerWidth = static_cast<std::int16_t>(w.Width - cut);
  w.InnerHeight = static_cast<std::int16_t>(w.Height - cut);
  if (w.InnerWidth < 1 || w.InnerHeight < 1) return;
  const ColorScheme& scheme = SchemeOf(w);
  const std::uint8_t attr = scheme.Attr[2];
  // The top row has no shadow cell: the shadow sits one row down.
  WriteScreenNCell(kTopLeft, attr, 1, w.Top, w.Left);
  WriteScreenNCell(kHorizontal, attr, static_cast<std::uint16_t>(w.InnerWidth), w.Top, w.Left + 1);
  WriteScreenNCell(kTopRight, attr, 1, w.Top, w.Left + w.InnerWidth + 1);
  for (int r = 1; r <= w.InnerHeight; ++r) {
    FrameRow(w, w.Top + r, kVertical, scheme.FillChar, kVertical, attr);
  }
  FrameRow(w, w.Top + w.InnerHeight + 1, kBottomLeft, kHorizontal, kBottomRight, attr);
  if (w.Frame == kFrameShadow) {
    int row = w.Top + w.Height - 1;
    int col = w.Left + 1;
    if (row >= 0 && col >= 0) {
      // Starts one column in, so the bottom left corner has no shadow. Width 20 gives 39 bytes, of
      // which ShadeCells changes the 19 whole cells from Left + 1 to Left + 19.
      ShadeCells(static_cast<std::uint16_t>(2 * w.Width - 1), static_cast<std::uint16_t>(col),
                 static_cast<std::uint16_t>(row), kShadowAttr, 0);
    }
  }
}

void DrawNewWindow(WindowRec& w) {
  // Must come before any drawing: the shadow recolours cells in place, and their old attributes
  // survive only in Under.
  SaveRows(w, w.Under);
  if (HasFrame(w)) {
    DrawFrame(w);
    return;
  }
  const ColorScheme& scheme = SchemeOf(w);
  for (int i = 0; i < w.Height; ++i) {
    WriteScreenNCell(scheme.FillChar, scheme.Attr[0], static_cast<std::uint16_t>(w.Width),
                     w.Top + i, w.Left);
  }
}

// Screen row and column of the text area cell (col, row), both 1-based.
int AreaRow(const WindowRec& w, int row) {
  // Top is 0-based. With Top 4, text row 1 is screen row 5 inside a frame, whose border takes row
  // 4, and screen row 4 without one.
  return HasFrame(w) ? w.Top + row : w.Top + row - 1;
}
int AreaCol(const WindowRec& w, int col) {
  return HasFrame(w) ? w.Left + col : w.Left + col - 1;
}

// The text area's rectangle is cut to the screen before it is scrolled.
void ScrollTextArea(const WindowRec& w) {
  const ColorScheme& scheme = SchemeOf(w);
  const int rows = ActiveConsole().BufferBytes() / 2 / kScreenCols;
  int top = std::max(AreaRow(w, 1), 0);
  int left = std::max(AreaCol(w, 1), 0);
  int bottom = std::min(AreaRow(w, w.InnerHeight), rows - 1);
  int right = std::min(AreaCol(w, w.InnerWidth), kScreenCols - 1);
  if (top > bottom || left > right) return;
  ActiveConsole().ScrollUp(top, left, bottom, right, 1, scheme.FillChar, scheme.Attr[0]);
}

void LineDown(WindowRec& w) {
  // On the last row the cursor stays put and the text moves up instead. The column is unchanged
  // either way.
  if (w.CurRow < w.InnerHeight) {
    ++w.CurRow;
  } else {
    ScrollTextArea(w);
  }
}

enum class Align { kLeft, kCentre, kRight };

// The state of one WriteText call.
class TextWriter {
 public:
  explicit TextWriter(WindowRec& w) : w_(w), scheme_(SchemeOf(w)) {}

  // Returns false when the rest of the text is to be dropped.
  bool Put(std::uint8_t ch) {
    // The wrap waits for the byte after a full row: with InnerWidth 10, ten characters from column
    // 1 fit, and the next byte, even a mark, first moves to a new line. Filling a row exactly
    // therefore does not scroll it.
    if (w_.CurCol + pending_ > w_.InnerWidth) {
      Flush();
      // A single-row area cannot wrap. What fitted is already flushed, so WriteText can return at
      // once.
      if (w_.InnerHeight <= 1) return false;
      LineDown(w_);
      w_.CurCol = 1;
    }
    switch (static_cast<char>(ch)) {
      case kMarkHot:
        // Each colour mark toggles one bit, and the sum picks one of the eight attributes: hot and
        // title together give 1 + 4, so Attr[5]. A second identical mark switches its bit off
        // again.
        state_ ^= 1;
        break;
      case kMarkAlt:
        state_ ^= 2;
        break;
      case kMarkTitle:
        state_ ^= 4;
        break;
      case kMarkCentre:
        // Text gathered so far is written under its old alignment. That flush also clears the
        // colour bits, but with nothing pending it returns early and they stay.
        Flush();
        align_ = Align::kCentre;
        break;
      case kMarkRight:
        Flush();
        align_ = Align::kRight;
        break;
      case kMarkLeft:
        Flush();
        align_ = Align::kLeft;
        break;
      case '\r':
        Flush();
        w_.CurCol = 1;
        break;
      case '\n':
        Flush();
        LineDown(w_);
        break;
      default:
        // The run never outgrows a text area of the screen; the limit only
        // guards against a window wider than any screen.
        if (pending_ == kMaxRun) Flush();
        run_[2 * pending_] = ch;
        run_[2 * pending_ + 1] = scheme_.Attr[state_];
        ++pending_;
        break;
    }
    return true;
  }

  void Flush() {
    if (pending_ == 0) return;
    if (align_ == Align::kRight) {
      // With InnerWidth 20, a run of 5 starts at column 16 and ends at 20.
      w_.CurCol = static_cast<std::int16_t>(w_.InnerWidth + 1 - pending_);
    } else if (align_ == Align::kCentre) {
      // Centres in the space from CurCol to the right edge, not in the whole row: InnerWidth 20,
      // column 1 and a run of 6 give 1 + 14 / 2 = 8, so columns 8 to 13.
      w_.CurCol =
          static_cast<std::int16_t>(w_.CurCol + (w_.InnerWidth - w_.CurCol + 1 - pending_) / 2);
    }
    WriteScreenCells(run_, static_cast<std::uint16_t>(2 * pending_), AreaRow(w_, w_.CurRow),
                     AreaCol(w_, w_.CurCol));
    // May end at InnerWidth + 1; the position is kept in the window, so the next WriteText wraps
    // before its first byte.
    w_.CurCol = static_cast<std::int16_t>(w_.CurCol + pending_);
    pending_ = 0;
    // Alignment and colours last for one run only.
    align_ = Align::kLeft;
    state_ = 0;
  }

 private:
  WindowRec& w_;
  const ColorScheme& scheme_;
  Align align_ = Align::kLeft;
  int state_ = 0;
  int pending_ = 0;
  std::uint8_t run_[2 * kMaxRun];
};

// The console line as plain text to standard output: markup and CR left
// out, LF as "\n", the rest as UTF-8. This runs for every console line of a
// headless run: runs of printable ASCII, which stand for themselves, are
// passed on whole.
void PlainUtf8Output(const char* chars, std::size_t count) {
  auto plain = [](char c) { return c >= ' ' && c < kMarkHot; };
  std::size_t i = 0;
  while (i < count) {
    std::size_t end = i;
    while (end < count && plain(chars[end])) ++end;
    if (end > i) {
      BufferedStandardOutput(std::string_view(chars + i, end - i));
      i = end;
      continue;
    }
    // Reached when the byte at i is not plain; consuming it here keeps the loop moving.
    const auto ch = static_cast<std::uint8_t>(chars[i++]);
    if (ch == '\n') {
      BufferedStandardOutput("\n");
    } else if (!IsMarkup(ch)) {
      const Utf8Form& form = kCp437Utf8[ch];
      BufferedStandardOutput(std::string_view(form.bytes, form.length));
    }
  }
}

}  // namespace

std::uint16_t OpenWindow(WinArea area, std::uint8_t frame, std::uint8_t scheme) {
  WindowRec* w = nullptr;
  MemAlloc(w, sizeof(WindowRec));
  std::memset(static_cast<void*>(w), 0, sizeof(WindowRec));
  // Taken before CurrentWindow changes: CloseWindow goes back to this window, which need not be
  // the previous one in the list.
  w->ReturnTo = CurrentWindow;
  w->Left = static_cast<std::int16_t>(area.Col - 1);
  w->Top = static_cast<std::int16_t>(area.Row - 1);
  // The text area starts as the whole window; DrawFrame shrinks it for a framed one.
  w->Width = w->InnerWidth = static_cast<std::int16_t>(area.Width);
  w->Height = w->InnerHeight = static_cast<std::int16_t>(area.Height);
  w->CurCol = 1;
  w->CurRow = 1;
  w->Frame = frame;
  w->Scheme = static_cast<std::int8_t>(scheme);
  // The image is zeroed so that showing a window never hidden draws no
  // leftover memory.
  if (ActiveConsole().KeepsCells()) {
    MemAlloc(w->Image, BlockBytes(*w));
    std::memset(w->Image, 0, BlockBytes(*w));
    MemAlloc(w->Under, BlockBytes(*w));
    std::memset(w->Under, 0, BlockBytes(*w));
  }
  MemAlloc(w->BarSave, kBarSaveBytes);

  std::uint16_t number = 1;
  if (WindowList == nullptr) {
    WindowList = w;
  } else {
    WindowRec* last = WindowList;
    ++number;
    while (last->Next != nullptr) {
      last = last->Next;
      ++number;
    }
    last->Next = w;
    w->Prev = last;
  }
  CurrentWindow = w;
  // Drawn last, since it saves into Under and needs the sizes set above.
  DrawNewWindow(*w);
  return number;
}

void CloseWindow() {
  WindowRec* w = CurrentWindow;
  if (w == nullptr) return;
  // The list is cut at this window, so it must be the last one. For the first window Prev is null,
  // which leaves no current window.
  CurrentWindow = w->Prev;
  if (CurrentWindow != nullptr) {
    CurrentWindow->Next = nullptr;
    CurrentWindow = w->ReturnTo;
  } else {
    WindowList = nullptr;
  }
  PutRows(*w, w->Under);
  if (w->Under != nullptr) MemFree(w->Under);
  if (w->Image != nullptr) MemFree(w->Image);
  MemFree(w->BarSave);
  MemFree(w);
}

void CloseAllWindows() {
  while (CurrentWindow != nullptr) CloseWindow();
  // Follows the closing, so that the screen and cursor saved at start have the last word.
  RestoreScreen();
}

void HideWindow() {
  WindowRec* w = CurrentWindow;
  if (w == nullptr) return;
  w->Hidden = 1;
  // The image has to be taken before the cells from Under overwrite it.
  SaveRows(*w, w->Image);
  PutRows(*w, w->Under);
  CurrentWindow = w->Prev;
}

// Undoes HideWindow, which leaves the window before the hidden one current, or none if the first
// was hidden; hence the step to Next or to the list's head. With no next window, the current one
// is redrawn from its image.
void ShowWindow() {
  if (CurrentWindow == nullptr) {
    CurrentWindow = WindowList;
  } else if (CurrentWindow->Next != nullptr) {
    CurrentWindow = CurrentWindow->Next;
  }
  if (CurrentWindow == nullptr) return;
  CurrentWindow->Hidden = 0;
  PutRows(*CurrentWindow, CurrentWindow->Image);
}

void SelectWindow(std::uint16_t n) {
  WindowRec* w = WindowList;
  if (w == nullptr) return;
  // Numbers past the end stop at the last window, so 0xFFFF selects it; 0 and 1 both give the
  // first. Nothing is redrawn.
  for (std::uint16_t i = 1; i < n && w->Next != nullptr; ++i) w = w->Next;
  CurrentWindow = w;
}

void GotoXY(std::int16_t col, std::int16_t row) {
  if (CurrentWindow == nullptr) return;
  // A negative value leaves that coordinate as it is.
  if (col >= 0) CurrentWindow->CurCol = col;
  if (row >= 0) CurrentWindow->CurRow = row;
}

void PlaceCursor() {
  const WindowRec* w = CurrentWindow;
  if (w == nullptr) return;
  MoveScreenCursor(static_cast<std::uint8_t>(w->Top + w->CurRow),
                   static_cast<std::uint8_t>(w->Left + w->CurCol));
}

void WriteText(const char* chars, std::uint32_t len) {
  if (CurrentWindow == nullptr) return;
  TextWriter writer(*CurrentWindow);
  for (std::uint32_t i = 0; i < len; ++i) {
    if (!writer.Put(static_cast<std::uint8_t>(chars[i]))) return;
  }
  writer.Flush();
}

void WriteAt(std::uint16_t col, std::uint16_t row, const Text& text) {
  // The casts turn 0xFFFF into -1, which GotoXY takes as keeping the current column or row.
  GotoXY(static_cast<std::int16_t>(col), static_cast<std::int16_t>(row));
  WriteText(text.chars, static_cast<std::uint32_t>(text.size()));
}

void WriteStatus(std::uint8_t windowNo, const Text& text) {
  WindowRec* remembered = CurrentWindow;
  SelectWindow(windowNo);
  WindowRec* w = CurrentWindow;
  if (w != nullptr) {
    const ColorScheme& scheme = SchemeOf(*w);
    // Clears the old text first, as a shorter new one would leave its tail.
    WriteScreenNCell(scheme.FillChar, scheme.Attr[0],
                     static_cast<std::uint16_t>(std::max<int>(w->InnerWidth, 0)), w->Top, w->Left);
    w->CurCol = 1;
    w->CurRow = 1;
    WriteText(text.chars, static_cast<std::uint32_t>(text.size()));
  }
  // The caller's window is current again, with its own cursor position untouched unless it was the
  // target.
  CurrentWindow = remembered;
}

void WindowDevice(const char* chars, std::size_t count) {
  if (CurrentWindow == nullptr) return;
  Console& console = ActiveConsole();
  // A console that keeps no cells would drop every cell of the text.
  if (console.KeepsCells()) WriteText(chars, static_cast<std::uint32_t>(count));
  // Gathered, not written per line: the buffer goes out before the
  // processor runs, at key waits and at the end. Output that cannot be
  // taken is lost.
  if (console.Headless()) PlainUtf8Output(chars, count);
}

}  // namespace vardmol
