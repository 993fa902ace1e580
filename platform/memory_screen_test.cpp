/*
 * Pins down how the memory screen treats runs of cells, scrolled rectangles and scripted keys at
 * their limits. Each test draws into a fresh screen and reads it back as text, attributes or raw
 * bytes. Runs may cross a row end but must stop at the buffer end.
 */
#include "platform/memory_screen.h"

#include <gtest/gtest.h>

#include <vector>

namespace vardmol {
namespace {

// Builds cells as the screen stores them, each character followed by attr, so "ABCD" gives 8
// bytes.
std::vector<std::uint8_t> Cells(std::string_view text, std::uint8_t attr) {
  std::vector<std::uint8_t> cells;
  for (char c : text) {
    cells.push_back(static_cast<std::uint8_t>(c));
    cells.push_back(attr);
  }
  return cells;
}

TEST(MemoryScreen, StartsBlankWithGreyOnBlack) {
  MemoryScreen screen;
  EXPECT_EQ(screen.RowText(24), std::string(80, ' '));
  EXPECT_EQ(screen.AttrAt(12, 40), 0x07);
}

TEST(MemoryScreen, RunContinuesOverRowEnd) {
  MemoryScreen screen;
  auto cells = Cells("ABCD", 0x1E);
  // The count is in bytes, not cells: 8 bytes are four cells, two for the end of row 3 and two for
  // the start of row 4.
  screen.WriteCells(cells.data(), static_cast<std::uint16_t>(cells.size()), 3, 78);
  EXPECT_EQ(screen.TextAt(3, 78, 2), "AB");
  EXPECT_EQ(screen.TextAt(4, 0, 2), "CD");
  EXPECT_EQ(screen.AttrAt(4, 1), 0x1E);

  std::uint8_t back[8] = {};
  EXPECT_EQ(screen.ReadCells(back, 8, 3, 78), 8);
  EXPECT_EQ(std::vector<std::uint8_t>(back, back + 8), cells);
}

TEST(MemoryScreen, RunsAreClippedAtBufferEnd) {
  MemoryScreen screen;
  std::uint8_t guard[kScreenBufferBytes + 16];
  auto cells = Cells("XYZW", 0x4F);
  screen.WriteCells(cells.data(), static_cast<std::uint16_t>(cells.size()), 24, 78);
  EXPECT_EQ(screen.TextAt(24, 78, 2), "XY");
  EXPECT_EQ(screen.CharAt(0, 0), ' ') << "a run past the end must not wrap to the top";

  // Of the 500 repeats only ten fit, in columns 70 to 79 of the last row.
  screen.WriteNCell('#', 0x70, 500, 24, 70);
  EXPECT_EQ(screen.TextAt(24, 70, 10), "##########");
  EXPECT_EQ(screen.CharAt(0, 0), ' ');

  // guard is 16 bytes longer than the screen, so the byte just after the screen's data must still
  // be 0xAA when the read has stopped in time.
  std::fill(std::begin(guard), std::end(guard), 0xAA);
  EXPECT_EQ(screen.ReadCells(guard, sizeof guard, 0, 0), kScreenBufferBytes);
  EXPECT_EQ(guard[kScreenBufferBytes], 0xAA);
  // (24, 79) is the last cell, so 2 of the 10 bytes asked for are left.
  EXPECT_EQ(screen.ReadCells(guard, 10, 24, 79), 2);

  // Positions off the screen touch nothing.
  screen.WriteNCell('!', 0x70, 3, 25, 0);
  screen.WriteNCell('!', 0x70, 3, 0, 80);
  screen.WriteNCell('!', 0x70, 3, -1, 0);
  EXPECT_EQ(screen.ReadCells(guard, 10, 25, 0), 0);
  EXPECT_EQ(screen.RowText(0), std::string(80, ' '));
}

TEST(MemoryScreen, ScrollUpMovesOnlyTheRectangle) {
  MemoryScreen screen;
  for (int row = 0; row < 5; ++row) {
    auto line = Cells(std::string(10, static_cast<char>('0' + row)), 0x07);
    screen.WriteCells(line.data(), static_cast<std::uint16_t>(line.size()), row, 0);
  }
  // The corners are inclusive: rows 1 to 3, columns 2 to 5. Those columns take the text of the row
  // below, so row 1 reads 11, 2222, 1111, and the freed part of row 3 is filled with dots in
  // attribute 0x1F.
  screen.ScrollUp(1, 2, 3, 5, 1, '.', 0x1F);
  EXPECT_EQ(screen.TextAt(0, 0, 10), "0000000000");
  EXPECT_EQ(screen.TextAt(1, 0, 10), "1122221111");
  EXPECT_EQ(screen.TextAt(2, 0, 10), "2233332222");
  EXPECT_EQ(screen.TextAt(3, 0, 10), "33....3333");
  EXPECT_EQ(screen.TextAt(4, 0, 10), "4444444444");
  EXPECT_EQ(screen.AttrAt(3, 2), 0x1F);
  EXPECT_EQ(screen.AttrAt(3, 6), 0x07);

  // More lines than the rectangle is high, or a rectangle reaching past the
  // screen, clear what lies on the screen.
  screen.ScrollUp(0, 8, 99, 200, 30, '-', 0x07);
  EXPECT_EQ(screen.TextAt(0, 0, 10), "00000000--");
  EXPECT_EQ(screen.TextAt(24, 78, 2), "--");
  EXPECT_EQ(screen.TextAt(4, 0, 10), "44444444--");
}

TEST(MemoryScreen, ScriptedKeysThenEscForever) {
  MemoryScreen screen;
  screen.PushText("a");
  screen.PushKeyCode(0x4800);
  screen.PushKeyCode(0x000D);
  ASSERT_TRUE(screen.KeyPeek());
  KeyStroke k = screen.KeyRead();
  EXPECT_EQ(k.charCode, 'a');
  k = screen.KeyRead();
  EXPECT_EQ(k.charCode, 0);
  EXPECT_EQ(k.scanCode, 0x48);
  EXPECT_EQ(screen.KeyRead().charCode, 0x0D);

  EXPECT_FALSE(screen.KeyPeek());
  EXPECT_FALSE(screen.WaitKey(100));
  EXPECT_TRUE(screen.WaitKey(-1)) << "a forever wait on an empty script would hang a test";
  EXPECT_EQ(screen.KeyRead().charCode, 0x1B);
  // Only the read that found the queue empty counts, not the three scripted reads or the waits.
  EXPECT_EQ(screen.EmptyReads(), 1u);

  screen.PushText("xyz");
  screen.KeyFlush();
  EXPECT_EQ(screen.KeysLeft(), 0u);
}

}  // namespace
}  // namespace vardmol
