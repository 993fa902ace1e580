// Test support for the interactive parts of the toolkit: a strict memory
// screen that takes a picture of the screen and the current window each time
// a key is read, so that a test sees what was shown while a field or a box
// waited for that key.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <vector>

#include "tui/screen.h"
#include "tui/screen_fixture.h"
#include "tui/windows.h"

namespace vardmol {

// The key code of a character key.
constexpr KeyCode C(char c) {
  return static_cast<KeyCode>(static_cast<std::uint8_t>(c));
}

struct KeyShot {
  std::vector<std::uint8_t> cells;
  std::optional<WindowRec> window;  // the current window, if any
  int cursorRow = 0, cursorCol = 0;
  bool cursorHidden = false;
  std::uint8_t cursorStart = 0;

  std::uint8_t Char(int row, int col) const { return cells[(row * kScreenCols + col) * 2]; }
  std::uint8_t Attr(int row, int col) const { return cells[(row * kScreenCols + col) * 2 + 1]; }
};

class ShotScreen : public StrictScreen {
 public:
  std::vector<KeyShot> shots;

  KeyStroke KeyRead() override {
    KeyShot shot;
    shot.cells = Snapshot();
    if (CurrentWindow != nullptr) shot.window = *CurrentWindow;
    GetCursor(shot.cursorRow, shot.cursorCol);
    shot.cursorHidden = CursorHidden();
    shot.cursorStart = CursorStart();
    shots.push_back(shot);
    return StrictScreen::KeyRead();
  }

  void PushKeys(std::initializer_list<KeyCode> keys) {
    for (KeyCode k : keys) PushKeyCode(k);
  }
  int Beeps() const {
    int n = 0;
    for (auto [hz, ms] : Tones()) n += (hz == 440 && ms == 30);
    return n;
  }
};

class EditTest : public ScreenFixture<ShotScreen> {
 protected:
  // The setup box of the program: 64 x 10 at column 10, row 11, frame and
  // shadow, scheme 2; text area 61 x 7, Left 9, Top 10.
  void OpenSetupBox() { OpenWindow(WinArea{10, 11, 64, 10}, kFrameShadow, 2); }
};

}  // namespace vardmol
