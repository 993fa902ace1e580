// Operations on an 80 x 25 buffer of cells (character, attribute), shared by
// the memory screen and the terminal. Runs continue over row ends and are cut
// at the buffer's end; positions off the screen touch nothing.
#pragma once

#include <cstdint>

#include "platform/console.h"

namespace vardmol {

// Byte offset of (row, col), or -1 outside the screen.
int CellOffset(int row, int col);
void FillBlankCells(std::uint8_t* screen);
std::uint16_t ReadCellRun(const std::uint8_t* screen, std::uint8_t* cells, std::uint16_t count,
                          int row, int col);
void WriteCellRun(std::uint8_t* screen, const std::uint8_t* cells, std::uint16_t count, int row,
                  int col);
void FillCellRun(std::uint8_t* screen, std::uint8_t ch, std::uint8_t attr, std::uint16_t repeat,
                 int row, int col);
// Moves the rectangle's rows up by lines; the rectangle is cut to the screen
// and a line count of at least its height (or a negative one) clears it.
void ScrollCellsUp(std::uint8_t* screen, int top, int left, int bottom, int right, int lines,
                   std::uint8_t ch, std::uint8_t attr);

}  // namespace vardmol
