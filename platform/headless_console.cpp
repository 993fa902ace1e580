#include "platform/headless_console.h"

#include <array>
#include <cstddef>

#include "platform/cell_buffer.h"
#include "services/standard_output.h"

namespace vardmol {

namespace {

// A blank screen, made by the compiler: read-only data, no work at start.
constexpr std::array<std::uint8_t, kScreenBufferBytes> kBlankScreen = [] {
  std::array<std::uint8_t, kScreenBufferBytes> cells{};
  for (std::size_t i = 0; i < cells.size(); i += 2) {
    cells[i] = ' ';
    cells[i + 1] = 0x07;
  }
  return cells;
}();

}  // namespace

std::uint16_t HeadlessConsole::ReadCells(std::uint8_t* cells, std::uint16_t count, int row,
                                         int col) {
  // As from a screen left blank; a read starts on a whole cell.
  return ReadCellRun(kBlankScreen.data(), cells, count, row, col);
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
