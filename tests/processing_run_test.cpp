// Processing runs of the real program, headless, in a sandbox.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/sandbox.h"

namespace vardmol::e2e {
namespace {

using Lines = std::vector<std::string>;

const std::string kMark = "\u2558\u2550 ";      // outcome marker, as in log files
const std::string kMarkUtf8 = "\u2558\u2550 ";  // the same on standard output

class ProcessingRun : public ::testing::Test {
 protected:
  void SetUp() override { UseProcessor("find out* -type f | sort > seen.txt"); }

  void UseProcessor(const std::string& command) {
    sb.WriteSettings({"2:200/1", sb.Path("out"), sb.Path("toss.log"), ".HID", command});
    processor = command;
  }
  std::string Out(const std::string& rel) const { return sb.Path("out") + rel; }
  Lines Log(const std::string& rel = "toss.log") const { return LogEntries(sb.Read(rel)); }

  Sandbox sb;
  std::string processor;
};

TEST_F(ProcessingRun, TossRunShowsHiddenFilesRunsProcessorAndHidesThemAgain) {
  sb.Write("VARDMOL.CFG",
           "; held mail for one point system\r\n"
           "GROUP 2:200/17\r\n"
           "  2:200/17 .HLO\r\n"
           "2:200/17.3 .flo   ; extension upper-cased\r\n"
           "1:105/42 .HLO % second zone; not a comment start\r\n"
           "end\r\n"
           "\r\n"
           "group 2:200/18\n"
           "2:200/18 .CLO\n"
           "END\n"
           "GROUP 2:200/19\n"
           "2:200/19 .CLO\n"
           "END\n"
           "\x1A\n");
  sb.Write("out/00c80011.HID", "hold one\r\n");
  // In an upper-case point directory: the names made go to the lower-case one.
  sb.Write("out/00c80011.PNT/00000003.HID", "hold point\r\n");
  sb.Write("out.001/0069002a.HID", "hold zone one\r\n");
  sb.Write("out/00c80012.HID", "hold two\r\n");

  RunResult r = sb.Run({});
  ASSERT_EQ(r.exitCode, 0) << r.err;

  // The processor saw the flow files under their flavour extensions.
  EXPECT_EQ(sb.Read("seen.txt"),
            "out.001/0069002a.hlo\n"
            "out/00c80011.hlo\n"
            "out/00c80011.pnt/00000003.flo\n"
            "out/00c80012.clo\n");
  // Afterwards everything is hidden again, contents untouched.
  EXPECT_EQ(sb.Files("out"), (Lines{"00c80011.hid", "00c80011.pnt/00000003.hid", "00c80012.hid"}));
  EXPECT_EQ(sb.Read("out.001/0069002a.hid"), "hold zone one\r\n");
  EXPECT_EQ(sb.Read("out/00c80011.pnt/00000003.hid"), "hold point\r\n");

  Lines pass1 = {
      "# Processing group for 2:200/17",
      "% Processing AKA 2:200/17",
      "& " + kMark + "Changed: " + Out("/00c80011.hlo"),
      "% Processing AKA 2:200/17.3",
      "& " + kMark + "Changed: " + Out("/00c80011.pnt/00000003.flo"),
      "% Processing AKA 1:105/42",
      "& " + kMark + "Changed: " + Out(".001/0069002a.hlo"),
      "& 3 Files changed",
      "# Processing group for 2:200/18",
      "% Processing AKA 2:200/18",
      "& " + kMark + "Changed: " + Out("/00c80012.clo"),
      "& 1 File changed",
      "# Processing group for 2:200/19",
      "% Processing AKA 2:200/19",
      "& 0 Files changed",
  };
  Lines pass2 = {
      "# Processing group for 2:200/17",
      "% Processing AKA 2:200/17",
      "& " + kMark + "Changed: " + Out("/00c80011.hid"),
      "% Processing AKA 2:200/17.3",
      "& " + kMark + "Changed: " + Out("/00c80011.pnt/00000003.hid"),
      "% Processing AKA 1:105/42",
      "& " + kMark + "Changed: " + Out(".001/0069002a.hid"),
      "& 3 Files changed",
      "# Processing group for 2:200/18",
      "% Processing AKA 2:200/18",
      "& " + kMark + "Changed: " + Out("/00c80012.hid"),
      "& 1 File changed",
      "# Processing group for 2:200/19",
      "% Processing AKA 2:200/19",
      "& 0 Files changed",
  };
  Lines expected = {"+ Begin Vardmol v0.90b"};
  expected.insert(expected.end(), pass1.begin(), pass1.end());
  expected.push_back("= Shell: " + processor);
  expected.push_back("");
  expected.insert(expected.end(), pass2.begin(), pass2.end());
  expected.push_back("+ End Vardmol");
  expected.push_back("");
  EXPECT_EQ(Log(), expected);

  // Headless console: plain UTF-8 lines, no prefix, no "+" lines, no escapes.
  std::string out = WithoutCr(r.out);
  EXPECT_NE(out.find("Processing ctlfile " + sb.Path("VARDMOL.CFG") + "\n"), std::string::npos)
      << out;
  EXPECT_NE(out.find("\n" + kMarkUtf8 + "Changed: " + Out("/00c80011.hlo") + "\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("\n3 Files changed\n"), std::string::npos) << out;
  EXPECT_TRUE(out.ends_with("Done.\n")) << out;
  EXPECT_EQ(out.find("Vardmol v0.90b"), std::string::npos) << out;
  EXPECT_EQ(out.find('\x1b'), std::string::npos);
}

TEST_F(ProcessingRun, BusySystemsAreLeftAloneInBothPasses) {
  // 17 is busy from the start (lower-case flag as mailers make it), 19 with an
  // upper-case flag; 18 becomes busy while the processor runs.
  UseProcessor("touch out/00c80012.bsy");
  sb.Write("VARDMOL.CFG", "GROUP *\n2:200/17 .HLO\n2:200/18 .HLO\n2:200/19 .HLO\nEND\n");
  sb.Write("out/00c80011.HID", "a");
  sb.Write("out/00c80011.bsy", "123");
  sb.Write("out/00c80012.HID", "b");
  sb.Write("out/00c80013.HID", "c");
  sb.Write("out/00c80013.BSY", "456");

  RunResult r = sb.Run({});
  ASSERT_EQ(r.exitCode, 0) << r.err;

  EXPECT_EQ(sb.Files("out"), (Lines{"00c80011.HID", "00c80011.bsy", "00c80012.bsy", "00c80012.hlo",
                                    "00c80013.BSY", "00c80013.HID"}));
  const std::string busy = "! " + kMark + "Node is online (busy)";
  EXPECT_EQ(Log(), (Lines{"+ Begin Vardmol v0.90b",
                          "# Processing group for *",
                          "% Processing AKA 2:200/17",
                          busy,
                          "% Processing AKA 2:200/18",
                          "& " + kMark + "Changed: " + Out("/00c80012.hlo"),
                          "% Processing AKA 2:200/19",
                          busy,
                          "& 1 File changed",
                          "= Shell: " + processor,
                          "",
                          "# Processing group for *",
                          "% Processing AKA 2:200/17",
                          busy,
                          "% Processing AKA 2:200/18",
                          busy,
                          "% Processing AKA 2:200/19",
                          busy,
                          "& 0 Files changed",
                          "+ End Vardmol",
                          ""}));
}

TEST_F(ProcessingRun, ReleaseModeShowsOnlyMatchingGroupsAndRunsNoProcessor) {
  UseProcessor("touch processor-ran");
  sb.Write("VARDMOL.CFG",
           "GROUP 2:200/17\n2:200/17 .HLO\n2:200/17.3 .HLO\nEND\n"
           "GROUP 2:200/18\n2:200/18 .HLO\nEND\n");
  sb.Write("out/00c80011.HID", "a");
  // The session that started the run holds the remote's flag: its pid (this
  // test's, an ancestor of the run).
  sb.Write("out/00c80011.bsy", std::to_string(::getpid()) + "\n");
  sb.Write("out/00c80011.PNT/00000003.HID", "p");
  sb.Write("out/00c80012.HID", "b");

  // Words 1 and 4 name files and are used as typed.
  RunResult r = sb.Run({"Release.Log", "2:200/17", "2", "Session.Flag"});
  ASSERT_EQ(r.exitCode, 0) << r.err;

  EXPECT_FALSE(sb.Exists("processor-ran"));
  EXPECT_FALSE(sb.Exists("toss.log"));
  ASSERT_TRUE(sb.Exists("Session.Flag"));
  EXPECT_EQ(sb.Read("Session.Flag"), "");
  EXPECT_EQ(sb.Files("out"),
            (Lines{"00c80011.bsy", "00c80011.hlo", "00c80011.pnt/00000003.hlo", "00c80012.HID"}));
  EXPECT_EQ(
      Log("Release.Log"),
      (Lines{"", "+ Begin Vardmol v0.90b", "# Processing group for 2:200/17",
             "% Processing AKA 2:200/17", "& " + kMark + "Changed: " + Out("/00c80011.hlo"),
             "% Processing AKA 2:200/17.3",
             "& " + kMark + "Changed: " + Out("/00c80011.pnt/00000003.hlo"), "& 2 Files changed",
             "% Processing AKA 2:200/18", "& 0 Files changed", "+ End Vardmol", ""}));
}

// --release-all shows the hidden files of every group, logs as a release
// run does (to the Logfile), runs no processor and hides nothing again. A
// busy system is skipped and said, and the exit code is 1 while its file
// stays hidden; run again once the flag is gone, it shows that one too,
// and a record of an interrupted toss run goes with it: no later run is
// to hide what it covered.
TEST_F(ProcessingRun, ReleaseAllShowsEveryGroupForGoodAndSkipsBusySystems) {
  UseProcessor("touch processor-ran");
  sb.Write("VARDMOL.CFG",
           "GROUP 2:200/17\n2:200/17 .HLO\n2:200/17.3 .HLO\nEND\n"
           "GROUP 1:*\n1:105/42 .CLO\n2:200/19 .HLO\nEND\n");
  sb.Write("out/00c80011.HID", "a");
  sb.Write("out/00c80011.pnt/00000003.hid", "p");
  sb.Write("out.001/0069002a.hid", "z");
  sb.Write("out/00c80013.hid", "c");
  sb.Write("out/00c80013.bsy", "123");  // a mailer talks to 2:200/19

  RunResult r = sb.Run({"--release-all"});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(r.err.find("stay hidden"), std::string::npos) << r.err;
  EXPECT_FALSE(sb.Exists("processor-ran"));
  EXPECT_EQ(sb.Files("out"),
            (Lines{"00c80011.hlo", "00c80011.pnt/00000003.hlo", "00c80013.bsy", "00c80013.hid"}));
  EXPECT_EQ(sb.Files("out.001"), (Lines{"0069002a.clo"}));
  EXPECT_EQ(
      Log(),
      (Lines{"", "+ Begin Vardmol v0.90b", "# Processing group for 2:200/17",
             "% Processing AKA 2:200/17", "& " + kMark + "Changed: " + Out("/00c80011.hlo"),
             "% Processing AKA 2:200/17.3",
             "& " + kMark + "Changed: " + Out("/00c80011.pnt/00000003.hlo"), "& 2 Files changed",
             "# Processing group for 1:*", "% Processing AKA 1:105/42",
             "& " + kMark + "Changed: " + Out(".001/0069002a.clo"), "% Processing AKA 2:200/19",
             "! " + kMark + "Node is online (busy)", "& 1 File changed", "+ End Vardmol", ""}));

  std::remove(sb.Path("out/00c80013.bsy").c_str());
  sb.Write("VARDMOL.PND", "VARDMOL pending record\nrun 999999999 1 x\nsince 1\ncovers whole\n");
  sb.Write("toss.log", "");
  r = sb.Run({"--release-all"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(sb.Files("out"), (Lines{"00c80011.hlo", "00c80011.pnt/00000003.hlo", "00c80013.hlo"}));
  EXPECT_EQ(sb.Files("out.001"), (Lines{"0069002a.clo"}));
  EXPECT_FALSE(sb.Exists("VARDMOL.PND"));
  const Lines log = Log();
  EXPECT_NE(std::find(log.begin(), log.end(), "! Hiding what an interrupted run left shown"),
            log.end())
      << sb.Read("toss.log");
  ASSERT_GE(log.size(), 8u);
  EXPECT_EQ(Lines(log.end() - 8, log.end()),
            (Lines{"# Processing group for 1:*", "% Processing AKA 1:105/42",
                   "& " + kMark + "Changed: " + Out(".001/0069002a.clo"),
                   "% Processing AKA 2:200/19", "& " + kMark + "Changed: " + Out("/00c80013.hlo"),
                   "& 2 Files changed", "+ End Vardmol", ""}));
}

// A toss run under way would hide again what --release-all shows: it
// waits for that run to end, as a second toss run does, and then shows.
TEST_F(ProcessingRun, ReleaseAllWaitsForATossRunUnderWay) {
  UseProcessor("touch in-processor; while [ ! -e go ]; do sleep 0.02; done");
  sb.Write("VARDMOL.CFG", "GROUP *\n2:200/17 .HLO\nEND\n");
  sb.Write("out/00c80011.hid", "a");
  const pid_t toss = StartProgram(sb, {});
  ASSERT_GT(toss, 0);
  for (int i = 0; i < 1500 && !sb.Exists("in-processor"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(sb.Exists("in-processor"));
  ChildOptions options;
  options.args = {"--release-all"};
  options.outputPath = "all.out";
  const pid_t all = StartProgram(sb, options);
  ASSERT_GT(all, 0);
  ASSERT_TRUE(WaitForText(sb, "all.out", "Waiting for another run to end", 1))
      << sb.Read("all.out");
  EXPECT_TRUE(sb.Exists("out/00c80011.hlo"));
  sb.Write("go", "");
  EXPECT_EQ(WaitProgram(toss).exitCode, 0);
  EXPECT_EQ(WaitProgram(all).exitCode, 0) << sb.Read("all.out");
  EXPECT_EQ(sb.Files("out"), (Lines{"00c80011.hlo"}));
}

TEST_F(ProcessingRun, ReleaseFileThatExistsIsKeptAsItIs) {
  sb.Write("VARDMOL.CFG", "GROUP 2:200/17\n2:200/17 .HLO\nEND\n");
  sb.Write("out/00c80011.HID", "a");
  sb.Write("session.flag", "kept\n");

  RunResult r = sb.Run({"release.log", "2:200/17", "2", "session.flag"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(sb.Read("session.flag"), "kept\n");
  EXPECT_EQ(sb.Files("out"), (Lines{"00c80011.hlo"}));
}

TEST_F(ProcessingRun, ModeOtherThanTwoIsATossRunLoggingToWordOne) {
  sb.Write("VARDMOL.CFG", "GROUP 2:200/17\n2:200/17 .HLO\nEND\n");
  sb.Write("out/00c80011.HID", "a");

  RunResult r = sb.Run({"Word1.log", "2:200/17", "1", "never.flag"});
  ASSERT_EQ(r.exitCode, 0) << r.err;

  EXPECT_TRUE(sb.Exists("seen.txt"));  // the processor ran
  EXPECT_FALSE(sb.Exists("never.flag"));
  EXPECT_FALSE(sb.Exists("toss.log"));
  Lines log = Log("Word1.log");
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front(), "+ Begin Vardmol v0.90b");
  EXPECT_EQ(sb.Files("out"), (Lines{"00c80011.hid"}));
}

TEST_F(ProcessingRun, MissingControlFileEndsTheRunWithoutProcessor) {
  UseProcessor("touch processor-ran");
  sb.Write("out/00c80011.HID", "a");

  RunResult r = sb.Run({});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(WithoutCr(r.out),
            "Processing ctlfile " + sb.Path("VARDMOL.CFG") + "\nControlfile not found.\nDone.\n");
  EXPECT_FALSE(sb.Exists("processor-ran"));
  EXPECT_EQ(Log(), (Lines{"+ Begin Vardmol v0.90b", "+ End Vardmol", ""}));
  EXPECT_EQ(sb.Files("out"), (Lines{"00c80011.HID"}));
}

// A SIGTERM that arrives while the processor runs is answered between two
// statements: before pass 2, the run hides again what pass 1 showed (and
// nothing else), ends with 128 + 15, and the log gets no end line.
TEST_F(ProcessingRun, TerminationDuringTheProcessorHidesBackWhatPass1Showed) {
  // The mailer connects to 2:200/18 while the processor runs.
  UseProcessor("echo 1 > out/00c80012.bsy; kill -TERM $PPID");
  sb.Write("VARDMOL.CFG", "GROUP *\n2:200/17 .HLO\n2:200/18 .HLO\n2:200/19 .HLO\nEND\n");
  sb.Write("out/00c80011.HID", "a");
  sb.Write("out/00c80012.HID", "b");
  sb.Write("out/00c80013.HLO", "visible before the run");

  RunResult r = sb.Run({});
  EXPECT_EQ(r.exitCode, 128 + 15);
  // Only what this run showed is hidden again; the busy system is skipped
  // as pass 2 would skip it.
  EXPECT_EQ(sb.Files("out"),
            (Lines{"00c80011.hid", "00c80012.bsy", "00c80012.hlo", "00c80013.HLO"}));
  Lines log = Log();
  const Lines tail = {"", "% Processing AKA 2:200/17",
                      "& " + kMark + "Changed: " + Out("/00c80011.hid"),
                      "% Processing AKA 2:200/18", "! " + kMark + "Node is online (busy)"};
  ASSERT_GE(log.size(), tail.size());
  EXPECT_EQ(Lines(log.end() - tail.size(), log.end()), tail);
  EXPECT_EQ(std::count(log.begin(), log.end(), "+ End Vardmol"), 0);
  EXPECT_EQ(std::count(log.begin(), log.end(), "% Processing AKA 2:200/19"), 1);
}

// A busy flag that a killed run of ours left (its mark, a pid that is gone)
// is removed when a run meets it, and the system is treated as usual; a
// mailer's flag holding the same dead pid is left alone.
TEST_F(ProcessingRun, StaleBusyFlagOfOursIsRemovedAMailersIsNot) {
  pid_t gone = fork();
  if (gone == 0) _exit(0);
  waitpid(gone, nullptr, 0);
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  UseProcessor("true");
  sb.Write("VARDMOL.CFG", "GROUP *\n2:200/17 .HLO\n2:200/18 .HLO\nEND\n");
  sb.Write("out/00c80011.HID", "a");
  sb.Write("out/00c80011.bsy", std::to_string(gone) + " vardmol " + host + "\n");
  sb.Write("out/00c80012.HID", "b");
  sb.Write("out/00c80012.bsy", std::to_string(gone) + "\n");

  RunResult r = sb.Run({});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(sb.Files("out"), (Lines{"00c80011.hid", "00c80012.HID", "00c80012.bsy"}));
  EXPECT_EQ(sb.Read("out/00c80012.bsy"), std::to_string(gone) + "\n");
  Lines log = Log();
  const Lines firstSystem = {"% Processing AKA 2:200/17", "! " + kMark + "Stale busy flag removed",
                             "& " + kMark + "Changed: " + Out("/00c80011.hlo")};
  EXPECT_NE(std::search(log.begin(), log.end(), firstSystem.begin(), firstSystem.end()), log.end());
  EXPECT_EQ(std::count(log.begin(), log.end(), "! " + kMark + "Stale busy flag removed"), 1);
  EXPECT_EQ(std::count(log.begin(), log.end(), "! " + kMark + "Node is online (busy)"), 2);
}

// Headless, the console lines go out gathered, yet in their place: the
// processor's own output on the same pipe stands between the two passes,
// and a fatal end (a fault while pass 2 waits for more of its control file,
// which the processor turned into a pipe that it keeps open) loses none of
// the lines written before it.
TEST_F(ProcessingRun, HeadlessLinesKeepTheirOrderWithTheProcessorAndSurviveAFatalEnd) {
  sb.Write("proc.sh",
           "echo processor output\n"
           "mv VARDMOL.CFG cfg.txt && mkfifo VARDMOL.CFG || exit 1\n"
           "exec 3<>VARDMOL.CFG\n"
           "{\n"
           "  cat cfg.txt >&3\n"
           "  n=0\n"
           "  until [ \"$(grep -c 'Files changed' toss.log)\" -ge 2 ] || [ $n -ge 500 ]; do\n"
           "    sleep 0.02; n=$((n+1))\n"
           "  done\n"
           "  sleep 0.2\n"
           "  " +
               FaultCommand("SEGV", "$PPID") +
               "\n"
               "} &\n");
  UseProcessor(". " + sb.Path("proc.sh"));  // $PPID is the program
  sb.Write("VARDMOL.CFG", "GROUP *\n2:200/17 .HLO\n2:200/18 .HLO\nEND\n");
  sb.Write("out/00c80011.HID", "a");
  sb.Write("out/00c80012.HID", "b");

  RunResult r = sb.Run({});
  EXPECT_EQ(r.exitCode, 216) << r.err;
  EXPECT_NE(r.err.find("216"), std::string::npos) << r.err;
  auto pass = [&](const std::string& ext) {
    return "Processing group for *\n"
           "Processing AKA 2:200/17\n" +
           kMarkUtf8 + "Changed: " + Out("/00c80011" + ext) +
           "\n"
           "Processing AKA 2:200/18\n" +
           kMarkUtf8 + "Changed: " + Out("/00c80012" + ext) +
           "\n"
           "2 Files changed\n";
  };
  // Names made by the program are in lower case.
  EXPECT_EQ(WithoutCr(r.out), "Processing ctlfile " + sb.Path("VARDMOL.CFG") + "\n" + pass(".hlo") +
                                  "processor output\n" + pass(".hid"));
}

}  // namespace
}  // namespace vardmol::e2e
