/*
 * Lays out text and buttons in a window sized to fit, then loops on keys until one of the buttons
 * is chosen. MessageBox joins the steps: it measures the text, opens the window, writes into it,
 * hands control to ButtonBar and closes the window again. Drawing goes through CurrentWindow, with
 * rows and columns counted from its outer corner, so a window must be open first. HighlightBar and
 * RestoreBar form a separate pair that shares the cells saved in the window record, which has room
 * for one bar.
 */
#include "tui/dialogs.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/console.h"
#include "tui/screen.h"
#include "tui/windows.h"

namespace vardmol {

// Width must equal the caption's cells without the '~' marks, here 9 characters less 2, because
// the row layout and the lower shadow rely on it.
const ButtonRec YesButton = {7, "  ~Y~es  ", 0x0059};
const ButtonRec NoButton = {6, "  ~N~o  ", 0x004E};
const ButtonRec CancelButton = {8, " ~C~ancel ", 0x0043};
const ButtonRec OkButton = {6, "  ~O~K  ", 0x004F};

const ButtonList YesNoButtons = {&YesButton, &NoButton};
const ButtonList YesNoCancelButtons = {&YesButton, &NoButton, &CancelButton};
// Answers are list indexes, so Cancel is 1 here, not kAnswerCancel.
const ButtonList YesCancelButtons = {&YesButton, &CancelButton};
const ButtonList OkCancelButtons = {&OkButton, &CancelButton};
const ButtonList OkButtons = {&OkButton};

namespace {

constexpr int kBarSaveCells = 100;
constexpr std::uint8_t kButtonShadowRight = 0xDC;  // lower half block
constexpr std::uint8_t kButtonShadowBelow = 0xDF;  // upper half block
constexpr int kMaxBoxWidth = 76;
constexpr int kMaxBoxHeight = 20;

// Background of the window's plain text with a black foreground.
std::uint8_t ButtonShadowAttr() {
  // The high four bits are the background: 0x1F gives 0x10.
  return static_cast<std::uint8_t>(SchemeOf(*CurrentWindow).Attr[0] & 0xF0);
}

int ScreenRow(int row) {
  return CurrentWindow->Top + row;
}
int ScreenCol(int col) {
  return CurrentWindow->Left + col;
}

// Stops at the first null or after five entries; the last slot is never counted.
int ButtonCount(const ButtonList& list) {
  int n = 0;
  while (n < static_cast<int>(list.size()) - 1 && list[static_cast<std::size_t>(n)] != nullptr) {
    ++n;
  }
  return n;
}

void DrawButtonRow(std::uint16_t row, const ButtonList& list, std::int16_t selected) {
  ButtonMeasure m = MeasureButtons(list);
  // rowWidth includes a gap of 4 after the last button, which is taken off before centring. In a
  // window 38 wide, Yes and No give (38 - 17) / 2 = 10, and No follows at 10 + 7 + 4 = 21.
  int col = (CurrentWindow->Width - (m.rowWidth - 4)) / 2;
  for (int i = 0; i <= m.last; ++i) {
    const ButtonRec& button = *list[static_cast<std::size_t>(i)];
    DrawButton(static_cast<std::uint16_t>(col), row, button, i == selected);
    col += button.Width + 4;
  }
}

// Hotkeys match with bit 5 cleared, so lower-case letters choose too; the
// last matching button wins.
int MatchHotKey(KeyCode key, const ButtonList& list) {
  int found = -1;
  KeyCode folded = key & 0xFFDF;
  for (int i = 0; i < ButtonCount(list); ++i) {
    if (list[static_cast<std::size_t>(i)]->HotKey == folded) found = i;
  }
  return found;
}

struct BoxSize {
  int width;
  int height;
};

// Longest visible line and line count of a marked-up text ending at its
// first zero.
BoxSize MeasureText(std::string_view text) {
  // CR ends a line's width and LF adds a line, so a break needs both. A trailing break counts as
  // one more, empty line.
  int longest = 0, current = 0, lines = 1;
  for (char ch : text) {
    auto c = static_cast<std::uint8_t>(ch);
    if (c == 0) break;
    if (c == 13) {
      longest = std::max(longest, current);
      current = 0;
    } else if (c == 10) {
      ++lines;
    } else if (c < 32 || IsMarkup(c)) {
      // markup and control characters take no cell
    } else {
      ++current;
    }
  }
  return {std::max(longest, current), lines};
}

// WriteText must get the same text that MeasureText counted, so the cut is made before both.
std::string_view UpToZero(std::string_view text) {
  std::size_t zero = text.find('\0');
  return zero == std::string_view::npos ? text : text.substr(0, zero);
}

// Throws away the keys typed while a timed box was up; help keys included,
// so none of them opens a box after this one.
void DiscardTypedKeys() {
  while (KeyPressed()) ActiveConsole().KeyRead();
}

}  // namespace

std::uint16_t HighlightBar(std::int16_t col, std::int16_t row, std::int16_t len) {
  WindowRec& w = *CurrentWindow;
  // BarSave holds 100 cells; a wider text area is cut to it.
  int cells = std::clamp<int>(w.InnerWidth, 0, kBarSaveCells);
  // Cells are character and attribute pairs. The byte count returned, not the one asked for,
  // limits the bar.
  std::uint16_t got = ReadScreenCells(w.BarSave, static_cast<std::uint16_t>(2 * cells),
                                      ScreenRow(row), ScreenCol(col));
  cells = got / 2;
  int used = len;
  if (len == 0) {
    used = w.InnerWidth;
  } else if (len == -1) {
    used = 0;
    while (used < cells && w.BarSave[2 * used] != ' ') ++used;
  }
  // A bar longer than the saved cells could not be put back, and a negative length other than -1
  // becomes 0.
  used = std::clamp(used, 0, cells);
  ShadeCells(static_cast<std::uint16_t>(2 * used), static_cast<std::uint16_t>(ScreenCol(col)),
             static_cast<std::uint16_t>(ScreenRow(row)), 0, SchemeOf(*CurrentWindow).Attr[3]);
  // A new bar replaces this record, so restore the old bar before moving it.
  w.BarBytes = static_cast<std::uint16_t>(2 * used);
  w.BarCol = static_cast<std::uint16_t>(col);
  w.BarRow = static_cast<std::uint16_t>(row);
  return static_cast<std::uint16_t>(used);
}

void RestoreBar() {
  WindowRec& w = *CurrentWindow;
  // Zero bytes means there is no bar to put back. The record stays after a restore, so a second
  // call writes the same cells again.
  if (w.BarBytes == 0) return;
  WriteScreenCells(w.BarSave, w.BarBytes, ScreenRow(w.BarRow), ScreenCol(w.BarCol));
}

ButtonMeasure MeasureButtons(const ButtonList& list) {
  int n = ButtonCount(list);
  int width = 0;
  for (int i = 0; i < n; ++i) width += list[static_cast<std::size_t>(i)]->Width + 4;
  return {static_cast<std::int16_t>(n - 1), static_cast<std::uint16_t>(width)};
}

void DrawButton(std::uint16_t col, std::uint16_t row, const ButtonRec& button, bool selected) {
  const ColorScheme& colours = SchemeTable[kButtonScheme];
  std::uint8_t plain = selected ? colours.Attr[2] : colours.Attr[0];
  std::uint8_t hot = selected ? colours.Attr[3] : colours.Attr[1];
  std::uint8_t shadow = ButtonShadowAttr();
  // Room for each caption byte as a cell, plus the shadow cell at the right.
  std::uint8_t cells[2 * sizeof button.Caption + 2];
  int n = 0;
  bool inHot = false;
  for (std::size_t i = 0; i < sizeof button.Caption && button.Caption[i] != '\0'; ++i) {
    if (button.Caption[i] == kMarkHot) {
      inHot = !inHot;
      continue;
    }
    cells[2 * n] = static_cast<std::uint8_t>(button.Caption[i]);
    cells[2 * n + 1] = inHot ? hot : plain;
    ++n;
  }
  cells[2 * n] = kButtonShadowRight;
  cells[2 * n + 1] = shadow;
  ++n;
  WriteScreenCells(cells, static_cast<std::uint16_t>(2 * n), ScreenRow(row), ScreenCol(col));
  WriteScreenNCell(kButtonShadowBelow, shadow, button.Width, ScreenRow(row + 1),
                   ScreenCol(col + 1));
}

std::int16_t ButtonBar(std::uint16_t row, const ButtonList& list, std::int16_t selected) {
  for (;;) {
    std::int16_t last = MeasureButtons(list).last;
    DrawButtonRow(row, list, selected);
    KeyCode key = GetKey();
    switch (key) {
      case kKeyEnter:
        return selected;
      case kKeyEsc:
        return kAnswerEsc;
      case kKeyLeft:
        // Moving left from the first button wraps to the last; moving right from the last wraps to
        // 0.
        selected = static_cast<std::int16_t>(selected - 1 < 0 ? last : selected - 1);
        break;
      case kKeyRight:
      case kKeyTab:
        selected = static_cast<std::int16_t>(selected + 1 > last ? 0 : selected + 1);
        break;
      default: {
        int match = MatchHotKey(key, list);
        // A hotkey answers at once, without Enter and without redrawing the selection.
        if (match >= 0) return static_cast<std::int16_t>(match);
        break;
      }
    }
  }
}

std::int16_t MessageBox(std::uint8_t scheme, const Text& title, std::string_view text,
                        const ButtonList* buttons, std::int16_t deflt) {
  // A help key pressed inside the box must not run the caller's help. Nested help boxes each save
  // and restore in turn, so the caller's procedure comes back at the end.
  HelpProcedure kept = HelpProc;
  HelpProc = NoHelpBox;

  text = UpToZero(text);
  BoxSize size = MeasureText(text);
  int rowWidth = buttons != nullptr ? MeasureButtons(*buttons).rowWidth : 0;
  // The 5 covers two frame columns, one shadow column and two spare cells: a 33-character line
  // gives 38. In the height, 3 covers frame and shadow, and buttons add three more rows.
  int width = std::min(std::max(size.width, rowWidth) + 5, kMaxBoxWidth);
  int height = std::min(size.height + (buttons != nullptr ? 6 : 3), kMaxBoxHeight);
  // Centres on 80 by 25 with a 1-based corner: width 38 gives column 22, height 7 gives row 10.
  WinArea area{static_cast<std::uint16_t>((82 - width) / 2),
               static_cast<std::uint16_t>((27 - height) / 2), static_cast<std::uint16_t>(width),
               static_cast<std::uint16_t>(height)};
  OpenWindow(area, kFrameShadow, scheme);

  if (!title.empty()) {
    Text framed;
    framed.Append(kMarkCentre);
    framed.Append(kMarkTitle);
    framed.Append(' ');
    framed.Append(title.view());
    framed.Append(' ');
    WriteAt(1, 0, framed);
  }
  GotoXY(1, 1);
  WriteText(text);

  std::int16_t result = 0;
  if (buttons != nullptr) {
    // The row above the last text row, which leaves that one for the buttons' lower shadow.
    result = ButtonBar(static_cast<std::uint16_t>(CurrentWindow->InnerHeight - 1), *buttons, deflt);
    CloseWindow();
  } else if (deflt > 0) {
    // Without buttons, deflt is a time in milliseconds rather than an index.
    Delay(static_cast<std::uint32_t>(deflt));
    CloseWindow();
    DiscardTypedKeys();
  }

  HelpProc = kept;
  return result;
}

void NoHelpBox(KeyCode /*key*/) {
  // The hot mark is not closed, so the whole sentence shows in the hot colour.
  const std::string text = std::string{kMarkCentre, kMarkHot} + "No help available";
  MessageBox(kHelpScheme, Text("Help"), text, &OkButtons, 0);
}

}  // namespace vardmol
