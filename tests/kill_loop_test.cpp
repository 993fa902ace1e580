// SIGKILL at random moments of toss runs, over and over: a kill cannot be
// caught, so what the killed run showed stays visible and the busy flag it
// held at that moment stays behind. Whatever the moment, no flow file may be
// lost or exist under two names, and one clean run afterwards must leave
// every flow file hidden and no flag of ours; a mailer's flag (no mark),
// even one of a process that is gone, is never touched.
//
// VARDMOL_KILL_RUNS sets the number of runs (default 200).
//
// The second loop kills toss runs of many held systems beside a processor
// that appends to them, the way the husky tools do, and after each kill,
// once the killed run's processor has ended, runs the mailer's release run
// for a remote in no group. That run must find the pending record the
// killed run left and hide everything: no held flow file visible, no line
// lost or doubled, one name per system, no flag of ours.
// VARDMOL_HELD_KILLS sets how many kills must land inside runs (default 10).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>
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

// How long a whole run takes here, in microseconds: the shortest of three
// runs, so that a run slowed by a busy machine does not push most kills past
// the end of the runs that follow. -1 when a run fails.
long ShortestRunUs(Sandbox& sb) {
  long runUs = -1;
  for (int i = 0; i < 3; ++i) {
    auto start = std::chrono::steady_clock::now();
    if (WaitProgram(StartProgram(sb, {})).exitCode != 0) return -1;
    const long us = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    runUs = runUs < 0 ? us : std::min(runUs, us);
  }
  return runUs;
}

// Starts a run and kills it at a random moment of the window, which then
// follows how long runs take now: it shrinks after a run that ended before
// its kill and grows after one that was killed. 1 when the kill landed
// inside the run, 0 when it came after its end, -1 when no run started.
int KillAtRandom(Sandbox& sb, std::mt19937& random, long runUs, long& windowUs) {
  const pid_t pid = StartProgram(sb, {});
  if (pid <= 0) return -1;
  std::uniform_int_distribution<long> moment(0, windowUs);
  std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
  kill(pid, SIGKILL);
  const bool inside = WaitProgram(pid).exitCode == 128 + SIGKILL;
  windowUs =
      inside ? std::min(windowUs * 21 / 20 + 1, 4 * runUs) : std::max(windowUs * 9 / 10, 50L);
  return inside ? 1 : 0;
}

TEST(KillLoop, NoFlowFileLostOrDoubledAndNoFlagOfOursOutlivesACleanRun) {
  Sandbox sb;
  ManyHiddenSystems(sb, kMailerBusy, "true");
  pid_t gone = fork();
  if (gone == 0) _exit(0);
  waitpid(gone, nullptr, 0);
  const std::string mailerFlag = std::to_string(gone) + "\n";
  sb.Write(Name(kMailerBusy, "bsy"), mailerFlag);

  // How long a whole run takes here, to spread the kills over it.
  const long runUs = ShortestRunUs(sb);
  ASSERT_GT(runUs, 0) << "a whole run failed";

  // The window the kill moments are drawn from follows how long runs take
  // now: it shrinks after a run that ended before its kill and grows after
  // one that was killed, so a busy machine still gets most kills inside runs.
  std::mt19937 random(12345);
  long windowUs = runUs;
  const int runs = KillRuns();
  int killed = 0, flagsLeftByKills = 0;
  Tally worst;
  for (int i = 0; i < runs; ++i) {
    const int inside = KillAtRandom(sb, random, runUs, windowUs);
    ASSERT_GE(inside, 0);
    killed += inside;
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

constexpr int kHeldSystems = 500;

int HeldKills() {
  const char* env = std::getenv("VARDMOL_HELD_KILLS");
  const int kills = env ? std::atoi(env) : 0;
  return kills > 0 ? kills : 10;
}

// What the outbound holds after a release run: the names of each system,
// every line in them, and our flags.
struct HeldTally {
  int visible = 0, twins = 0, missing = 0, ourFlags = 0;
  std::map<std::string, int> lines;
};

HeldTally LookHeld(const Sandbox& sb) {
  HeldTally t;
  std::map<std::string, int> names;  // lower-case base: names found
  for (const std::string& f : sb.Files("out")) {
    std::string lower = f;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string ext = lower.substr(lower.rfind('.') + 1);
    const std::string content = sb.Read("out/" + f);
    if (ext == "bsy") {
      t.ourFlags += content.find(" vardmol ") != std::string::npos;
      continue;
    }
    t.visible += ext == "hlo";
    ++names[lower.substr(0, lower.rfind('.'))];
    std::istringstream in(content);
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      ++t.lines[line];
    }
  }
  for (int node = 1; node <= kHeldSystems; ++node) {
    char base[16];
    std::snprintf(base, sizeof base, "012c%04x", node);
    const auto it = names.find(base);
    t.missing += it == names.end();
    t.twins += it != names.end() && it->second > 1;
  }
  return t;
}

// Every line the seed and the processor runs wrote, by count.
std::map<std::string, int> WrittenLines(const Sandbox& sb) {
  std::map<std::string, int> lines;
  for (const char* journal : {"j/seed.written", "j/husky.written"}) {
    if (!sb.Exists(journal)) continue;
    std::istringstream in(sb.Read(journal));
    for (std::string line; std::getline(in, line);) ++lines[line];
  }
  return lines;
}

TEST(KillLoop, HeldMailStaysHeldWhenTossRunsBesideAProcessorAreKilled) {
  Sandbox sb;
  const char* sim = std::getenv("MAILER_SIM_BIN");
  if (!sim || !*sim) sim = MAILER_SIM_DEFAULT;
  std::filesystem::copy_file(sim, sb.Path("mailer_sim"));
  std::filesystem::permissions(sb.Path("mailer_sim"), std::filesystem::perms::owner_all);
  ManyHiddenSystems(sb, kHeldSystems, "./mailer_sim husky . j 200 7");
  std::string nodes, seeded;
  for (int node = 1; node <= kHeldSystems; ++node) {
    nodes += Name(node, "x").substr(0, 12) + " .hlo\n";
    seeded += "/files/" + std::to_string(node) + ".pkt\n";
  }
  sb.Write("j/nodes", nodes);
  sb.Write("j/seed.written", seeded);
  // A killed run's processor goes on as an orphan; it comes to this process,
  // which can then wait for it as the loop does.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  auto waitOrphans = [] {
    while (waitpid(-1, nullptr, 0) > 0) {
    }
  };

  const long runUs = ShortestRunUs(sb);
  ASSERT_GT(runUs, 0) << "a whole run failed";

  std::mt19937 random(4711);
  long windowUs = runUs;
  const int wanted = HeldKills();
  int killed = 0, rounds = 0, recordsLeft = 0;
  int visible = 0, twins = 0, missing = 0, lost = 0, doubled = 0, ourFlags = 0;
  while (killed < wanted && rounds < 4 * wanted) {
    ++rounds;
    const int inside = KillAtRandom(sb, random, runUs, windowUs);
    ASSERT_GE(inside, 0);
    killed += inside;
    waitOrphans();
    recordsLeft += sb.Exists("VARDMOL.PND");
    RunResult r = sb.Run({"release.log", "3:999/9", "2", "session.flag"});
    ASSERT_EQ(r.exitCode, 0) << r.err;

    const HeldTally t = LookHeld(sb);
    const std::map<std::string, int> written = WrittenLines(sb);
    int roundLost = 0, roundDoubled = 0;
    for (const auto& [line, count] : written) {
      const auto it = t.lines.find(line);
      const int found = it == t.lines.end() ? 0 : it->second;
      roundLost += found < count;
      roundDoubled += found > count;
    }
    for (const auto& [line, count] : t.lines) roundDoubled += !written.count(line);
    visible += t.visible;
    twins += t.twins;
    missing += t.missing;
    lost += roundLost;
    doubled += roundDoubled;
    ourFlags += t.ourFlags;
    ASSERT_EQ(t.visible + t.twins + t.missing + roundLost + roundDoubled + t.ourFlags, 0)
        << "after round " << rounds << " (killed inside: " << inside << ")\n"
        << sb.Read("release.log");
    EXPECT_FALSE(sb.Exists("VARDMOL.PND")) << "after round " << rounds;
  }
  std::printf(
      "held kill loop: %d systems, %d rounds, %d kills inside runs, records left by kills %d; "
      "after the release runs: visible %d, twins %d, missing %d, lines lost %d, doubled %d, "
      "flags of ours %d\n",
      kHeldSystems, rounds, killed, recordsLeft, visible, twins, missing, lost, doubled, ourFlags);
  EXPECT_EQ(killed, wanted) << "the kills should land inside runs";
}

}  // namespace
}  // namespace vardmol::e2e
