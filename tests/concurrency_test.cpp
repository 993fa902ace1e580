// Runs side by side, and runs killed in the middle of a join: one system's
// flow files change in one run at a time, and a join is done exactly once
// whatever stops it. Every attach line must end in the system's flow files
// once: none lost, none doubled.
//
// VARDMOL_CONCURRENCY_ROUNDS sets the rounds of each test (default 10).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/sandbox.h"

namespace vardmol::e2e {
namespace {

namespace fs = std::filesystem;

int Rounds() {
  const char* env = std::getenv("VARDMOL_CONCURRENCY_ROUNDS");
  const int rounds = env ? std::atoi(env) : 0;
  return rounds > 0 ? rounds : 10;
}

ChildOptions Release() {
  ChildOptions options;
  options.args = {"release.log", "2:200/17", "2", "session.flag"};
  return options;
}

// count lines "/files/<prefix>-<round>-<i>.pkt", each ending in CR LF.
std::string Lines(const std::string& prefix, int round, int count) {
  std::string text;
  for (int i = 0; i < count; ++i)
    text += "/files/" + prefix + "-" + std::to_string(round) + "-" + std::to_string(i) + ".pkt\r\n";
  return text;
}

struct Tally {
  int lost = 0, doubled = 0, strange = 0;
  void Add(const Tally& t) {
    lost += t.lost;
    doubled += t.doubled;
    strange += t.strange;
  }
};

// The lines of the system's flow files, hidden and visible, against the
// lines that were written: each must be there once.
Tally Look(const Sandbox& sb, const std::string& expected) {
  std::map<std::string, int> seen;
  auto count = [&](const std::string& text) {
    for (std::size_t pos = 0; pos < text.size();) {
      std::size_t end = text.find("\r\n", pos);
      if (end == std::string::npos) end = text.size();
      if (end > pos) ++seen[text.substr(pos, end - pos)];
      pos = end + 2;
    }
  };
  for (const char* name : {"out/00c80011.hid", "out/00c80011.hlo"})
    if (sb.Exists(name)) count(sb.Read(name));
  Tally t;
  std::map<std::string, int> want;
  for (std::size_t pos = 0; pos < expected.size();) {
    const std::size_t end = expected.find("\r\n", pos);
    ++want[expected.substr(pos, end - pos)];
    pos = end + 2;
  }
  for (const auto& [line, n] : want) {
    const int have = seen.count(line) ? seen[line] : 0;
    t.lost += have == 0;
    t.doubled += have > 1 ? have - 1 : 0;
  }
  for (const auto& [line, n] : seen) t.strange += want.count(line) ? 0 : n;
  return t;
}

// A fresh round: a hidden and a visible flow file of 2:200/17, nothing else.
void FreshRound(const Sandbox& sb, const std::string& hidden, const std::string& visible) {
  fs::remove_all(sb.Path("out"));
  sb.Write("out/00c80011.hid", hidden);
  if (!visible.empty()) sb.Write("out/00c80011.hlo", visible);
}

bool NoNoteLeft(const Sandbox& sb) {
  return !fs::exists(sb.Path("VARDMOL.JNL")) || fs::is_empty(sb.Path("VARDMOL.JNL"));
}

void Report(const char* what, int rounds, const Tally& t) {
  std::printf("%s: %d rounds, lost %d, doubled %d, other lines %d\n", what, rounds, t.lost,
              t.doubled, t.strange);
}

class Concurrency : public ::testing::Test {
 protected:
  void SetUp() override {
    sb.WriteSettings({"2:200/1", sb.Path("out"), sb.Path("toss.log"), ".HID", "true"});
    sb.Write("VARDMOL.CFG", "GROUP 2:200/17\n2:200/17 .HLO\nEND\n");
  }
  Sandbox sb;
};

// Two and ten release runs for one remote, started at once (as a mailer
// that takes several calls of one remote would start them): only one joins
// the hidden file into the visible one, the others leave the system.
TEST_F(Concurrency, ReleaseRunsAtOnceForOneRemoteJoinOnce) {
  const int rounds = Rounds();
  for (int runs : {2, 10}) {
    Tally total;
    for (int round = 0; round < rounds; ++round) {
      const std::string hidden = Lines("held", round, 5), visible = Lines("shown", round, 3);
      FreshRound(sb, hidden, visible);
      std::vector<pid_t> pids;
      for (int i = 0; i < runs; ++i) pids.push_back(StartProgram(sb, Release()));
      for (pid_t pid : pids) ASSERT_EQ(WaitProgram(pid).exitCode, 0);
      const Tally t = Look(sb, visible + hidden);
      total.Add(t);
      ASSERT_EQ(t.lost + t.doubled + t.strange, 0) << runs << " runs, round " << round;
      EXPECT_FALSE(sb.Exists("out/00c80011.hid"));
    }
    Report(runs == 2 ? "2 release runs at once" : "10 release runs at once", rounds, total);
    const std::string log = sb.Read("release.log");
    std::size_t locked = 0;
    for (std::size_t pos = 0; (pos = log.find("Locked by another run", pos)) != std::string::npos;
         ++pos)
      ++locked;
    std::printf("  (%zu runs found the system locked by another)\n", locked);
    sb.Write("release.log", "");
    EXPECT_TRUE(NoNoteLeft(sb));
  }
}

// A toss run whose processor, as a tosser does, takes the system's flag and
// appends to its visible flow file, while release runs for the system come
// one after another. Pass 1 finds the system busy, so the processor's file
// stands beside the hidden one: pass 2 joins it into the hidden one while
// the release runs join the hidden one into it, the opposite way. In odd
// rounds the release runs begin with the toss run and also join while the
// processor appends to their target; in even rounds they begin when the
// processor is through, so that most meet pass 2.
TEST_F(Concurrency, ReleaseRunsDuringATossRunWhoseProcessorMakesFlowFiles) {
  const int rounds = Rounds();
  const int tics = 4;
  sb.WriteSettings({"2:200/1", sb.Path("out"), sb.Path("toss.log"), ".HID", "sh tic.sh"});
  Tally total;
  int releaseRuns = 0;
  for (int round = 0; round < rounds; ++round) {
    sb.Write("tic.sh",
             "rm -f out/00c80011.bsy\n"
             "k=0\n"
             "while [ $k -lt " +
                 std::to_string(tics) +
                 " ]; do\n"
                 "  until (set -C; echo $$ > out/00c80011.bsy) 2>/dev/null; do sleep 0.001; done\n"
                 "  printf '/files/tic-" +
                 std::to_string(round) +
                 "-%d.pkt\\r\\n' $k >> out/00c80011.hlo\n"
                 "  rm out/00c80011.bsy\n"
                 "  k=$((k+1))\n"
                 "done\n"
                 ": > tic.done\n");
    fs::remove(sb.Path("tic.done"));
    const std::string hidden = Lines("held", round, 4);
    FreshRound(sb, hidden, "");
    sb.Write("out/00c80011.bsy", "4242\n");  // a session in pass 1
    const pid_t toss = StartProgram(sb, {});
    ASSERT_GT(toss, 0);
    std::atomic<bool> tossDone = false;
    std::thread releases([&] {
      if (round % 2 == 0) {
        while (!tossDone && !fs::exists(sb.Path("tic.done")))
          std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
      while (!tossDone) {
        std::vector<pid_t> pids = {StartProgram(sb, Release()), StartProgram(sb, Release())};
        for (pid_t pid : pids) WaitProgram(pid);
        releaseRuns += 2;
      }
    });
    EXPECT_EQ(WaitProgram(toss).exitCode, 0);
    tossDone = true;
    releases.join();
    std::string expected = hidden;
    for (int k = 0; k < tics; ++k)
      expected += "/files/tic-" + std::to_string(round) + "-" + std::to_string(k) + ".pkt\r\n";
    const Tally t = Look(sb, expected);
    total.Add(t);
    ASSERT_EQ(t.lost + t.doubled + t.strange, 0) << "round " << round;
  }
  Report("release runs during toss runs", rounds, total);
  std::printf("  (%d release runs in all)\n", releaseRuns);
  EXPECT_TRUE(NoNoteLeft(sb));
}

// SIGKILL at a random moment of a run that joins a big hidden file into the
// visible one, in release and toss mode; then one run of the same mode. The
// next run finds the note of the join and cuts the target back or finishes
// the removal: every line is there once, and no note is left.
TEST_F(Concurrency, KillDuringJoinsLosesAndDoublesNothing) {
  const int rounds = Rounds();
  const int heldLines = 20000;  // about half a megabyte: the append takes a while
  auto start = [&](bool release) {
    return release ? StartProgram(sb, Release()) : StartProgram(sb, {});
  };
  long runUs[2] = {0, 0};
  for (bool release : {false, true}) {
    for (int i = 0; i < 3; ++i) {
      FreshRound(sb, Lines("held", 0, heldLines), Lines("shown", 0, 3));
      const auto begin = std::chrono::steady_clock::now();
      ASSERT_EQ(WaitProgram(start(release)).exitCode, 0);
      const long us = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::steady_clock::now() - begin)
                          .count();
      runUs[release] = i == 0 ? us : std::min(runUs[release], us);
    }
  }
  std::mt19937 random(4711);
  Tally total;
  int killed = 0, undone = 0, finished = 0;
  for (int round = 0; round < rounds; ++round) {
    const bool release = round % 2 == 1;
    const std::string hidden = Lines("held", round, heldLines), visible = Lines("shown", round, 3);
    FreshRound(sb, hidden, visible);
    sb.Write("release.log", "");
    sb.Write("toss.log", "");
    const pid_t pid = start(release);
    ASSERT_GT(pid, 0);
    std::uniform_int_distribution<long> moment(0, runUs[release] * 5 / 4);
    std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
    kill(pid, SIGKILL);
    killed += WaitProgram(pid).exitCode == 128 + SIGKILL;
    ASSERT_EQ(WaitProgram(start(release)).exitCode, 0);
    const std::string log = sb.Read(release ? "release.log" : "toss.log");
    undone += log.find("Join of a killed run undone") != std::string::npos;
    finished += log.find("Join of a killed run finished") != std::string::npos;
    const Tally t = Look(sb, visible + hidden);
    total.Add(t);
    ASSERT_EQ(t.lost + t.doubled + t.strange, 0) << "round " << round;
    ASSERT_TRUE(NoNoteLeft(sb)) << "round " << round;
  }
  Report("kill -9 during joins", rounds, total);
  std::printf("  (%d killed inside a run; the next run undid %d joins and finished %d)\n", killed,
              undone, finished);
  EXPECT_GT(killed, rounds / 4) << "the kills should land inside runs";
}

// The lock of a system is the byte of VARDMOL.LCK at its key: its built
// base name in lower case, hashed (FNV-1a) to 62 bits. Runs of every
// version meet there, so the layout is fixed.
std::uint64_t SystemKey(const std::string& base) {
  std::uint64_t hash = 14695981039346656037ull;
  for (char c : base) {
    hash = (hash ^ static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(c)))) *
           1099511628211ull;
  }
  return hash & 0x3FFFFFFFFFFFFFFFull;
}
constexpr std::uint64_t kJournalLock = 0x4000000000000001ull;

// A toss run stopped in the middle of its first pass: two groups of two
// held systems, 2:200/1 and 2:200/2, then 2:200/3 and 2:200/4, whose lock
// the test holds, so that the pass waits there with the first group behind
// it and 2:200/3 just changed.
class PausedTossPass : public ::testing::Test {
 protected:
  void SetUp() override {
    sb.WriteSettings({"2:200/1", sb.Path("out"), sb.Path("toss.log"), ".HID", "true"});
    sb.Write("VARDMOL.CFG",
             "GROUP 2:200/1\n2:200/1 .HLO\n2:200/2 .HLO\nEND\n"
             "GROUP 2:200/3\n2:200/3 .HLO\n2:200/4 .HLO\nEND\n");
    for (int node = 1; node <= 4; ++node) sb.Write(Name(node, "hid"), Lines("held", node, 2));
    lockFd = open(sb.Path("VARDMOL.LCK").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lockFd, 0);
    ASSERT_EQ(Lock(Key(4), F_WRLCK), 0);
    toss = StartProgram(sb, {});
    ASSERT_GT(toss, 0);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (sb.Read("toss.log").find("Processing AKA 2:200/4") == std::string::npos) {
      ASSERT_LT(std::chrono::steady_clock::now(), until) << sb.Read("toss.log");
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  void TearDown() override {
    if (toss > 0) {
      kill(toss, SIGKILL);
      WaitProgram(toss);
    }
    if (lockFd >= 0) close(lockFd);
  }
  static std::string Name(int node, const char* ext) {
    return "out/00c8000" + std::to_string(node) + "." + ext;
  }
  std::uint64_t Key(int node) const {
    return SystemKey(sb.Path("out") + "/00c8000" + std::to_string(node));
  }
  int Lock(std::uint64_t offset, short type) const {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(offset);
    lock.l_len = 1;
    return fcntl(lockFd, F_OFD_SETLK, &lock) == 0 ? 0 : errno;
  }
  // The kind of lock another run holds on the byte (F_UNLCK: none).
  short HeldThere(std::uint64_t offset) const {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(offset);
    lock.l_len = 1;
    return fcntl(lockFd, F_OFD_GETLK, &lock) == 0 ? lock.l_type : -1;
  }
  // Lets the pass go on, and waits for the toss run's end.
  int Finish() {
    Lock(Key(4), F_UNLCK);
    const int code = WaitProgram(toss).exitCode;
    toss = -1;
    return code;
  }
  RunResult ReleaseFor(const std::string& remote) const {
    return sb.Run({"release.log", remote, "2", "session.flag"});
  }

  Sandbox sb;
  int lockFd = -1;
  pid_t toss = -1;
};

// The pass lets go of a group's locks at its END, so a release run for a
// system behind it acts at once; it keeps the journal's lock shared, so a
// release run that must join meanwhile leaves the join for a later run, and
// says so, rather than write a note the pass would not see.
TEST_F(PausedTossPass, ReleaseRunsActOnTheGroupsBehindIt) {
  EXPECT_EQ(HeldThere(Key(1)), F_UNLCK);
  EXPECT_EQ(HeldThere(Key(2)), F_UNLCK);
  EXPECT_EQ(HeldThere(Key(3)), F_WRLCK);
  EXPECT_EQ(HeldThere(kJournalLock), F_RDLCK);

  // The remote of the first group calls: one of its systems has held mail
  // again, the other new held mail beside the shown one, to be joined.
  fs::rename(sb.Path(Name(1, "hlo")), sb.Path(Name(1, "hid")));
  sb.Write(Name(2, "hid"), Lines("new", 2, 1));
  ASSERT_EQ(ReleaseFor("2:200/1").exitCode, 0);
  const std::string log = sb.Read("release.log");
  EXPECT_TRUE(sb.Exists(Name(1, "hlo")));
  EXPECT_FALSE(sb.Exists(Name(1, "hid")));
  EXPECT_EQ(log.find("Locked by another run"), std::string::npos) << log;
  EXPECT_NE(log.find("Join left for later, a toss run is under way"), std::string::npos) << log;
  EXPECT_TRUE(sb.Exists(Name(2, "hid")));
  EXPECT_TRUE(NoNoteLeft(sb));

  ASSERT_EQ(Finish(), 0);
  for (int node = 1; node <= 4; ++node) {
    EXPECT_FALSE(sb.Exists(Name(node, "hlo"))) << node;
    EXPECT_FALSE(sb.Exists(Name(node, "bsy"))) << node;
  }
  EXPECT_EQ(sb.Read(Name(2, "hid")), Lines("new", 2, 1) + Lines("held", 2, 2));
}

// The pass's one flag sits at the system it changed last. Killed there, it
// leaves that flag with its mark; the next run finds the run gone, removes
// the flag and hides everything.
TEST_F(PausedTossPass, AFlagLeftByAKillGoesWithTheNextRun) {
  ASSERT_TRUE(sb.Exists(Name(3, "bsy")));
  EXPECT_NE(sb.Read(Name(3, "bsy")).find(" vardmol "), std::string::npos);
  for (int node : {1, 2, 4}) EXPECT_FALSE(sb.Exists(Name(node, "bsy"))) << node;
  kill(toss, SIGKILL);
  EXPECT_EQ(Finish(), 128 + SIGKILL);

  sb.Write("toss.log", "");
  ASSERT_EQ(WaitProgram(StartProgram(sb, {})).exitCode, 0);
  EXPECT_NE(sb.Read("toss.log").find("Stale busy flag removed"), std::string::npos);
  for (int node = 1; node <= 4; ++node) {
    EXPECT_EQ(sb.Read(Name(node, "hid")), Lines("held", node, 2)) << node;
    EXPECT_FALSE(sb.Exists(Name(node, "hlo"))) << node;
    EXPECT_FALSE(sb.Exists(Name(node, "bsy"))) << node;
  }
}

}  // namespace
}  // namespace vardmol::e2e
