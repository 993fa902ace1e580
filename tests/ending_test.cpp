// How a toss run ends on a real terminal when it is stopped: the abort
// question, signals during pass 1 and during the processor. One tmux pane
// runs the program again and again; after each end the pane must show what
// it showed before, no busy flag may be left, and every flow file that was
// hidden before the run must be hidden again.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/sandbox.h"
#include "tests/support/tmux_pane.h"

namespace vardmol::e2e {
namespace {

using namespace std::chrono_literals;

constexpr int kSystems = 3000;

class EndingInPane : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed (package tmux): terminal tests skipped";
    ManyHiddenSystems(sb, kSystems, "true");
    // Run n starts when the file goN appears; its exit code goes to rcN.
    // The loop outlives Ctrl+C and Ctrl+\, which reach the whole group.
    sb.Write("loop.sh",
             "trap : INT QUIT\n"
             "n=1\n"
             "while :; do\n"
             "  while [ ! -e go$n ]; do sleep 0.02; done\n"
             "  sh -c 'echo $$ > vpid.tmp; mv vpid.tmp vpid; exec ./vardmol'\n"
             "  echo $? > rc.tmp; mv rc.tmp rc$n\n"
             "  n=$((n+1))\n"
             "done\n");
    pane_.emplace(sb.dir(), 100, 30);
    ASSERT_TRUE(pane_->Start("sh loop.sh")) << pane_->Text();
    before_ = pane_->WithColours();
    cursor_ = pane_->Cursor();
    pane_->Go();
  }

  // Starts the next run with the processor given; false when it did not
  // reach its n-th "Changed:" line of pass 1 (or its processor, with n 0).
  bool StartRun(const std::string& execute, int changed) {
    sb.WriteSettings({"2:200/1", sb.Path("out"), sb.Path("toss.log"), ".HID", execute});
    sb.Write("toss.log", "");
    if (sb.Exists("vpid")) unlink(sb.Path("vpid").c_str());
    ++run_;
    sb.Write("go" + std::to_string(run_), "");
    if (!WaitFor([&] { return sb.Exists("vpid"); })) return false;
    pid_ = std::stoi(sb.Read("vpid"));
    return WaitFor([&] {
      const std::string log = sb.Read("toss.log");
      if (changed == 0)
        return log.find("Shell: ") != std::string::npos && sb.Exists("in-processor");
      std::size_t n = 0;
      for (std::size_t at = log.find("Changed: "); at != std::string::npos && n < 1000u;
           at = log.find("Changed: ", at + 1))
        ++n;
      return n >= static_cast<std::size_t>(changed);
    });
  }
  std::string Pane() const { return pane_->Text(); }
  void Keys(const std::string& keys) const { pane_->Keys(keys); }
  int ExitCode() const {
    const std::string rc = "rc" + std::to_string(run_);
    if (!WaitFor([&] { return sb.Exists(rc); }, 30s)) return -1;
    return std::stoi(sb.Read(rc));
  }
  // The pane as before the runs, no flag left, and (unless the run ended
  // through a fatal error) every flow file hidden.
  void ExpectEndedClean(bool allHidden = true, bool paneAsBefore = true) const {
    if (paneAsBefore) {
      pane_->WaitForPane(before_, cursor_, 5s);
      EXPECT_EQ(pane_->WithColours(), before_) << "pane not restored";
      EXPECT_EQ(pane_->Cursor(), cursor_);
    }
    int visible = 0, flags = 0;
    for (const std::string& f : sb.Files("out")) {
      visible += f.ends_with(".hlo");
      flags += f.ends_with(".bsy");
    }
    EXPECT_EQ(flags, 0) << "busy flag left";
    if (allHidden) {
      EXPECT_EQ(visible, 0) << "held mail left visible";
    }
    EXPECT_EQ(sb.Files("out").size(), static_cast<std::size_t>(kSystems));
  }
  // Hides what a run that could not hide back left visible.
  void HideAllAgain() const {
    char hidden[32], shown[32];
    for (int node = 1; node <= kSystems; ++node) {
      std::snprintf(hidden, sizeof hidden, "out/012c%04x.hid", node);
      std::snprintf(shown, sizeof shown, "out/012c%04x.hlo", node);
      if (sb.Exists(shown)) rename(sb.Path(shown).c_str(), sb.Path(hidden).c_str());
    }
  }
  bool LogHas(const std::string& text) const {
    return sb.Read("toss.log").find(text) != std::string::npos;
  }

  Sandbox sb;
  std::optional<ProgramPane> pane_;
  std::string before_, cursor_;
  int run_ = 0;
  pid_t pid_ = -1;
};

// Yes to the abort question in pass 1 logs the abort, hides back what pass
// 1 showed and ends with 0 and no end line. Ctrl+C while the processor runs
// goes to the processor (the program ignores it there, as system(3) does)
// and pass 2 hides as usual; SIGTERM there goes to the processor's group at
// once, and the run hides back and ends with 143.
TEST_F(EndingInPane, AbortsHideBackWhatTheRunShowed) {
  ASSERT_TRUE(StartRun("true", 50)) << Pane();
  Keys("C-c");
  ASSERT_TRUE(WaitFor([&] { return Pane().find("abbort") != std::string::npos; })) << Pane();
  Keys("y");
  EXPECT_EQ(ExitCode(), 0);
  ExpectEndedClean();
  EXPECT_FALSE(LogHas("Shell: "));
  EXPECT_FALSE(LogHas("End Vardmol"));
  EXPECT_TRUE(LogHas("Changed: " + sb.Path("out/012c0001.hid")));
  const std::string log = sb.Read("toss.log");
  const std::size_t aborted = log.find(" Aborted by the operator");
  ASSERT_NE(aborted, std::string::npos) << log;
  EXPECT_EQ(log[log.rfind('\n', aborted) + 1], '!');
  // Before the hide-back's lines.
  EXPECT_LT(aborted, log.find("Changed: " + sb.Path("out/012c0001.hid")));

  // A processor that waits in the background of its own group: the signal
  // reaches the whole group, the waiting sleep as well.
  const std::string trapping =
      "trap 'echo got > term.txt; exit 0' TERM; touch in-processor; sleep 30 & wait";
  ASSERT_TRUE(StartRun(trapping, 0)) << Pane();
  const auto sent = std::chrono::steady_clock::now();
  kill(pid_, SIGTERM);
  EXPECT_EQ(ExitCode(), 128 + SIGTERM);
  EXPECT_LT(std::chrono::steady_clock::now() - sent, 4s);
  EXPECT_EQ(sb.Read("term.txt"), "got\n");
  ExpectEndedClean();
  EXPECT_FALSE(LogHas("End Vardmol"));
  EXPECT_FALSE(LogHas("Processor ended"));  // it ended with 0
  unlink(sb.Path("in-processor").c_str());

  const std::string slowProcessor = "touch in-processor; sleep 2; rm -f in-processor";

  // The terminal, cooked while the processor has it, echoes the ^C on the
  // normal screen: the pane is not the same afterwards, by design.
  ASSERT_TRUE(StartRun(slowProcessor, 0)) << Pane();
  Keys("C-c");
  EXPECT_EQ(ExitCode(), 0);
  ExpectEndedClean(true, false);
  EXPECT_TRUE(LogHas("End Vardmol"));
}

// A processor that does not end on SIGTERM has 5 seconds, then its group
// is killed; the run hides back and ends with 143. (SIGHUP, headless: in
// headless_faults_test.)
TEST_F(EndingInPane, AHungProcessorIsKilledAndTheRunHidesBack) {
  ASSERT_TRUE(StartRun("trap '' TERM; touch in-processor; while :; do sleep 0.1; done", 0))
      << Pane();
  const auto sent = std::chrono::steady_clock::now();
  kill(pid_, SIGTERM);
  EXPECT_EQ(ExitCode(), 128 + SIGTERM);
  const auto took = std::chrono::steady_clock::now() - sent;
  EXPECT_GE(took, 5s);
  EXPECT_LT(took, 15s);
  ExpectEndedClean();
  EXPECT_TRUE(LogHas(" Processor ended by signal SIGKILL"));
  EXPECT_FALSE(LogHas("End Vardmol"));
}

// Every signal that would end the process, sent in pass 1, ends the run
// through its exit sequence: the pane comes back, no flag is left, what was
// shown is hidden again, and the exit code is 128 + the signal. So do the
// fault signals when another process sends them with kill; only a fault of
// the program itself (here SIGABRT as abort() raises it) is a fatal runtime
// error: 217, with its line in the error file. SIGXFSZ is ignored.
TEST_F(EndingInPane, EverySignalEndsThroughTheExitSequence) {
  std::vector<int> signals = {SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM,
                              SIGPROF, SIGTRAP, SIGSYS,  SIGHUP,  SIGQUIT,
                              SIGSEGV, SIGBUS,  SIGFPE,  SIGILL,  SIGABRT};
#ifdef SIGPWR
  signals.push_back(SIGPWR);
#endif
#ifdef SIGSTKFLT
  signals.push_back(SIGSTKFLT);
#endif
  for (int sig : signals) {
    SCOPED_TRACE(strsignal(sig));
    ASSERT_TRUE(StartRun("true", 50)) << Pane();
    if (sig == SIGQUIT) {
      // On a terminal SIGQUIT is Ctrl+\ and asks as Ctrl+C does.
      kill(pid_, sig);
      ASSERT_TRUE(WaitFor([&] { return Pane().find("abbort") != std::string::npos; })) << Pane();
      Keys("y");
      EXPECT_EQ(ExitCode(), 0);
    } else {
      kill(pid_, sig);
      EXPECT_EQ(ExitCode(), 128 + sig);
    }
    ExpectEndedClean();
    EXPECT_FALSE(LogHas("Shell: "));
    EXPECT_FALSE(LogHas("End Vardmol"));
  }

  // A run that goes on to its end leaves its counts on the pane: the
  // pane as it is then is the one the next run must give back.
  ASSERT_TRUE(StartRun("true", 50)) << Pane();
  kill(pid_, SIGXFSZ);
  EXPECT_EQ(ExitCode(), 0);
  ExpectEndedClean(true, false);
  EXPECT_TRUE(LogHas("End Vardmol"));
  ASSERT_TRUE(pane_->WaitForText("vardmol: 3000 shown, 3000 hidden")) << Pane();
  before_ = pane_->Settled();
  cursor_ = pane_->Cursor();

  ASSERT_TRUE(StartRun("true", 50)) << Pane();
  ASSERT_EQ(std::system(FaultCommand("ABRT", std::to_string(pid_)).c_str()), 0);
  EXPECT_EQ(ExitCode(), 217);
  ExpectEndedClean(false);
  EXPECT_NE(sb.Read("vardmol.ERR").find("Runtime error 217 at Addr "), std::string::npos);
  HideAllAgain();
}

}  // namespace
}  // namespace vardmol::e2e
