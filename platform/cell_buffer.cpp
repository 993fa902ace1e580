/*
 * Reads, writes, fills and scrolls cells in a plain byte array that the caller owns; no state is
 * kept here. CellOffset turns a position into a byte offset, and the run functions go on from
 * there in a straight line, which is what carries them over row ends. Counts are in bytes for
 * reading and writing, but in cells for filling.
 */
#include "platform/cell_buffer.h"

#include <algorithm>
#include <cstring>

namespace vardmol {

int CellOffset(int row, int col) {
  if (row < 0 || row >= kScreenRows || col < 0 || col >= kScreenCols) return -1;
  // The character's byte; its attribute follows. Row 24, column 79 gives 3998, the last cell of
  // 4000 bytes.
  return (row * kScreenCols + col) * 2;
}

void FillBlankCells(std::uint8_t* screen) {
  for (int i = 0; i < kScreenBufferBytes; i += 2) {
    screen[i] = ' ';
    screen[i + 1] = 0x07;
  }
}

std::uint16_t ReadCellRun(const std::uint8_t* screen, std::uint8_t* cells, std::uint16_t count,
                          int row, int col) {
  int at = CellOffset(row, col);
  if (at < 0) return 0;
  // No more than count: it fits the count's type.
  auto n = static_cast<std::uint16_t>(std::min<int>(count, kScreenBufferBytes - at));
  std::memcpy(cells, screen + at, n);
  return n;
}

void WriteCellRun(std::uint8_t* screen, const std::uint8_t* cells, std::uint16_t count, int row,
                  int col) {
  int at = CellOffset(row, col);
  if (at < 0) return;
  // No more than count: it fits the count's type.
  auto n = static_cast<std::uint16_t>(std::min<int>(count, kScreenBufferBytes - at));
  // Unlike memcpy, memmove allows cells to point into the screen itself.
  std::memmove(screen + at, cells, n);
}

void FillCellRun(std::uint8_t* screen, std::uint8_t ch, std::uint8_t attr, std::uint16_t repeat,
                 int row, int col) {
  int at = CellOffset(row, col);
  if (at < 0) return;
  for (; repeat > 0 && at < kScreenBufferBytes; --repeat, at += 2) {
    screen[at] = ch;
    screen[at + 1] = attr;
  }
}

void ScrollCellsUp(std::uint8_t* screen, int top, int left, int bottom, int right, int lines,
                   std::uint8_t ch, std::uint8_t attr) {
  top = std::max(top, 0);
  left = std::max(left, 0);
  bottom = std::min(bottom, kScreenRows - 1);
  right = std::min(right, kScreenCols - 1);
  if (top > bottom || left > right || lines == 0) return;
  int height = bottom - top + 1;
  // From here lines is between 1 and height. At height nothing is moved and the fill below covers
  // the whole rectangle.
  if (lines < 0 || lines > height) lines = height;
  int width = right - left + 1;
  // Goes from the top down, so each row is copied before it is overwritten: with rows 5 to 15 and
  // one line, 6 goes to 5 first and 15 to 14 last.
  for (int row = top; row + lines <= bottom; ++row) {
    std::memmove(screen + CellOffset(row, left), screen + CellOffset(row + lines, left), width * 2);
  }
  for (int row = bottom - lines + 1; row <= bottom; ++row) {
    FillCellRun(screen, ch, attr, static_cast<std::uint16_t>(width), row, left);
  }
}

}  // namespace vardmol
