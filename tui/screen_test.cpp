/*
 * Exercises the screen and keyboard functions against an in-memory screen and checks both return
 * values and resulting cells. Key tests push strokes into that screen and read them back through
 * ReadKey or GetKey; drawing tests fill the cells, call the function and compare. The fixture
 * resets the console, ScreenBytes and HelpProc before each test, and its TearDown fails a test
 * whose platform calls reached outside the buffer. The test that raises a real signal does so in a
 * child process.
 */
#include "tui/screen.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <vector>

#include "services/runtime.h"
#include "tui/screen_fixture.h"

namespace vardmol {
namespace {

// HelpProcedure is a plain function pointer and cannot capture, so the recorded keys live at
// namespace level and SetUp has to empty them between tests.
std::vector<KeyCode> helpCalls;
void RecordHelp(KeyCode key) {
  helpCalls.push_back(key);
}

class KeyTest : public ScreenTest {
 protected:
  void SetUp() override {
    // The base SetUp goes first because it sets HelpProc to null, which would wipe out the
    // recorder.
    ScreenTest::SetUp();
    helpCalls.clear();
    HelpProc = RecordHelp;
  }
};

TEST_F(KeyTest, KeyCodesFromCharacterAndScanCode) {
  struct Case {
    std::uint8_t ch, scan;
    KeyCode expected;
  } cases[] = {
      {'a', 0x1E, 'a'},      {0x0D, 0x1C, kKeyEnter}, {0x1B, 0x01, kKeyEsc},
      {0xE0, 0x00, 0x00E0},  // the character 0xE0 itself
      {0xE0, 0x48, kKeyUp},  // grey arrow keys give the keypad codes
      {0x00, 0x48, kKeyUp},  {0xE0, 0x4B, kKeyLeft},  {0x00, 0x93, kKeyCtrlDelete},
      {0x00, 0x44, kKeyF10}, {0xFF, 0x00, 0x00FF},
  };
  for (const Case& c : cases) {
    screen.PushKey(c.ch, c.scan);
    EXPECT_EQ(ReadKey(), c.expected) << std::hex << int(c.ch) << "/" << int(c.scan);
  }
  EXPECT_TRUE(helpCalls.empty());
}

TEST_F(KeyTest, HelpKeysCallTheHelpProcedureAndGiveZero) {
  for (KeyCode help : {kKeyF1, kKeyShiftF1, kKeyCtrlF1, kKeyAltF1}) {
    helpCalls.clear();
    screen.PushKeyCode(help);
    // With a second key already queued, a GetKey that skipped the help key and read on would
    // return 'x' here instead of 0.
    screen.PushKey('x');
    EXPECT_EQ(GetKey(), kKeyNone);
    EXPECT_EQ(helpCalls, std::vector<KeyCode>{help});
    // The wait goes on with the next key as its caller decides.
    EXPECT_EQ(GetKey(), 'x');
  }
}

TEST_F(KeyTest, HelpKeyWithoutHelpProcedureStillGivesZero) {
  HelpProc = nullptr;
  screen.PushKeyCode(kKeyF1);
  EXPECT_EQ(ReadKey(), kKeyNone);
}

TEST_F(KeyTest, KeyPressedDoesNotConsume) {
  EXPECT_FALSE(KeyPressed());
  screen.PushKey('q');
  EXPECT_TRUE(KeyPressed());
  EXPECT_TRUE(KeyPressed());
  EXPECT_EQ(GetKey(), 'q');
  EXPECT_FALSE(KeyPressed());
}

MemoryScreen* signalScreen = nullptr;
int signalSeen = 0;
std::size_t keysAtSignal = 0;
std::int32_t ClaimSignal(const ExceptionReport& report) {
  // The -1 stored for a non-signal report cannot equal SIGINT, so such a report fails the exit
  // check.
  signalSeen = report.faultCode == kXcptSignal ? report.signalNumber : -1;
  // Counted inside the hook: 1 means the key was still queued when the signal was answered.
  keysAtSignal = signalScreen->KeysLeft();
  return -1;
}

// In a child process: a Ctrl+C noted before the key wait reaches the
// exception hook before the waiting key is taken.
[[noreturn]] void WaitWithNotedBreak(MemoryScreen& screen) {
  char name[] = "tui_tests";
  char* argv[] = {name, nullptr};
  StartRuntime(1, argv);
  signalScreen = &screen;
  ExceptionHook = ClaimSignal;
  // raise returns only after the handler has run, so the signal is already noted when GetKey
  // reaches its first SafePoint, ahead of any key check.
  std::raise(SIGINT);
  screen.PushKey('k');
  KeyCode key = GetKey();
  // Exit code 3 stands for success, so that an ordinary exit with 0 cannot pass for it.
  std::_Exit(key == 'k' && signalSeen == SIGINT && keysAtSignal == 1 ? 3 : 1);
}

TEST_F(KeyTest, KeyWaitAnswersANotedBreakBeforeTakingTheKey) {
  EXPECT_EXIT(WaitWithNotedBreak(screen), ::testing::ExitedWithCode(3), "");
}

TEST_F(ScreenTest, CursorShape) {
  struct Case {
    std::uint8_t start, end;
    bool hidden;
  } cases[] = {{255, 255, true}, {15, 15, true}, {15, 12, true}, {12, 15, false}, {1, 15, false}};
  for (const Case& c : cases) {
    SetCursorShape(c.start, c.end);
    EXPECT_EQ(screen.CursorHidden(), c.hidden) << int(c.start) << "," << int(c.end);
    if (!c.hidden) {
      EXPECT_EQ(screen.CursorStart(), c.start);
      EXPECT_EQ(screen.CursorEnd(), c.end);
    }
  }
}

TEST_F(ScreenTest, BeepsAndPausesGoToTheConsole) {
  Beep();
  BeepTone(880, 1000);
  Delay(250);
  std::vector<std::pair<std::uint16_t, std::uint16_t>> tones = {{440, 30}, {880, 1000}};
  EXPECT_EQ(screen.Tones(), tones);
  EXPECT_EQ(screen.SleptMs(), 250u);
}

struct ShadeCase {
  const char* name;
  std::uint8_t ch, attr;          // the cell before
  std::uint8_t shadeAttr, mask;   // ShadeCells arguments
  std::uint8_t wantCh, wantAttr;  // the cell after
};

TEST_F(ScreenTest, ShadeCellsRecolours) {
  const ShadeCase cases[] = {
      {"dark shade thins in a shadow", 0xB2, 0x78, 8, 0, 0xB0, 0x08},
      {"other characters stay", 'X', 0x1F, 8, 0, 'X', 0x08},
      {"light shade stays", 0xB0, 0x3F, 8, 0, 0xB0, 0x08},
      {"bar over white on blue", 'O', 0x1F, 0, 0x71, 'O', 0x71},
      {"bar complements the foreground", 'O', 0x17, 0, 0x70, 'O', 0x78},
      {"bar keeps 0xB2", 0xB2, 0x8E, 0, 0x30, 0xB2, 0x31},
  };
  for (const ShadeCase& c : cases) {
    screen.WriteNCell(c.ch, c.attr, 1, 3, 4);
    // ShadeCells takes the column before the row, unlike WriteNCell above. With attr 0, old 0x17
    // gives ~0x17 & 0x0F = 0x08, and mask 0x70 makes it 0x78.
    ShadeCells(2, 4, 3, c.shadeAttr, c.mask);
    EXPECT_EQ(screen.CharAt(3, 4), c.wantCh) << c.name;
    EXPECT_EQ(screen.AttrAt(3, 4), c.wantAttr) << c.name;
  }
}

TEST_F(ScreenTest, ShadeCellsOddCountLeavesTheLastCellAlone) {
  screen.Fill(0xB2, 0x78);
  // Five bytes are two whole cells plus one character; the count is rounded down to 4, so column
  // 12 keeps both its bytes.
  ShadeCells(5, 10, 2, 8, 0);
  for (int col : {10, 11}) {
    EXPECT_EQ(screen.CharAt(2, col), 0xB0);
    EXPECT_EQ(screen.AttrAt(2, col), 0x08);
  }
  EXPECT_EQ(screen.CharAt(2, 12), 0xB2);
  EXPECT_EQ(screen.AttrAt(2, 12), 0x78);
}

TEST_F(ScreenTest, ShadeCellsContinuesOverRowEndsAndStopsAtTheBuffer) {
  screen.Fill('a', 0x1F);
  ShadeCells(4, 79, 0, 8, 0);
  EXPECT_EQ(screen.AttrAt(0, 79), 0x08);
  EXPECT_EQ(screen.AttrAt(1, 0), 0x08);
  EXPECT_EQ(screen.AttrAt(1, 1), 0x1F);
  ShadeCells(6, 79, 24, 8, 0);  // two of the three cells lie beyond the buffer
  EXPECT_EQ(screen.AttrAt(24, 79), 0x08);
  EXPECT_EQ(screen.AttrAt(24, 78), 0x1F);
}

TEST_F(ScreenTest, RestoreScreenPutsBackCellsAndCursor) {
  screen.FillPattern();
  screen.SetCursor(7, 33);
  const auto start = screen.Snapshot();
  SaveScreen();
  EXPECT_EQ(SavedCursor.row, 7);
  EXPECT_EQ(SavedCursor.col, 33);
  screen.Fill(' ', 0x07);
  MoveScreenCursor(0, 0);
  RestoreScreen();
  EXPECT_EQ(screen.Snapshot(), start);
  int row = -1, col = -1;
  screen.GetCursor(row, col);
  EXPECT_EQ(row, 7);
  EXPECT_EQ(col, 33);
  EXPECT_EQ(ScreenSave, nullptr);
}

TEST_F(ScreenTest, CellRunsAreClippedAtTheBufferEdges) {
  screen.Fill('.', 0x07);
  const std::uint8_t cells[] = {'A', 1, 'B', 2, 'C', 3};
  // Column -1 is byte offset -2: two source bytes are skipped and 'B' lands at (0, 0).
  WriteScreenCells(cells, sizeof cells, 0, -1);  // the first cell lies before the buffer
  EXPECT_EQ(screen.TextAt(0, 0, 3), "BC.");
  WriteScreenCells(cells, sizeof cells, 24, 78);  // the last cell lies beyond it
  EXPECT_EQ(screen.TextAt(24, 78, 2), "AB");
  // The repeat counts cells, not bytes: from cell 1997 of 2000 only three of the five fit.
  WriteScreenNCell('Z', 4, 5, 24, 77);
  EXPECT_EQ(screen.TextAt(24, 77, 3), "ZZZ");
  std::uint8_t got[6] = {0, 0, 0, 0, 0, 0};
  EXPECT_EQ(ReadScreenCells(got, sizeof got, 24, 79), 2);
  EXPECT_EQ(got[0], 'Z');
  // Row 25 starts exactly at the buffer's end, so the clipped count is 0 and the console is not
  // called.
  EXPECT_EQ(ReadScreenCells(got, sizeof got, 25, 0), 0);
}

}  // namespace
}  // namespace vardmol
