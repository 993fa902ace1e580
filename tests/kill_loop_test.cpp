// SIGKILL at random moments of toss runs, over and over: a kill cannot be
// caught, so what the killed run showed stays visible and the busy flag it
// held at that moment stays behind. Whatever the moment, no flow file may be
// lost or exist under two names, and one clean run afterwards must leave
// every flow file hidden and no flag of ours; a mailer's flag (no mark),
// even one of a process that is gone, is never touched.
//
// VARDMOL_KILL_RUNS sets the number of runs (default 200).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>

#include "tests/support/child_process.h"
#include "tests/support/sandbox.h"

namespace vardmol::e2e {
namespace {

constexpr int kSystems = 40;
constexpr int kMailerBusy = kSystems + 1;  // held by the mailer's own flag

int KillRuns() {
  const char* env = std::getenv("VARDMOL_KILL_RUNS");
  const int runs = env ? std::atoi(env) : 0;
  return runs > 0 ? runs : 200;
}

std::string Name(int node, const char* ext) {
  char name[32];
  std::snprintf(name, sizeof name, "out/012c%04x.%s", node, ext);
  return name;
}

std::string Content(int node) {
  return "/files/" + std::to_string(node) + ".pkt\n";
}

struct Tally {
  int lost = 0, doubled = 0, damaged = 0, visible = 0, ourFlags = 0;
};

Tally Look(const Sandbox& sb) {
  Tally t;
  for (int node = 1; node <= kMailerBusy; ++node) {
    const bool hidden = sb.Exists(Name(node, "hid")), shown = sb.Exists(Name(node, "hlo"));
    t.lost += !hidden && !shown;
    t.doubled += hidden && shown;
    t.visible += shown;
    if (hidden || shown) t.damaged += sb.Read(Name(node, hidden ? "hid" : "hlo")) != Content(node);
    t.ourFlags += sb.Exists(Name(node, "bsy")) &&
                  sb.Read(Name(node, "bsy")).find(" vardmol ") != std::string::npos;
  }
  return t;
}

TEST(KillLoop, NoFlowFileLostOrDoubledAndNoFlagOfOursOutlivesACleanRun) {
  Sandbox sb;
  ManyHiddenSystems(sb, kMailerBusy, "true");
  pid_t gone = fork();
  if (gone == 0) _exit(0);
  waitpid(gone, nullptr, 0);
  const std::string mailerFlag = std::to_string(gone) + "\n";
  sb.Write(Name(kMailerBusy, "bsy"), mailerFlag);

  // How long a whole run takes here, to spread the kills over it: the
  // shortest of three runs, so that a run slowed by a busy machine does not
  // push most kills past the end of the runs that follow.
  long runUs = 0;
  for (int i = 0; i < 3; ++i) {
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(WaitProgram(StartProgram(sb, {})).exitCode, 0);
    const long us = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    runUs = i == 0 ? us : std::min(runUs, us);
  }

  // The window the kill moments are drawn from follows how long runs take
  // now: it shrinks after a run that ended before its kill and grows after
  // one that was killed, so a busy machine still gets most kills inside runs.
  std::mt19937 random(12345);
  long windowUs = runUs;
  const int runs = KillRuns();
  int killed = 0, flagsLeftByKills = 0;
  Tally worst;
  for (int i = 0; i < runs; ++i) {
    pid_t pid = StartProgram(sb, {});
    ASSERT_GT(pid, 0);
    std::uniform_int_distribution<long> moment(0, windowUs);
    std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
    kill(pid, SIGKILL);
    const bool inside = WaitProgram(pid).exitCode == 128 + SIGKILL;
    killed += inside;
    windowUs =
        inside ? std::min(windowUs * 21 / 20 + 1, 4 * runUs) : std::max(windowUs * 9 / 10, 50L);
    const Tally t = Look(sb);
    worst.lost += t.lost;
    worst.doubled += t.doubled;
    worst.damaged += t.damaged;
    flagsLeftByKills += t.ourFlags;
    ASSERT_EQ(t.lost + t.doubled + t.damaged, 0) << "after run " << i;
  }

  sb.Write("toss.log", "");
  ASSERT_EQ(WaitProgram(StartProgram(sb, {})).exitCode, 0);
  const Tally after = Look(sb);
  if (after.visible) std::printf("%s\n", sb.Read("toss.log").c_str());
  std::printf(
      "kill loop: %d runs, %d killed, lost %d, doubled %d, damaged %d; flags of ours seen after "
      "kills %d, left after one clean run %d; visible after it %d\n",
      runs, killed, worst.lost, worst.doubled, worst.damaged, flagsLeftByKills, after.ourFlags,
      after.visible);
  EXPECT_EQ(after.ourFlags, 0);
  EXPECT_EQ(after.lost + after.doubled + after.damaged, 0);
  EXPECT_EQ(after.visible, 0);
  EXPECT_EQ(sb.Read(Name(kMailerBusy, "bsy")), mailerFlag) << "the mailer's flag was touched";
  EXPECT_TRUE(sb.Exists(Name(kMailerBusy, "hid")));
  EXPECT_GT(killed, runs / 4) << "the kills should land inside runs";
}

}  // namespace
}  // namespace vardmol::e2e
