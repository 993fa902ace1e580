#include "outbound/processor.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "log/log_writer.h"
#include "platform/memory_screen.h"
#include "services/runtime.h"
#include "tests/support/scratch_dir.h"
#include "tui/screen.h"
#include "tui/windows.h"

namespace vardmol {
namespace {

namespace fs = std::filesystem;

// Remembers what the screen showed when the terminal was handed to the child.
class HandOverScreen : public MemoryScreen {
 public:
  void Suspend() override {
    MemoryScreen::Suspend();
    atSuspend.assign(cells_, cells_ + kScreenBufferBytes);
    GetCursor(rowAtSuspend, colAtSuspend);
  }
  void Resume() override { ++resumes; }
  std::vector<std::uint8_t> Snapshot() const {
    return std::vector<std::uint8_t>(cells_, cells_ + kScreenBufferBytes);
  }
  void FillPattern() {
    for (int i = 0; i < kScreenBufferBytes; ++i) cells_[i] = static_cast<std::uint8_t>(i * 7);
  }
  std::vector<std::uint8_t> atSuspend;
  int rowAtSuspend = -1, colAtSuspend = -1;
  int resumes = 0;
};

std::string ReadFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

class ProcessorRun : public ::testing::Test {
 protected:
  void SetUp() override {
    SetActiveConsole(&screen);
    ScreenBytes = screen.BufferBytes();
    screen.FillPattern();
    screen.SetCursor(7, 9);
    before = screen.Snapshot();
    keptWriter = ConsoleWriter;
    ConsoleWriter = WindowDevice;
    OpenWindow({1, 1, 80, 4}, kFrame, 7);
    WriteAt(1, 1, "header");
    OpenWindow({1, 5, 80, 21}, kFrame, 2);
    work = CurrentWindow;
    WriteText("pass 1 line\r\n");
    ConsoleFlush();
    withWindows = screen.Snapshot();
    LogPath = (dir / "proc.log").string();
    const char* comspec = getenv("COMSPEC");
    if (comspec) keptComspec = comspec;
  }
  void TearDown() override {
    while (WindowList != nullptr) {
      SelectWindow(0xFFFF);
      CloseWindow();
    }
    CurrentWindow = nullptr;
    ConsoleWriter = keptWriter;
    LogPath.clear();
    SetActiveConsole(nullptr);
    if (keptComspec.empty()) {
      unsetenv("COMSPEC");
    } else {
      setenv("COMSPEC", keptComspec.c_str(), 1);
    }
  }

  HandOverScreen screen;
  test::ScratchDir scratch{"vardmol-proc"};
  fs::path dir = scratch.path();
  std::vector<std::uint8_t> before, withWindows;
  WindowRec* work = nullptr;
  ConsoleWriterProc keptWriter = nullptr;
  std::string keptComspec;
};

TEST_F(ProcessorRun, HandsTheBareScreenToTheShellAndPutsTheWindowsBack) {
  // A COMSPEC that records its arguments, then runs them with /bin/sh.
  fs::path recorder = dir / "comspec.sh";
  std::ofstream(recorder) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" << (dir / "args").string()
                          << "\"\nexec /bin/sh \"$@\"\n";
  fs::permissions(recorder, fs::perms::owner_all);
  struct Case {
    const char* name;
    std::string comspec;  // empty: unset
    std::string end;      // how the command ends
    bool recorded;        // the recorder saw [-c, command]
    bool ran;             // the command itself ran
    std::string logged;   // the log line after the Shell line, if any
  };
  const Case cases[] = {
      {"COMSPEC set", recorder.string(), "exit 3", true, true, "Processor ended with exit code 3"},
      {"COMSPEC unset: /bin/sh", "", "kill -KILL $$", false, true,
       "Processor ended by signal SIGKILL"},
      {"a processor that succeeds", "", "exit 0", false, true, ""},
      {"COMSPEC names nothing runnable", (dir / "missing-shell").string(), "exit 3", false, false,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dir / "args");
    fs::remove(dir / "ran");
    fs::remove(dir / "proc.log");
    if (c.comspec.empty()) {
      unsetenv("COMSPEC");
    } else {
      setenv("COMSPEC", c.comspec.c_str(), 1);
    }
    int suspendsBefore = screen.Suspends();
    std::string command = "echo ran > '" + (dir / "ran").string() + "'; " + c.end;

    RunProcessor(Text(command));

    EXPECT_EQ(screen.Suspends(), suspendsBefore + 1);
    EXPECT_EQ(screen.resumes, suspendsBefore + 1);
    // While the child ran, the screen was the one from before the windows,
    // with the cursor at the top left.
    EXPECT_TRUE(screen.atSuspend == before);
    EXPECT_EQ(screen.rowAtSuspend, 0);
    EXPECT_EQ(screen.colAtSuspend, 0);
    // Afterwards both windows are back, the processing window current, and
    // the log lines went to the log only, not into a window.
    EXPECT_TRUE(screen.Snapshot() == withWindows);
    EXPECT_EQ(CurrentWindow, work);
    EXPECT_TRUE(screen.CursorHidden());
    // Each line: a 23-character prefix, its level first, the text, LF.
    std::string log = ReadFile(dir / "proc.log");
    std::string shell = "Shell: " + command + "\n";
    EXPECT_EQ(log.substr(0, 2), "= ");
    EXPECT_EQ(log.substr(23, shell.size()), shell) << log;
    std::string rest = log.substr(std::min(log.size(), 23 + shell.size()));
    if (c.logged.empty()) {
      EXPECT_EQ(rest, "");
    } else {
      EXPECT_EQ(rest.substr(0, 2), "! ");
      EXPECT_EQ(rest.substr(std::min(rest.size(), std::size_t{23})), c.logged + "\n") << log;
    }

    EXPECT_EQ(fs::exists(dir / "ran"), c.ran);
    EXPECT_EQ(fs::exists(dir / "args"), c.recorded);
    if (c.recorded) {
      EXPECT_EQ(ReadFile(dir / "args"), "-c\n" + command + "\n");
    }
  }
}

}  // namespace
}  // namespace vardmol
