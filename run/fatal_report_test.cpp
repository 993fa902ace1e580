#include "run/fatal_report.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <regex.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "run/settings.h"
#include "tests/support/sandbox.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/tmux_pane.h"
#include "tui/screen_fixture.h"

namespace vardmol {
namespace {

using e2e::ProgramPane;
using e2e::Sandbox;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// One error line for the error text pattern given, without its line end.
// POSIX extended regular expressions: whether the pattern matches the whole
// text, or somewhere in it.
bool Matches(const std::string& text, const std::string& pattern, bool whole) {
  regex_t re;
  const std::string full = whole ? "^(" + pattern + ")$" : pattern;
  if (regcomp(&re, full.c_str(), REG_EXTENDED | REG_NOSUB) != 0) return false;
  const bool found = regexec(&re, text.c_str(), 0, nullptr, 0) == 0;
  regfree(&re);
  return found;
}
bool FullMatch(const std::string& text, const std::string& pattern) {
  return Matches(text, pattern, true);
}
bool Search(const std::string& text, const std::string& pattern) {
  return Matches(text, pattern, false);
}

std::string LinePattern(const std::string& text) {
  return "! [0-3][0-9] (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
         "[0-2][0-9]:[0-5][0-9]:[0-5][0-9] VRDM " +
         text;
}

// The error file holding one CR LF line per text, in order.
std::string ErrorLinesPattern(const std::vector<std::string>& texts) {
  std::string pattern;
  for (const std::string& t : texts) pattern += LinePattern(t) + "\n";
  return pattern;
}

TEST(ErrorTextTest, NumberInDecimalAddressInEightUpperCaseHexDigits) {
  EXPECT_EQ(ErrorText(216, 0x10ABC), "Runtime error 216 at Addr 00010ABC");
  EXPECT_EQ(ErrorText(-5, 0xDEADBEEF), "Runtime error -5 at Addr DEADBEEF");
  EXPECT_EQ(ErrorText(-2147483647 - 1, 0xFFFFFFFF).size(), 42u);
}

// A memory screen that keeps what the screen showed when the tone sounded.
class ToneSnapshotScreen : public StrictScreen {
 public:
  std::vector<std::uint8_t> atTone;
  bool headless = false;
  int resumes = 0;
  void Resume() override { ++resumes; }
  void Tone(std::uint16_t hz, std::uint16_t ms) override {
    atTone = Snapshot();
    StrictScreen::Tone(hz, ms);
  }
  bool Headless() const override { return headless; }
};

class ErrorReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetActiveConsole(&screen);
    ScreenBytes = screen.BufferBytes();
    screen.FillPattern();
  }
  void TearDown() override {
    SetActiveConsole(nullptr);
    EXPECT_EQ(screen.outside, 0);
  }
  std::uint8_t CharAt(const std::vector<std::uint8_t>& cells, int row, int col) {
    return cells[(row * kScreenCols + col) * 2];
  }
  std::uint8_t AttrAt(const std::vector<std::uint8_t>& cells, int row, int col) {
    return cells[(row * kScreenCols + col) * 2 + 1];
  }
  std::string TextAt(const std::vector<std::uint8_t>& cells, int row, int col, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>(CharAt(cells, row, col + i));
    return s;
  }

  ToneSnapshotScreen screen;
  test::ScratchDir scratch{"vardmol-err"};
  std::string dir = scratch.path();
  std::string errorFile = dir + "/vardmol.ERR";
};

TEST_F(ErrorReportTest, RedBoxBeepPauseThenTheScreenComesBackAndALineIsAppended) {
  std::ofstream(errorFile, std::ios::binary) << "older line\r\n";
  std::vector<std::uint8_t> before = screen.Snapshot();

  ErrorReportTo("Runtime error 216 at Addr 00010ABC", Text(errorFile));

  // The box: 40 x 4 with its shadow at column 21, row 11 (1-based), yellow
  // on red, the text after one blank.
  ASSERT_FALSE(screen.atTone.empty());
  EXPECT_EQ(CharAt(screen.atTone, 10, 20), 0xD5);
  EXPECT_EQ(AttrAt(screen.atTone, 10, 20), 0x47);
  EXPECT_EQ(CharAt(screen.atTone, 10, 58), 0xB8);
  EXPECT_EQ(CharAt(screen.atTone, 12, 20), 0xD4);
  EXPECT_EQ(TextAt(screen.atTone, 11, 21, 35), " Runtime error 216 at Addr 00010ABC");
  EXPECT_EQ(AttrAt(screen.atTone, 11, 22), 0x4E);
  EXPECT_EQ(AttrAt(screen.atTone, 13, 21), 0x08) << "shadow row";

  EXPECT_THAT(screen.Tones(), ::testing::ElementsAre(std::make_pair(880, 1000)));
  EXPECT_EQ(screen.SleptMs(), 500u);
  EXPECT_EQ(screen.Snapshot(), before);
  EXPECT_EQ(CurrentWindow, nullptr);
  EXPECT_TRUE(FullMatch(ReadFile(errorFile), ("older line\r\n" + ErrorLinesPattern({"Runtime error "
                                                                                    "216 at Addr "
                                                                                    "00010ABC"}))));
}

TEST_F(ErrorReportTest, TerminalIsTakenBackForTheBoxOnlyWhileWindowsAreHidden) {
  OpenWindow(WinArea{1, 1, 80, 4}, kFrame, 7);
  ErrorReportTo("Runtime error 216 at Addr 00010ABC", Text(errorFile));
  EXPECT_EQ(screen.resumes, 0);
  HideWindow();
  ErrorReportTo("Runtime error 216 at Addr 00010ABC", Text(errorFile));
  EXPECT_EQ(screen.resumes, 1);
  EXPECT_EQ(TextAt(screen.atTone, 11, 21, 35), " Runtime error 216 at Addr 00010ABC");
  ShowWindow();
  CloseWindow();
  EXPECT_EQ(WindowList, nullptr);
}

TEST_F(ErrorReportTest, ErrorFileThatCannotBeCreatedLosesOnlyTheLine) {
  std::vector<std::uint8_t> before = screen.Snapshot();
  ErrorReportTo("Runtime error 216 at Addr 00010ABC", Text(dir + "/missing/vardmol.ERR"));
  EXPECT_EQ(screen.Tones().size(), 1u);
  EXPECT_EQ(screen.Snapshot(), before);
  EXPECT_FALSE(std::filesystem::exists(dir + "/missing"));
}

TEST_F(ErrorReportTest, HeadlessNoBeepNoPauseAndTheLineAlsoOnStandardError) {
  screen.headless = true;
  std::string errPath = dir + "/stderr";
  std::fflush(stderr);
  int saved = ::dup(2);
  FILE* capture = std::fopen(errPath.c_str(), "w");
  ::dup2(::fileno(capture), 2);
  ErrorReportTo("Runtime error 202 at Addr 0000BEEF", Text(errorFile));
  ::dup2(saved, 2);
  ::close(saved);
  std::fclose(capture);

  EXPECT_TRUE(screen.Tones().empty());
  EXPECT_EQ(screen.SleptMs(), 0u);
  std::string line = ReadFile(errorFile);
  EXPECT_TRUE(FullMatch(line, (ErrorLinesPattern({"Runtime error 202 at Addr "
                                                  "0000BEEF"}))));
  EXPECT_EQ(ReadFile(errPath), line);
}

// The whole end with the real program: a processor fault while the TIC
// processor runs (the windows hidden, the terminal given back) is reported
// in the error file named after the program and on standard error, with no
// last-resort message, and ends with the runtime error number.
class FatalEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!sandbox.ready()) GTEST_SKIP() << "VARDMOL_BIN is not set";
    std::filesystem::create_directory(sandbox.Path("out"));
    sandbox.Write("out/00c80011.HID", "");
    sandbox.Write("VARDMOL.CFG", "GROUP 2:200/17\n2:200/17 .HLO\nEND\n");
  }
  void Configure(const std::string& execute) {
    SettingsRecord record{};
    record.MainAka = ParseAddress("2:200/1", false);
    record.Outbound = sandbox.Path("out");
    record.Logfile = sandbox.Path("run.log");
    record.FlowExt = ".HID";
    record.Execute = execute;
    ASSERT_TRUE(SaveSettingsTo(Text(sandbox.Path("VARDMOL.INI")), record));
  }

  Sandbox sandbox{"fidohide.bin"};
};

TEST_F(FatalEndTest, FaultDuringTheProcessorIsReportedOncePerRun) {
  Configure(e2e::FaultCommand("SEGV", "$PPID"));
  std::string fault = "Runtime error 216 at Addr [0-9A-F]{8}";

  auto first = sandbox.Run({});
  EXPECT_EQ(first.exitCode, 216);
  EXPECT_TRUE(Search(first.err, (LinePattern(fault) + "\n"))) << first.err;
  EXPECT_THAT(first.err, ::testing::Not(::testing::HasSubstr("TID=")));
  EXPECT_TRUE(FullMatch(sandbox.Read("fidohide.ERR"), (ErrorLinesPattern({fault}))))
      << sandbox.Read("fidohide.ERR");
  EXPECT_THAT(sandbox.Read("run.log"), ::testing::Not(::testing::HasSubstr("Runtime error")));

  auto second = sandbox.Run({});
  EXPECT_EQ(second.exitCode, 216);
  EXPECT_TRUE(FullMatch(sandbox.Read("fidohide.ERR"), (ErrorLinesPattern({fault, fault}))));
}

TEST_F(FatalEndTest, OrdinaryEndWritesNoErrorFile) {
  Configure("true");
  auto run = sandbox.Run({});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_TRUE(run.err.empty()) << run.err;
  EXPECT_FALSE(std::filesystem::exists(sandbox.Path("fidohide.ERR")));
}

// The program's address space in kB, from /proc; 0 when it cannot be read.
long AddressSpaceKb(int pid) {
  std::istringstream status(ReadFile("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmSize:", 0) == 0) return std::atol(line.c_str() + 7);
  }
  return 0;
}

// Memory that cannot be had, with the real program on a terminal: while the
// setup form waits for a key, its address space is capped at what it holds,
// so the window of the save question cannot be had. The run ends with 558,
// the error line is in the file beside the program, and the terminal shows
// what it showed before the program, cursor included.
TEST(FatalMemoryEndTest, BoxWithoutMemoryEndsWith558AndGivesThePaneBack) {
  if (!e2e::HaveTmux()) GTEST_SKIP() << "tmux is not installed (package tmux)";
  if (std::system("command -v prlimit >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "prlimit is not installed (package util-linux)";
  Sandbox sandbox;
  if (!sandbox.ready()) GTEST_SKIP() << "VARDMOL_BIN is not set";
  ProgramPane pane(sandbox.dir());
  ASSERT_TRUE(pane.Start("./vardmol")) << pane.Text();
  std::string before = pane.WithColours();
  std::string cursor = pane.Cursor();
  pane.Go();
  ASSERT_TRUE(pane.WaitForText("Esc Done")) << pane.Text();
  pane.Settled();

  int pid = pane.ProgramPid();
  ASSERT_GT(pid, 0);
  long kb = AddressSpaceKb(pid);
  ASSERT_GT(kb, 0);
  std::string limit = std::to_string(kb * 1024);
  if (std::system(("prlimit --pid " + std::to_string(pid) + " --as=" + limit + ":" + limit +
                   " >/dev/null 2>&1")
                      .c_str()) != 0) {
    GTEST_SKIP() << "prlimit cannot limit the program here";
  }
  pane.Keys("Escape");

  EXPECT_EQ(pane.ExitCode(), 558 & 255) << pane.Text();
  EXPECT_TRUE(
      FullMatch(sandbox.Read("vardmol.ERR"), (ErrorLinesPattern({"Runtime error 558 at Addr "
                                                                 "[0-9A-F]{8}"}))))
      << sandbox.Read("vardmol.ERR");
  EXPECT_TRUE(pane.WaitForPane(before, cursor)) << pane.Text();
  EXPECT_FALSE(std::filesystem::exists(sandbox.Path("VARDMOL.INI")));
}

}  // namespace
}  // namespace vardmol
