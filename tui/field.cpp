/*
 * Draws form fields and edits one in place, working in cells of CurrentWindow, which must be set.
 * An edit runs on a private copy of the text: each pass shows it, reads a key, lets the key change
 * the text, the cursor index or the mode, and redraws when asked. After the leaving key an
 * optional separator is added, then the field is drawn again in the window's colours. The
 * display-only path clips by visible characters instead of bytes, since its text may hold markup.
 * InsertMode outlives an edit and is shared by all fields.
 */
#include "tui/field.h"

#include <algorithm>
#include <cstdint>

#include "services/ascii.h"
#include "tui/screen.h"
#include "tui/windows.h"

namespace vardmol {

bool InsertMode = true;

namespace {

constexpr std::uint8_t kMarkerBlank = 0x20;
constexpr std::uint8_t kMarkerLeft = 0x11;   // the view is scrolled
constexpr std::uint8_t kMarkerRight = 0x10;  // text lies beyond the view
constexpr std::size_t kMaxText = 255;

const ColorScheme& EditColours() {
  return SchemeTable[kEditScheme];
}

const ColorScheme& WindowColours() {
  return SchemeOf(*CurrentWindow);
}

// Background of the window's plain text, foreground of the editor's marker
// colour.
std::uint8_t MarkerAttr() {
  // The high four bits of an attribute are the background, the low four the foreground: a 0x1E
  // window text and a foreground of 0x0A give 0x1A.
  return static_cast<std::uint8_t>((WindowColours().Attr[0] & 0xF0) |
                                   (EditColours().Attr[3] & 0x0F));
}

// Cells drawn directly use (Top + row, Left + col) of the current window.
void PutCell(int col, int row, std::uint8_t ch, std::uint8_t attr) {
  WriteScreenNCell(ch, attr, 1, CurrentWindow->Top + row, CurrentWindow->Left + col);
}

void PutCells(int col, int row, std::uint8_t ch, std::uint8_t attr, int count) {
  // Callers subtract to get count, so it can reach zero or below; cast to 16 bits, -1 would become
  // 65535 cells.
  if (count <= 0) return;
  WriteScreenNCell(ch, attr, static_cast<std::uint16_t>(count), CurrentWindow->Top + row,
                   CurrentWindow->Left + col);
}

void PutText(int col, int row, const Text& text, std::size_t from, std::size_t count,
             std::uint8_t attr) {
  if (count == 0) return;
  // Two bytes a cell, character then attribute, so count must not exceed kMaxText.
  std::uint8_t cells[2 * kMaxText];
  for (std::size_t i = 0; i < count; ++i) {
    cells[2 * i] = text.Byte(from + i);
    cells[2 * i + 1] = attr;
  }
  WriteScreenCells(cells, static_cast<std::uint16_t>(2 * count), CurrentWindow->Top + row,
                   CurrentWindow->Left + col);
}

// Characters of text that cover its first n visible characters together with
// the markup before, between and directly after them.
std::size_t VisiblePrefix(const Text& text, int n) {
  // k grows by at most one for each character looked at, and each markup byte raises its limit by
  // one. For "~VALUE" and n = 3 the limit is 4, giving the four characters "~VAL".
  std::size_t k = 0;
  int markup = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (IsMarkup(text.Byte(i))) ++markup;
    if (static_cast<int>(k) < n + markup) ++k;
  }
  return k;
}

int VisibleLength(const Text& text) {
  int v = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!IsMarkup(text.Byte(i))) ++v;
  }
  return v;
}

// The first class bit in the order 0x04, 0x10, 0x08, 0x20 decides.
bool CharAllowed(std::uint8_t c, FieldFlags flags) {
  // With kFieldDigits and kFieldPattern both set only digits pass, because the classes are not
  // combined. Without a class bit the codes from 128 up pass too.
  bool digit = c >= '0' && c <= '9';
  if (flags & kFieldDigits) return digit;
  if (flags & kFieldPattern)
    return digit || c == '*' || c == '.' || c == '/' || c == ':' || c == '?';
  if (flags & kFieldAddress) return digit || c == '.' || c == '/' || c == ':';
  if (flags & kFieldDigitsColon) return digit || c == ':';
  return c >= 32;
}

void ShowCursorShape() {
  if (InsertMode) {
    SetCursorShape(12, 15);
  } else {
    SetCursorShape(1, 15);
  }
}

bool IsBlank(const Text& text, int i) {
  return text[static_cast<std::size_t>(i)] == ' ';
}

// State of one edit.
class FieldEditor {
 public:
  // The window cursor at construction becomes the left marker cell, so it must be placed before.
  FieldEditor(const Text& start, FieldSpec shape, FieldFlags flags)
      : start_(start), work_(start), flags_(flags) {
    homeCol_ = CurrentWindow->CurCol;
    homeRow_ = CurrentWindow->CurRow;
    capacity_ = shape & 0xFF;
    int width = shape >> 8;
    if (width == 0) width = capacity_;
    // Keeps one cell for the right marker. With InnerWidth 61 and home column 55, text takes
    // columns 56 to 60 and the marker 61.
    width_ = std::min(width, CurrentWindow->InnerWidth - homeCol_ - 1);
    // StartPos compares with width_, so this has to come last.
    pos_ = StartPos();
  }

  Text Run() {
    ShowCursorShape();
    bool redraw = true;
    bool leave = false;
    while (!leave) {
      if (redraw) Draw();
      Action action = Act(GetKey());
      // The first key always brings a redraw, even one that changes nothing, because the text must
      // lose its fresh colour. fresh_ is cleared only after Act, which still needs it to tell a
      // first key.
      redraw = action.redraw || fresh_;
      leave = action.leave;
      fresh_ = false;
    }
    HideCursor();
    // Must come before DrawSettled, or the returned text would hold a separator that the screen
    // lacks.
    AppendSeparator();
    DrawSettled();
    return work_;
  }

 private:
  // What a key asks of Run. An action written {true} redraws and stays in the edit.
  struct Action {
    bool redraw;
    bool leave = false;
  };

  int Length() const { return static_cast<int>(work_.size()); }
  // A text that fits starts with the cursor after its end, a longer one at its beginning.
  int StartPos() const {
    int len = static_cast<int>(start_.size());
    return len <= width_ ? len : 0;
  }

  void Draw() {
    if (pos_ - view_ >= width_) {
      // Scrolls just far enough to put the cursor in the last text cell: position 10 in a width of
      // 5 gives view 6.
      view_ = pos_ - width_ + 1;
    } else if (pos_ < view_ && view_ > 0) {
      view_ = pos_;
    }
    // A full field keeps its whole text in view with the cursor on the
    // right marker.
    if (pos_ == capacity_) --view_;
    // The step back for a full field can go below zero. With capacity 3 and width 10 the view is 0
    // at position 3, becomes -1 and is brought back here.
    if (view_ < 0) view_ = 0;
    int shown = std::max(0, std::min(Length() - view_, width_));
    std::uint8_t marker = MarkerAttr();
    const ColorScheme& colours = EditColours();
    PutCell(homeCol_, homeRow_, view_ > 0 ? kMarkerLeft : kMarkerBlank, marker);
    PutText(homeCol_ + 1, homeRow_, work_, static_cast<std::size_t>(view_),
            static_cast<std::size_t>(shown), fresh_ ? colours.Attr[1] : colours.Attr[0]);
    PutCells(homeCol_ + 1 + shown, homeRow_, colours.FillChar, colours.Attr[4], width_ - shown);
    PutCell(homeCol_ + width_ + 1, homeRow_,
            Length() > view_ + width_ ? kMarkerRight : kMarkerBlank, marker);
    // PlaceCursor is given no position, so the window cursor is set first.
    CurrentWindow->CurCol = static_cast<std::int16_t>(homeCol_ + 1 + pos_ - view_);
    PlaceCursor();
  }

  // Starts from the first character whatever the view was, and leaves the window cursor alone.
  void DrawSettled() {
    int shown = std::min(Length(), width_);
    std::uint8_t marker = MarkerAttr();
    const ColorScheme& colours = WindowColours();
    PutCell(homeCol_, homeRow_, kMarkerBlank, marker);
    PutText(homeCol_ + 1, homeRow_, work_, 0, static_cast<std::size_t>(shown), colours.Attr[1]);
    if (Length() > width_) {
      PutCell(homeCol_ + width_ + 1, homeRow_, kMarkerRight, marker);
    } else {
      PutCells(homeCol_ + 1 + shown, homeRow_, colours.FillChar, colours.Attr[0], width_ - shown);
      PutCell(homeCol_ + width_ + 1, homeRow_, kMarkerBlank, marker);
    }
  }

  void AppendSeparator() {
    // The capacity is not looked at, so a full field of 3 may return 4 characters; only kMaxText
    // stops the separator.
    if (!(flags_ & kFieldDirectory) || work_.empty() || work_.size() >= kMaxText) return;
    if (work_[work_.size() - 1] != kFieldSeparator) work_.Append(kFieldSeparator);
  }

  void Empty() {
    // view_ may stay behind; the next Draw pulls it back to position 0. changed_ is left to the
    // caller, which matters when Type refuses a first character.
    work_.Clear();
    pos_ = 0;
  }

  Action Changed() {
    changed_ = true;
    return {true};
  }

  Action Act(KeyCode key) {
    switch (key) {
      case kKeyInsert:
        InsertMode = !InsertMode;
        ShowCursorShape();
        return {false};
      case kKeyDelete:
        // As a first key Delete clears the whole text; later it takes the one character at the
        // cursor.
        if (fresh_) {
          Empty();
          return Changed();
        }
        if (pos_ < Length()) {
          work_.Erase(static_cast<std::size_t>(pos_), 1);
          return Changed();
        }
        return {true};
      case kKeyCtrlY:
      case kKeyCtrlDelete:
        // Counts as a change even when the text was already empty, so a following Esc undoes
        // instead of leaving.
        Empty();
        return Changed();
      case kKeyCtrlT:
        if (pos_ >= Length()) return {false};
        work_.Truncate(static_cast<std::size_t>(pos_));
        return Changed();
      case kKeyCtrlW:
        return DeleteWord();
      case kKeyBackspace:
        if (pos_ == 0) return {false};
        --pos_;
        work_.Erase(static_cast<std::size_t>(pos_), 1);
        return Changed();
      case kKeyLeft:
        if (pos_ == 0) return {false};
        --pos_;
        return {true};
      case kKeyRight:
        if (pos_ >= Length()) return {false};
        ++pos_;
        return {true};
      case kKeyCtrlLeft:
        return WordLeft();
      case kKeyCtrlRight:
        return WordRight();
      case kKeyHome:
        pos_ = 0;
        return {true};
      case kKeyEnd:
        pos_ = Length();
        return {true};
      case kKeyEnter:
        return {false, true};
      case kKeyEsc:
        return Undo();
      case kKeyNone:
        return {false};
      default:
        if (key >= 32 && key <= 255) return Type(static_cast<std::uint8_t>(key));
        // Other function keys and control codes below 32 end up here and leave the text as it is.
        return {true};
    }
  }

  Action DeleteWord() {
    if (pos_ >= Length()) return {false};
    // From 0 in "one  two" end passes the word to 3, then the blanks to 5, leaving "two". On a
    // blank the first loop does not move, so only blanks go.
    int end = pos_;
    while (end < Length() && !IsBlank(work_, end)) ++end;
    while (end < Length() && IsBlank(work_, end)) ++end;
    work_.Erase(static_cast<std::size_t>(pos_), static_cast<std::size_t>(end - pos_));
    return Changed();
  }

  Action WordLeft() {
    // Looks at the character before the cursor, so a cursor already on a word start goes to the
    // previous word: in "one two three" 13 leads to 8, then 4.
    if (pos_ == 0) return {false};
    while (pos_ > 0 && IsBlank(work_, pos_ - 1)) --pos_;
    while (pos_ > 0 && !IsBlank(work_, pos_ - 1)) --pos_;
    return {true};
  }

  Action WordRight() {
    if (pos_ >= Length()) return {false};
    while (pos_ < Length() && !IsBlank(work_, pos_)) ++pos_;
    while (pos_ < Length() && IsBlank(work_, pos_)) ++pos_;
    return {true};
  }

  // Back to the starting text; leaves when nothing changed since the start
  // or since the last undo.
  Action Undo() {
    work_ = start_;
    // Counts when this Esc leaves, since no Draw follows to move the window cursor again.
    CurrentWindow->CurCol = static_cast<std::int16_t>(homeCol_);
    CurrentWindow->CurRow = static_cast<std::int16_t>(homeRow_);
    pos_ = StartPos();
    view_ = 0;
    if (!changed_) return {false, true};
    // Makes the next Esc leave unless another change comes between. fresh_ is not set again, so
    // typing after an undo adds to the text.
    changed_ = false;
    return {true};
  }

  Action Type(std::uint8_t c) {
    // Happens before the character is checked: a refused first character still empties the field,
    // but changed_ stays false and the next Esc restores the start and leaves.
    if (fresh_) Empty();
    // Insertion needs a free place; overwriting only needs a position below the capacity. With
    // "ABC" and capacity 3, overwriting works at 0 to 2 and beeps at 3.
    bool room = Length() < capacity_ || (!InsertMode && pos_ < capacity_);
    if (!CharAllowed(c, flags_) || !room) {
      Beep();
      return {false};
    }
    if (flags_ & kFieldUpper) c = static_cast<std::uint8_t>(AsciiUpper(static_cast<char>(c)));
    if (InsertMode || pos_ >= Length()) {
      work_.Insert(static_cast<std::size_t>(pos_), static_cast<char>(c));
    } else {
      work_[static_cast<std::size_t>(pos_)] = static_cast<char>(c);
    }
    ++pos_;
    return Changed();
  }

  const Text start_;
  Text work_;
  FieldFlags flags_;
  int homeCol_ = 1, homeRow_ = 1;
  int capacity_ = 0;
  int width_ = 0;
  // Index into work_ from 0 to Length(); it can pass capacity_ when the starting text is longer.
  int pos_ = 0;
  // Index of the first character shown.
  int view_ = 0;
  bool fresh_ = true;
  // Set by edits of the text, not by cursor moves.
  bool changed_ = false;
};

}  // namespace

void WriteField(std::uint16_t col, std::uint16_t row, FieldSpec shape, const Text& text) {
  GotoXY(static_cast<std::int16_t>(col), static_cast<std::int16_t>(row));
  int room = CurrentWindow->InnerWidth - CurrentWindow->CurCol;
  int n = shape >> 8;
  // The capacity byte plays no part here. From column 13 with InnerWidth 61 there are 48 cells,
  // and column 61 is left for the marker.
  if (n == 0 || n > room) n = room;
  if (n < 0) n = 0;
  std::size_t k = VisiblePrefix(text, n);
  WriteText(text.chars, static_cast<std::uint32_t>(k));
  int v = VisibleLength(text);
  // Read after WriteText, which has moved the window cursor past the visible characters.
  int at = CurrentWindow->CurCol;
  std::uint8_t marker = MarkerAttr();
  if (v > n) {
    PutCell(at, row, kMarkerRight, marker);
  } else {
    // The count includes the marker cell: "AB" at column 13 with n = 4 ends at 15, so 13 + 4 - 15
    // + 1 = 3 blanks fill 15 to 17.
    PutCells(at, row, kMarkerBlank, marker, col + n - at + 1);
  }
}

Text EditField(const Text& text, FieldSpec shape, FieldFlags flags) {
  FieldEditor editor(text, shape, flags);
  return editor.Run();
}

Text EditAt(std::uint16_t col, std::uint16_t row, const Text& text, FieldSpec shape,
            FieldFlags flags) {
  GotoXY(static_cast<std::int16_t>(col), static_cast<std::int16_t>(row));
  return EditField(text, shape, flags);
}

}  // namespace vardmol
