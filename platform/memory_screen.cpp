/*
 * Keeps the screen as one flat byte array, two bytes per cell with the character first and its
 * attribute second, and plays keys from a queue. Drawing calls hand the array to the shared cell
 * helpers, while the inspection calls index it through Offset. Queued keys leave KeyRead in the
 * order they were pushed; tones and pauses are only recorded, so nothing sounds or waits.
 */
#include "platform/memory_screen.h"

#include "platform/cell_buffer.h"

namespace vardmol {

MemoryScreen::MemoryScreen() {
  FillBlankCells(cells_);
}

int MemoryScreen::Offset(int row, int col) {
  return CellOffset(row, col);
}

void MemoryScreen::PushKey(std::uint8_t charCode, std::uint8_t scanCode) {
  keys_.push_back(KeyStroke{charCode, scanCode});
}

void MemoryScreen::PushText(std::string_view text) {
  for (char c : text) PushKey(static_cast<std::uint8_t>(c));
}

void MemoryScreen::PushKeyCode(std::uint16_t keyCode) {
  // The low byte decides: 0x000D is queued as character 0x0D with scan code 0, while 0x4800 is
  // queued as character 0 with scan code 0x48.
  if ((keyCode & 0xFF) != 0) {
    PushKey(static_cast<std::uint8_t>(keyCode & 0xFF));
  } else {
    PushKey(0, static_cast<std::uint8_t>(keyCode >> 8));
  }
}

std::uint8_t MemoryScreen::CharAt(int row, int col) const {
  int at = Offset(row, col);
  // 0 is returned for a position off the screen, but a cell may hold 0 as well.
  return at < 0 ? 0 : cells_[at];
}

std::uint8_t MemoryScreen::AttrAt(int row, int col) const {
  int at = Offset(row, col);
  return at < 0 ? 0 : cells_[at + 1];
}

std::string MemoryScreen::RowText(int row) const {
  return TextAt(row, 0, kScreenCols);
}

std::string MemoryScreen::TextAt(int row, int col, int count) const {
  std::string text;
  int at = Offset(row, col);
  if (at < 0) return text;
  // Steps one cell at a time and runs on into the next row. At the buffer end the text is cut
  // short: 5 characters from (24, 78) give only 2.
  for (; count > 0 && at < kScreenBufferBytes; --count, at += 2) {
    text.push_back(static_cast<char>(cells_[at]));
  }
  return text;
}

std::uint16_t MemoryScreen::ReadCells(std::uint8_t* cells, std::uint16_t count, int row, int col) {
  return ReadCellRun(cells_, cells, count, row, col);
}

void MemoryScreen::WriteCells(const std::uint8_t* cells, std::uint16_t count, int row, int col) {
  WriteCellRun(cells_, cells, count, row, col);
}

void MemoryScreen::WriteNCell(std::uint8_t ch, std::uint8_t attr, std::uint16_t repeat, int row,
                              int col) {
  FillCellRun(cells_, ch, attr, repeat, row, col);
}

void MemoryScreen::ScrollUp(int top, int left, int bottom, int right, int lines, std::uint8_t ch,
                            std::uint8_t attr) {
  ScrollCellsUp(cells_, top, left, bottom, right, lines, ch, attr);
}

void MemoryScreen::GetCursor(int& row, int& col) const {
  row = cursorRow_;
  col = cursorCol_;
}

void MemoryScreen::SetCursor(int row, int col) {
  // A position off the screen leaves the cursor where it was; it is not moved to the nearest edge.
  if (Offset(row, col) < 0) return;
  cursorRow_ = row;
  cursorCol_ = col;
}

void MemoryScreen::SetCursorType(std::uint8_t startLine, std::uint8_t endLine, bool hidden) {
  cursorStart_ = startLine;
  cursorEnd_ = endLine;
  cursorHidden_ = hidden;
}

bool MemoryScreen::KeyPeek() {
  return !keys_.empty();
}

KeyStroke MemoryScreen::KeyRead() {
  if (keys_.empty()) {
    ++emptyReads_;
    return whenEmpty_;
  }
  KeyStroke key = keys_.front();
  keys_.pop_front();
  return key;
}

// A wait without end on a used-up script would never return: it reports a
// key, and KeyRead then gives the key for an empty script.
bool MemoryScreen::WaitKey(int timeoutMs) {
  return !keys_.empty() || timeoutMs < 0;
}

void MemoryScreen::KeyFlush() {
  // whenEmpty_ and the emptyReads_ count are kept.
  keys_.clear();
}

void MemoryScreen::Tone(std::uint16_t hz, std::uint16_t ms) {
  tones_.emplace_back(hz, ms);
}

void MemoryScreen::Sleep(std::uint32_t ms) {
  sleptMs_ += ms;
}

}  // namespace vardmol
