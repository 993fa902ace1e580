// Test support: a memory screen that records every platform call reaching
// outside its cell buffer, and a fixture that makes it the active console
// with the toolkit's module state reset.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/memory_screen.h"
#include "tui/screen.h"
#include "tui/windows.h"

namespace vardmol {

class StrictScreen : public MemoryScreen {
 public:
  int outside = 0;  // calls that reached past the buffer

  std::uint16_t ReadCells(std::uint8_t* cells, std::uint16_t count, int row, int col) override {
    Check(row, col, count);
    return MemoryScreen::ReadCells(cells, count, row, col);
  }
  void WriteCells(const std::uint8_t* cells, std::uint16_t count, int row, int col) override {
    Check(row, col, count);
    MemoryScreen::WriteCells(cells, count, row, col);
  }
  void WriteNCell(std::uint8_t ch, std::uint8_t attr, std::uint16_t repeat, int row,
                  int col) override {
    Check(row, col, repeat * 2);
    MemoryScreen::WriteNCell(ch, attr, repeat, row, col);
  }
  void ScrollUp(int top, int left, int bottom, int right, int lines, std::uint8_t ch,
                std::uint8_t attr) override {
    if (top < 0 || left < 0 || bottom >= kScreenRows || right >= kScreenCols) ++outside;
    MemoryScreen::ScrollUp(top, left, bottom, right, lines, ch, attr);
  }

  // Every cell gets a character and attribute of its own, so that a cell
  // put back in the wrong place shows.
  void FillPattern() {
    for (int i = 0; i < kScreenRows * kScreenCols; ++i) {
      cells_[2 * i] = static_cast<std::uint8_t>('!' + i % 90);
      cells_[2 * i + 1] = static_cast<std::uint8_t>(i / 90);
    }
  }
  void Fill(std::uint8_t ch, std::uint8_t attr) {
    for (int i = 0; i < kScreenRows * kScreenCols; ++i) {
      cells_[2 * i] = ch;
      cells_[2 * i + 1] = attr;
    }
  }
  std::vector<std::uint8_t> Snapshot() const {
    return std::vector<std::uint8_t>(cells_, cells_ + kScreenBufferBytes);
  }

 private:
  void Check(int row, int col, int bytes) {
    int start = (row * kScreenCols + col) * 2;
    if (row < 0 || col < 0 || col >= kScreenCols || start + bytes > kScreenBufferBytes) ++outside;
  }
};

// Makes a screen of type Screen the active console with the toolkit's
// module state reset, and checks at the end that nothing reached outside
// the buffer.
template <typename Screen>
class ScreenFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    SetActiveConsole(&screen);
    ScreenBytes = screen.BufferBytes();
    HelpProc = nullptr;
  }
  void TearDown() override {
    // Hidden windows are not current: show them again so that all close.
    while (WindowList != nullptr) {
      SelectWindow(0xFFFF);
      CloseWindow();
    }
    CurrentWindow = nullptr;
    if (ScreenSave != nullptr) RestoreScreen();
    SetActiveConsole(nullptr);
    EXPECT_EQ(screen.outside, 0) << "a platform call reached outside the screen buffer";
  }

  Screen screen;
};

using ScreenTest = ScreenFixture<StrictScreen>;

}  // namespace vardmol
