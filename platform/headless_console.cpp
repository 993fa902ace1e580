#include "platform/headless_console.h"

#include <algorithm>

#include "platform/cell_buffer.h"
#include "services/standard_output.h"

namespace vardmol {

std::uint16_t HeadlessConsole::ReadCells(std::uint8_t* cells, std::uint16_t count, int row,
                                         int col) {
  const int at = CellOffset(row, col);
  if (at < 0) return 0;
  // No more than count: it fits the count's type.
  const auto n = static_cast<std::uint16_t>(std::min<int>(count, kScreenBufferBytes - at));
  for (std::uint16_t i = 0; i < n; ++i) cells[i] = (i & 1) == 0 ? ' ' : 0x07;
  return n;
}

void HeadlessConsole::GetCursor(int& row, int& col) const {
  row = cursorRow_;
  col = cursorCol_;
}

void HeadlessConsole::SetCursor(int row, int col) {
  if (CellOffset(row, col) < 0) return;
  cursorRow_ = row;
  cursorCol_ = col;
}

KeyStroke HeadlessConsole::KeyRead() {
  FlushStandardOutput();
  return KeyStroke{0x1B, 0x01};
}

bool HeadlessConsole::WaitKey(int timeoutMs) {
  FlushStandardOutput();
  return timeoutMs < 0;
}

void HeadlessConsole::Flush() {
  FlushStandardOutput();
}

}  // namespace vardmol
