// Release runs that no mailer session started (a sysop by hand, a poll
// script, the hook of a session with another node) beside a mailer that
// works on the same systems under its own busy flags. Two stand-in mailer
// sessions, each a process of its own, take the flag of one of 40 systems
// at a time (their pid inside, or empty as the tossers make it) and append
// a line to the system's visible flow file or send that file in place
// (read it, take a while, delete it). Meanwhile toss runs and release runs
// for random remotes alternate, three at a time. A run that joins under a
// session's flag loses the lines it joins into a file being sent, or
// doubles them when it notices the send and keeps its source. When the
// sessions have stopped, a last toss run hides everything: every line ever
// written must then be in the outbound or have been sent, exactly once.
//
// VARDMOL_RELEASE_ROUNDS sets the rounds of about a second each (default 20).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/clock_text.h"
#include "tests/support/sandbox.h"

namespace vardmol::e2e {
namespace {

namespace fs = std::filesystem;

using vardmol::test::Lower;

int Rounds() {
  const char* env = std::getenv("VARDMOL_RELEASE_ROUNDS");
  const int rounds = env ? std::atoi(env) : 0;
  return rounds > 0 ? rounds : 20;
}

struct System {
  std::string address;
  std::string base;  // below the sandbox, lower case as the mailer names it
};

struct Group {
  std::string pattern;
  std::vector<System> systems;
};

std::string Hex8(unsigned net, unsigned node) {
  char text[16];
  std::snprintf(text, sizeof text, "%04x%04x", net, node);
  return text;
}

// Four groups of ten: two of nodes, one of a node and its points, and one
// in a second zone.
std::vector<Group> Groups() {
  std::vector<Group> groups;
  for (unsigned tens : {10u, 11u}) {
    Group g{"2:200/" + std::to_string(tens) + "?", {}};
    for (unsigned node = tens * 10; node < tens * 10 + 10; ++node)
      g.systems.push_back({"2:200/" + std::to_string(node), "out/" + Hex8(200, node)});
    groups.push_back(g);
  }
  Group points{"2:200/120", {{"2:200/120", "out/" + Hex8(200, 120)}}};
  for (unsigned point = 1; point < 10; ++point)
    points.systems.push_back(
        {"2:200/120." + std::to_string(point), "out/" + Hex8(200, 120) + ".pnt/" + Hex8(0, point)});
  groups.push_back(points);
  Group zone{"1:105/3?", {}};
  for (unsigned node = 30; node < 40; ++node)
    zone.systems.push_back({"1:105/" + std::to_string(node), "out.001/" + Hex8(105, node)});
  groups.push_back(zone);
  return groups;
}

std::vector<std::string> LinesOf(const fs::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A stand-in mailer session, a process of its own (no ancestor of any run),
// stopped with SIGTERM.
class StandInMailer {
 public:
  StandInMailer(const Sandbox& sb, const std::string& name, unsigned seed) {
    const char* sim = std::getenv("MAILER_SIM_BIN");
    const std::string program = sim && *sim ? sim : MAILER_SIM_DEFAULT;
    const std::string seedText = std::to_string(seed);
    pid_ = fork();
    if (pid_ == 0) {
      if (chdir(sb.dir().c_str()) != 0) _exit(126);
      execl(program.c_str(), "mailer_sim", "session", ".", "j", name.c_str(), seedText.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~StandInMailer() {
    if (pid_ > 0) Stop();
  }
  StandInMailer(const StandInMailer&) = delete;
  StandInMailer& operator=(const StandInMailer&) = delete;
  int Stop() {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  pid_t pid_ = -1;
};

struct Tally {
  int lost = 0, doubled = 0, strange = 0;
  int roundsLost = 0, roundsDoubled = 0;
  long tossRuns = 0, releaseRuns = 0, releaseBusy = 0;
};

class ReleaseBesideMailer : public ::testing::Test {
 protected:
  void SetUp() override {
    sb.WriteSettings({"2:200/1", sb.Path("out"), sb.Path("toss.log"), ".HID", "true"});
    std::string cfg, nodes;
    for (const Group& g : Groups()) {
      cfg += "GROUP " + g.pattern + "\n";
      for (const System& s : g.systems) {
        cfg += s.address + " .HLO\n";
        systems.push_back(s);
        nodes += s.base + " .hlo\n";
      }
      cfg += "END\n";
    }
    sb.Write("VARDMOL.CFG", cfg);
    nodesList = nodes;
  }

  // A fresh outbound in which every system has mail on hold, and fresh
  // journals; the seeded lines count as written.
  void FreshRound(int round) {
    for (const char* dir : {"out", "out.001", "j", "VARDMOL.JNL"}) fs::remove_all(sb.Path(dir));
    sb.Write("j/nodes", nodesList);
    std::string seeded;
    for (std::size_t i = 0; i < systems.size(); ++i) {
      std::string lines;
      for (int k = 0; k < 3; ++k)
        lines += "/files/seed-" + std::to_string(round) + "-" + std::to_string(i) + "-" +
                 std::to_string(k) + ".pkt\n";
      sb.Write(systems[i].base + ".hid", lines);
      seeded += lines;
    }
    sb.Write("j/seed.written", seeded);
    sb.Write("toss.log", "");
    sb.Write("release.log", "");
  }

  // Three slots, each running toss and release runs by turns (the odd one
  // starting with a release run) until the time is up.
  void RunSlots(int round, std::chrono::milliseconds length, Tally& tally) {
    const auto until = std::chrono::steady_clock::now() + length;
    std::atomic<long> tosses = 0, releases = 0;
    long failed = 0;
    std::string firstFailure;
    std::mutex failedLock;
    std::vector<std::thread> slots;
    for (int slot = 0; slot < 3; ++slot) {
      slots.emplace_back([&, slot] {
        std::mt19937 rng(static_cast<unsigned>(round * 7 + slot));
        ChildOptions toss;
        toss.outputPath = "slot" + std::to_string(slot) + ".out";
        for (bool release = slot % 2 == 1; std::chrono::steady_clock::now() < until;
             release = !release) {
          ChildOptions options = toss;
          if (release) {
            const System& remote = systems[rng() % systems.size()];
            options.args = {"release.log", remote.address, "2", "release.flag"};
          }
          const pid_t pid = StartProgram(sb, options);
          const int code = pid > 0 ? WaitProgram(pid).exitCode : -1;
          if (code != 0) {
            std::lock_guard<std::mutex> hold(failedLock);
            if (failed++ == 0)
              firstFailure = (release ? "release" : "toss") + std::string(" run: exit code ") +
                             std::to_string(code) + ", output: " + sb.Read(options.outputPath);
          }
          ++(release ? releases : tosses);
        }
      });
    }
    for (std::thread& t : slots) t.join();
    EXPECT_EQ(failed, 0) << "round " << round << ": runs that failed; the first " << firstFailure;
    tally.tossRuns += tosses;
    tally.releaseRuns += releases;
  }

  std::map<std::string, int> Journal(const std::string& suffix) const {
    std::map<std::string, int> lines;
    for (const auto& e : fs::directory_iterator(sb.Path("j"))) {
      const std::string name = e.path().filename().string();
      if (name.size() < suffix.size() ||
          name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        continue;
      for (const auto& line : LinesOf(e.path())) ++lines[line];
    }
    return lines;
  }

  // Every written line once, in the outbound or sent; nothing else there.
  void Check(int round, Tally& tally) {
    std::map<std::string, int> seen = Journal(".sent");
    int flagsLeft = 0, visibleLeft = 0;
    for (const char* root : {"out", "out.001"}) {
      if (!sb.Exists(root)) continue;
      for (const std::string& rel : sb.Files(root)) {
        const std::string lower = Lower(rel);
        const std::string ext = lower.substr(lower.find_last_of('.') + 1);
        flagsLeft += ext == "bsy";
        visibleLeft += ext == "hlo";
        if (ext == "bsy") continue;
        for (const auto& line : LinesOf(sb.Path(std::string(root) + "/" + rel))) ++seen[line];
      }
    }
    EXPECT_EQ(flagsLeft, 0) << "round " << round << ": busy flags left";
    EXPECT_EQ(visibleLeft, 0) << "round " << round << ": flow files visible after the last toss";
    EXPECT_TRUE(!sb.Exists("VARDMOL.JNL") || fs::is_empty(sb.Path("VARDMOL.JNL")))
        << "round " << round << ": join notes left";

    const std::map<std::string, int> written = Journal(".written");
    int lost = 0, doubled = 0, strange = 0;
    std::string example;
    for (const auto& [line, n] : written) {
      const auto it = seen.find(line);
      const int have = it == seen.end() ? 0 : it->second;
      lost += have == 0;
      doubled += have > 1 ? have - 1 : 0;
      if (have != 1 && example.empty()) example = line + " seen " + std::to_string(have) + " times";
    }
    for (const auto& [line, n] : seen) strange += written.count(line) ? 0 : n;
    EXPECT_EQ(lost + doubled + strange, 0)
        << "round " << round << ": lost " << lost << ", doubled " << doubled << ", other lines "
        << strange << (example.empty() ? "" : "; e.g. " + example);
    tally.lost += lost;
    tally.doubled += doubled;
    tally.strange += strange;
    tally.roundsLost += lost > 0;
    tally.roundsDoubled += doubled > 0;
    tally.releaseBusy +=
        static_cast<long>(Count(sb.Read("release.log"), "\u2558\u2550 Node is online (busy)"));
  }

  Sandbox sb;
  std::vector<System> systems;
  std::string nodesList;
};

TEST_F(ReleaseBesideMailer, EveryLineEndsOnceWhileTheMailerHoldsItsFlags) {
  ASSERT_EQ(systems.size(), 40u);
  const int rounds = Rounds();
  Tally tally;
  const auto started = std::chrono::steady_clock::now();
  for (int round = 0; round < rounds; ++round) {
    FreshRound(round);
    {
      StandInMailer first(sb, "mailer1", static_cast<unsigned>(round) * 2 + 1),
          second(sb, "mailer2", static_cast<unsigned>(round) * 2 + 2);
      RunSlots(round, std::chrono::milliseconds(1000), tally);
      ASSERT_EQ(first.Stop(), 0) << "round " << round << ": the first stand-in failed";
      ASSERT_EQ(second.Stop(), 0) << "round " << round << ": the second stand-in failed";
    }
    ASSERT_EQ(sb.Run({}).exitCode, 0) << "round " << round << ": the last toss run";
    Check(round, tally);
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf(
      "release beside a mailer: %d rounds in %.0f s, %ld toss and %ld release runs (%ld times a "
      "release run found a system busy); lost %d lines in %d rounds, doubled %d in %d rounds, "
      "other lines %d\n",
      rounds, seconds, tally.tossRuns, tally.releaseRuns, tally.releaseBusy, tally.lost,
      tally.roundsLost, tally.doubled, tally.roundsDoubled, tally.strange);
  for (const char* name : {"mailer1", "mailer2"})
    for (const auto& line : LinesOf(sb.Path(std::string("j/") + name + ".summary")))
      std::printf("  last round's %s: %s\n", name, line.c_str());
}

}  // namespace
}  // namespace vardmol::e2e
