// The pending record in whole runs: what a toss run leaves visible when it
// is killed, or when a system stays busy through its second pass, is hidden
// by the next run that finds the record's run gone; --recover does only
// that, and --status tells whose record it is and what it covers.
#include <gtest/gtest.h>
#include <signal.h>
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

const std::string kMark = "\u2558\u2550 ";

bool Has(const Lines& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The pid of the processor the record names, or 0.
long RecordedProcessor(const Sandbox& sb) {
  const std::string record = sb.Read("VARDMOL.PND");
  const std::size_t at = record.find("\nprocessor ");
  return at == std::string::npos ? 0 : std::stol(record.substr(at + 11));
}

// Whether the process has ended: gone, or a zombie that nobody reaped yet
// (an orphan's new parent may not reap at once).
bool Ended(long pid) {
  std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (!f) return true;
  char text[512] = {};
  const std::size_t n = std::fread(text, 1, sizeof text - 1, f);
  std::fclose(f);
  const std::string stat(text, n);
  const std::size_t close = stat.rfind(')');
  return close == std::string::npos || stat.substr(close + 2, 1) == "Z";
}

// A crashed tosser leaves its empty flag behind: the system is busy in
// pass 2 and its flow file stays visible. The record keeps it, --status
// says so, and the next run after the flag is gone (a release run for
// another remote) hides it and logs it.
TEST(PendingRecord, FlowFileLeftBusyByACrashedTosserIsHiddenByTheNextRunAfterTheFlagGoes) {
  Sandbox sb;
  sb.WriteSettings({"2:200/1", sb.Path("out"), sb.Path("toss.log"), ".HID",
                    "echo new >> out/00c80011.hlo && : > out/00c80011.bsy"});
  sb.Write("VARDMOL.CFG", "GROUP 2:200/17\n2:200/17 .HLO\n2:200/18 .HLO\nEND\n");
  sb.Write("out/00c80011.hid", "held\n");
  sb.Write("out/00c80012.hid", "other\n");

  RunResult toss = sb.Run({});
  ASSERT_EQ(toss.exitCode, 0) << toss.err;
  EXPECT_EQ(sb.Files("out"), (Lines{"00c80011.bsy", "00c80011.hlo", "00c80012.hid"}));
  const std::string record = sb.Read("VARDMOL.PND");
  EXPECT_NE(record.find("covers listed\nflow 2:200/17 .HLO " + sb.Path("out/00c80011.hlo") + "\n"),
            std::string::npos)
      << record;

  RunResult status = sb.Run({"--status"});
  ASSERT_EQ(status.exitCode, 0) << status.err;
  EXPECT_NE(status.out.find("\t2:200/17\t.HLO\tpending\tbusy "), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("2 AKA lines: 1 hidden, 0 shown, 0 both, 0 twins, 1 pending, 1 busy\n"),
            std::string::npos)
      << status.out;
  EXPECT_NE(status.out.find(" (gone; the next run hides what it covers), covers 1 flow file\n"
                            "pending: 2:200/17 .HLO " +
                            sb.Path("out/00c80011.hlo") + "\n"),
            std::string::npos)
      << status.out;
  RunResult check = sb.Run({"--check"});
  EXPECT_EQ(check.out.find("VARDMOL.PND"), std::string::npos) << check.out;

  // Still busy: skipped, and kept.
  RunResult busy = sb.Run({"release.log", "3:999/9", "2", "session.flag"});
  ASSERT_EQ(busy.exitCode, 0) << busy.err;
  EXPECT_TRUE(sb.Exists("out/00c80011.hlo"));
  EXPECT_TRUE(sb.Exists("VARDMOL.PND"));
  EXPECT_TRUE(Has(LogEntries(sb.Read("release.log")), "! " + kMark + "Node is online (busy)"));

  ASSERT_EQ(unlink(sb.Path("out/00c80011.bsy").c_str()), 0);
  sb.Write("release.log", "");
  RunResult release = sb.Run({"release.log", "3:999/9", "2", "session.flag"});
  ASSERT_EQ(release.exitCode, 0) << release.err;
  EXPECT_EQ(sb.Files("out"), (Lines{"00c80011.hid", "00c80012.hid"}));
  EXPECT_EQ(sb.Read("out/00c80011.hid"), "held\nnew\n");
  EXPECT_FALSE(sb.Exists("VARDMOL.PND"));
  const Lines log = LogEntries(sb.Read("release.log"));
  // Nothing was interrupted: the record said the system was busy.
  EXPECT_FALSE(Has(log, "! Hiding what an interrupted run left shown"));
  const Lines expected = {"! Hiding what a busy system kept shown", "% Processing AKA 2:200/17",
                          "& " + kMark + "Changed: " + sb.Path("out/00c80011.hid")};
  EXPECT_NE(std::search(log.begin(), log.end(), expected.begin(), expected.end()), log.end())
      << sb.Read("release.log");
}

// A toss run killed while its processor runs: the processor goes on as an
// orphan, and while it lives --recover leaves the record and exits 1, and a
// toss run keeps the record pending; once it has ended, --recover hides
// everything and exits 0.
TEST(PendingRecord, RecoverCompletesTheRecordOfAKilledRunOnceItsProcessorHasEnded) {
  Sandbox sb;
  sb.WriteSettings({"2:200/1", sb.Path("out"), sb.Path("toss.log"), ".HID",
                    "echo new >> out/00c80012.clo && : > started && exec sleep 30"});
  sb.Write("VARDMOL.CFG", "GROUP *\n2:200/17 .HLO\n2:200/18 .CLO\nEND\n");
  sb.Write("out/00c80011.hid", "one\n");
  sb.Write("out/00c80012.hid", "two\n");

  const pid_t run = StartProgram(sb, {});
  ASSERT_GT(run, 0);
  for (int i = 0; i < 3000 && (!sb.Exists("started") || RecordedProcessor(sb) == 0); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(sb.Exists("started"));
  kill(run, SIGKILL);
  ASSERT_EQ(WaitProgram(run).exitCode, 128 + SIGKILL);
  const long processor = RecordedProcessor(sb);
  ASSERT_GT(processor, 0) << sb.Read("VARDMOL.PND");
  struct KillProcessor {
    long pid;
    ~KillProcessor() { kill(static_cast<pid_t>(pid), SIGKILL); }
  } killAtEnd{processor};
  EXPECT_EQ(sb.Files("out"), (Lines{"00c80011.hlo", "00c80012.clo"}));

  RunResult status = sb.Run({"--status"});
  ASSERT_EQ(status.exitCode, 0) << status.err;
  EXPECT_NE(status.out.find("pending: toss run " + std::to_string(run) + " since "),
            std::string::npos)
      << status.out;
  EXPECT_NE(status.out.find("(gone; its processor " + std::to_string(processor) +
                            " runs), covers the whole control file\n"),
            std::string::npos)
      << status.out;
  EXPECT_NE(status.out.find("\t2:200/17\t.HLO\tpending\t"), std::string::npos) << status.out;

  RunResult early = sb.Run({"--recover"});
  EXPECT_EQ(early.exitCode, 1) << early.err;
  EXPECT_TRUE(sb.Exists("out/00c80011.hlo"));
  EXPECT_TRUE(sb.Exists("VARDMOL.PND"));

  // A toss run meanwhile hides what it can, and keeps the orphan in its
  // own record: it may still write a new visible name.
  ASSERT_EQ(sb.Run({"--set", "Execute=true"}).exitCode, 0);
  ASSERT_EQ(sb.Run({}).exitCode, 0);
  EXPECT_EQ(sb.Files("out"), (Lines{"00c80011.hid", "00c80012.hid"}));
  const std::string kept = sb.Read("VARDMOL.PND");
  EXPECT_NE(kept.find("\nprocessor " + std::to_string(processor) + " "), std::string::npos) << kept;
  EXPECT_NE(kept.find("\ncovers whole\n"), std::string::npos) << kept;
  sb.Write("out/00c80011.hlo", "late\n");  // what the orphan writes before it ends

  kill(static_cast<pid_t>(processor), SIGKILL);
  for (int i = 0; i < 500 && !Ended(processor); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(Ended(processor));
  sb.Write("toss.log", "");
  RunResult recover = sb.Run({"--recover"});
  EXPECT_EQ(recover.exitCode, 0) << recover.err;
  EXPECT_FALSE(sb.Exists("VARDMOL.PND"));
  EXPECT_EQ(sb.Files("out"), (Lines{"00c80011.hid", "00c80012.hid"}));
  EXPECT_EQ(sb.Read("out/00c80011.hid"), "one\nlate\n");
  EXPECT_EQ(sb.Read("out/00c80012.hid"), "two\nnew\n");
  const Lines log = LogEntries(sb.Read("toss.log"));
  EXPECT_TRUE(Has(log, "! Hiding what an interrupted run left shown")) << sb.Read("toss.log");
  EXPECT_TRUE(Has(log, "& " + kMark + "Joined: " + sb.Path("out/00c80011.hid")));
}

}  // namespace
}  // namespace vardmol::e2e
