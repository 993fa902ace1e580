/*
 * Checks start-up of the toolkit and its handling of break signals against a screen held in
 * memory, with keys queued in advance. Some tests call BreakHandler directly and inspect the
 * screen afterwards. Those that may end the process run in a forked child: they raise a real
 * signal, then reach GetKey or SafePoint, where the break is expected to be dealt with. There the
 * exit code is the result, with a separate _exit number for each way of going astray.
 */
#include "tui/toolkit.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>

#include "tui/dialogs.h"
#include "tui/edit_fixture.h"

namespace vardmol {
namespace {

// A memory screen that can stand for a run without a terminal, and that can
// deliver a console signal while a key wait is under way: the chosen peek
// raises it and reports no key, so the wait goes round once more.
class BreakScreen : public ShotScreen {
 public:
  bool headless = false;
  int raiseOnPeek = 0;  // 1-based number of the peek that raises SIGINT
  bool raised = false;

  bool Headless() const override { return headless; }
  bool KeyPeek() override {
    // Counts down and fires once: with 1 the very next peek raises the signal, and the 0 left
    // behind keeps later peeks from raising it again.
    if (raiseOnPeek > 0 && --raiseOnPeek == 0) {
      raise(SIGINT);
      raised = true;
      // Makes the next WaitKey report no key as well, even with keys queued, so the caller has to
      // loop and peek again.
      skipWait_ = true;
      return false;
    }
    return ShotScreen::KeyPeek();
  }
  bool WaitKey(int timeoutMs) override {
    if (skipWait_) {
      skipWait_ = false;
      return false;
    }
    return ShotScreen::WaitKey(timeoutMs);
  }

 private:
  bool skipWait_ = false;
};

// Returns 0, which differs from the -1 that BreakHandler gives after a No, so a test can tell
// which of the two answered.
std::int32_t SentinelHook(const ExceptionReport&) {
  return 0;
}

class ToolkitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetActiveConsole(&screen);
    screen.FillPattern();
    keptWriter_ = ConsoleWriter;
    keptHook_ = ExceptionHook;
    keptHelp_ = HelpProc;
  }
  // Windows are closed while the memory screen is still active, because CloseWindow writes the
  // saved cells back to it. The console is detached last.
  void TearDown() override {
    while (CurrentWindow != nullptr) CloseWindow();
    if (ScreenSave != nullptr) RestoreScreen();
    ConsoleWriter = keptWriter_;
    ExceptionHook = keptHook_;
    HelpProc = keptHelp_;
    KeptHook = nullptr;
    SetActiveConsole(nullptr);
  }

  // The start of a program, in a forked child.
  void StartProgram() {
    // Static storage keeps the name and the argument array valid after this function returns.
    static char name[] = "tui_tests";
    static char* argv[] = {name, nullptr};
    StartRuntime(1, argv);
    InitToolkit();
  }

  BreakScreen screen;

 private:
  ConsoleWriterProc keptWriter_ = nullptr;
  ExceptionProc keptHook_ = nullptr;
  HelpProcedure keptHelp_ = nullptr;
};

TEST_F(ToolkitTest, InitToolkitPreparesTheScreenAndTheHooks) {
  ExceptionHook = SentinelHook;
  screen.PushText("typed ahead");
  // Taken before InitToolkit, so the comparison shows that ScreenSave holds the screen as the
  // program found it.
  auto start = screen.Snapshot();
  InitToolkit();
  EXPECT_EQ(screen.KeysLeft(), 0u) << "keys typed ahead are discarded";
  EXPECT_EQ(ScreenBytes, 4000);
  ASSERT_NE(ScreenSave, nullptr);
  EXPECT_TRUE(std::equal(start.begin(), start.end(), ScreenSave));
  EXPECT_TRUE(screen.CursorHidden());
  EXPECT_EQ(ConsoleWriter, WindowDevice);
  EXPECT_EQ(HelpProc, NoHelpBox);
  EXPECT_EQ(ExceptionHook, BreakHandler);
  EXPECT_EQ(KeptHook, SentinelHook);
}

TEST_F(ToolkitTest, OtherExceptionsAreHandedOnToTheKeptHook) {
  KeptHook = SentinelHook;
  // Cleared so that the check below can pass only if BreakHandler itself puts the kept hook back.
  ExceptionHook = nullptr;
  EXPECT_EQ(BreakHandler(ExceptionReport{kXcptAccessViolation, 0x1234, 0}), 0);
  EXPECT_EQ(ExceptionHook, SentinelHook);
  EXPECT_TRUE(screen.shots.empty()) << "no question for a fault";
}

TEST_F(ToolkitTest, NoOrEscGoesOnWithTheScreenAsItWas) {
  // Enter belongs in this list because No is the preselected button.
  for (KeyCode answer : {C('n'), C('N'), kKeyEsc, kKeyEnter}) {
    screen.shots.clear();
    auto before = screen.Snapshot();
    screen.PushKeyCode(answer);
    EXPECT_EQ(BreakHandler(ExceptionReport{kXcptSignal, 0, SIGINT}), -1);
    EXPECT_EQ(screen.Snapshot(), before);
    EXPECT_EQ(CurrentWindow, nullptr);
    // The question: scheme 3, 38 x 7 at column 22, row 10, No preselected.
    ASSERT_EQ(screen.shots.size(), 1u);
    const WindowRec& box = *screen.shots[0].window;
    EXPECT_EQ(box.Scheme, 3);
    // Window records count from 0, so column 22 and row 10 become 21 and 9.
    EXPECT_EQ(box.Left, 21);
    EXPECT_EQ(box.Top, 9);
    EXPECT_EQ(box.Width, 38);
    EXPECT_EQ(box.Height, 7);
    EXPECT_EQ(screen.shots[0].Attr(12, 42), 0x2F) << "No is preselected";
  }
}

TEST_F(ToolkitTest, YesEndsTheProgramWithExitCodeZero) {
  EXPECT_EXIT(
      {
        StartProgram();
        screen.PushKeyCode(C('y'));
        raise(SIGINT);
        GetKey();
        _exit(3);
      },
      ::testing::ExitedWithCode(0), "");
}

// The Enter is used up by the first question, so GetKey itself finds the queue empty and is
// expected to return Esc.
TEST_F(ToolkitTest, CtrlBackslashAsksTheSameQuestion) {
  EXPECT_EXIT(
      {
        StartProgram();
        screen.PushKeyCode(kKeyEnter);  // the preselected No
        raise(SIGQUIT);
        if (GetKey() != kKeyEsc || screen.shots.size() != 2) _exit(3);
        screen.PushKeyCode(C('Y'));
        raise(SIGQUIT);
        GetKey();
        _exit(4);
      },
      ::testing::ExitedWithCode(0), "");
}

// The queue is shared in order: n answers the first question, q must reach the caller, and y
// answers the second question.
TEST_F(ToolkitTest, NoGoesOnAndALaterBreakAsksAgain) {
  EXPECT_EXIT(
      {
        StartProgram();
        screen.PushKeys({C('n'), C('q'), C('y')});
        raise(SIGINT);
        if (GetKey() != C('q')) _exit(3);
        raise(SIGINT);
        GetKey();
        _exit(4);
      },
      ::testing::ExitedWithCode(0), "");
}

// Success is exit code 6 here, since the program must survive. A repeated question would swallow
// the q or the z, and GetKey would not return it.
TEST_F(ToolkitTest, BreakWhileTheQuestionIsUpIsNotAskedAgain) {
  EXPECT_EXIT(
      {
        StartProgram();
        screen.PushKeys({C('n'), C('q')});
        raise(SIGINT);
        // The question's key wait peeks once before it finds the 'n'.
        screen.raiseOnPeek = 1;
        if (GetKey() != C('q')) _exit(3);
        if (!screen.raised) _exit(4);
        screen.PushKeyCode(C('z'));
        if (GetKey() != C('z')) _exit(5);
        _exit(6);
      },
      ::testing::ExitedWithCode(6), "");
}

// The expected code is 128 plus the signal number: 128 + 2 = 130 for SIGINT and 128 + 3 = 131 for
// SIGQUIT.
struct HeadlessCase {
  int signal;
  int exitCode;
};

class HeadlessBreakTest : public ToolkitTest, public ::testing::WithParamInterface<HeadlessCase> {};

// A No is queued on purpose: the program must end all the same, which shows that nobody was asked.
TEST_P(HeadlessBreakTest, EndsWithoutAQuestion) {
  const HeadlessCase& c = GetParam();
  EXPECT_EXIT(
      {
        screen.headless = true;
        StartProgram();
        screen.PushKeyCode(C('n'));
        raise(c.signal);
        SafePoint();
        _exit(3);
      },
      ::testing::ExitedWithCode(c.exitCode), "");
}

INSTANTIATE_TEST_SUITE_P(Signals, HeadlessBreakTest,
                         ::testing::Values(HeadlessCase{SIGINT, 130}, HeadlessCase{SIGQUIT, 131}),
                         [](const auto& info) {
                           return "Signal" + std::to_string(info.param.signal);
                         });

}  // namespace
}  // namespace vardmol
