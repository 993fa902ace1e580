#include "run/main_program.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/memory_screen.h"
#include "tui/screen.h"
#include "tui/windows.h"

namespace vardmol {
namespace {

class BannerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetActiveConsole(&screen);
    ScreenBytes = screen.BufferBytes();
    OpenWindow(kHeaderArea, kFrame, 7);
    WriteAt(1, 1, Banner());
  }
  void TearDown() override {
    while (CurrentWindow != nullptr) CloseWindow();
    SetActiveConsole(nullptr);
  }
  // Text and a single attribute over a run of cells.
  void ExpectRun(int row, int col, const std::string& text, std::uint8_t attr) {
    EXPECT_EQ(screen.TextAt(row, col, static_cast<int>(text.size())), text)
        << "row " << row << " col " << col;
    for (int i = 0; i < static_cast<int>(text.size()); ++i) {
      EXPECT_EQ(screen.AttrAt(row, col + i), attr) << "row " << row << " col " << col + i;
    }
  }
  MemoryScreen screen;
};

TEST_F(BannerTest, FillsBothRowsOfTheHeaderWindow) {
  const std::uint8_t plain = 0x30, state6 = 0x31, title = 0x3E;
  ExpectRun(1, 1, " ", plain);
  ExpectRun(1, 2, "VARDMOL v0.90b", state6);
  ExpectRun(1, 71, "Fidonet ", title);
  ExpectRun(2, 1, " (04-Nov-97)", state6);
  // The text of each row stays inside the frame and leaves a gap before the
  // right-aligned run, so nothing was wrapped or overwritten.
  EXPECT_EQ(screen.CharAt(1, 79), 0xB3);
  EXPECT_EQ(screen.CharAt(2, 79), 0xB3);
  EXPECT_EQ(screen.CharAt(1, 70), ' ');
  EXPECT_EQ(screen.AttrAt(2, 78), title);
  EXPECT_NE(screen.CharAt(2, 77), ' ');
  EXPECT_EQ(screen.RowText(3)[1], '\xCD');  // bottom frame untouched
}

}  // namespace
}  // namespace vardmol
