// What a long run uses: a control file of 100,000 lines keeps the program's
// peak memory small, and at its very end (stopped by ptrace on its way out,
// before the kernel closes anything) it holds no descriptor beyond the
// standard three, its signal self-pipe and, in release mode, the file named
// by word 4.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/sandbox.h"

namespace vardmol::e2e {
namespace {

constexpr int kGroups = 10000;  // ten lines each
// Not checked under the sanitizers, whose shadow memory counts in the peak.
[[maybe_unused]] constexpr long kPeakLimitKiB = 8 * 1024;

// 100,000 control lines: groups of eight systems, every tenth system with a
// hidden flow file.
void LongControlFile(const Sandbox& sb) {
  std::string cfg;
  cfg.reserve(kGroups * 140);
  char name[40];
  int system = 0;
  for (int g = 0; g < kGroups; ++g) {
    cfg += "GROUP 2:300/*   ; one of many\n";
    for (int k = 0; k < 8; ++k) {
      ++system;
      const int net = 300 + system / 60000, node = system % 60000;
      cfg += "2:" + std::to_string(net) + "/" + std::to_string(node) + " .HLO\n";
      if (system % 10 == 0) {
        std::snprintf(name, sizeof name, "out/%04x%04x.HID", net, node);
        sb.Write(name, "/files/x.pkt\n");
      }
    }
    cfg += "END\n";
  }
  sb.Write("VARDMOL.CFG", cfg);
}

struct TracedEnd {
  ChildEnd end;
  bool sawExit = false;
  std::map<int, std::string> fds;  // descriptor -> what it names
};

std::map<int, std::string> OpenDescriptors(pid_t pid) {
  std::map<int, std::string> fds;
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  if (DIR* d = opendir(dir.c_str())) {
    while (const dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      char target[4096];
      ssize_t n = readlink((dir + "/" + e->d_name).c_str(), target, sizeof target - 1);
      fds[std::stoi(e->d_name)] = n > 0 ? std::string(target, static_cast<std::size_t>(n)) : "?";
    }
    closedir(d);
  }
  return fds;
}

// Runs the program under ptrace and lists its descriptors at the exit stop.
// exitCode kPrepareFailed when tracing is not allowed here.
TracedEnd RunTraced(const Sandbox& sb, const std::vector<std::string>& args) {
  ChildOptions options;
  options.args = args;
  options.prepare = [] { return ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) == 0; };
  TracedEnd traced;
  pid_t pid = StartProgram(sb, options);
  bool optionsSet = false;
  for (;;) {
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) < 0) continue;
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      traced.end.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      traced.end.usage = usage;
      return traced;
    }
    int forward = 0;
    if (!optionsSet) {
      // The stop after exec: from here on, stop once more on the way out.
      ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL);
      optionsSet = true;
    } else if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
      traced.sawExit = true;
      traced.fds = OpenDescriptors(pid);
    } else {
      forward = WSTOPSIG(status);
    }
    ptrace(PTRACE_CONT, pid, nullptr, forward);
  }
}

TEST(Resources, LongControlFileSmallPeakAndNoDescriptorLeft) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string wordFour;  // the one file that stays open, below the sandbox
  };
  const Case cases[] = {
      {"toss", {}, ""},
      {"release", {"release.log", "2:300/5", "2", "release.hold"}, "release.hold"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    sb.WriteSettings({"2:200/1", sb.Path("out"), sb.Path("toss.log"), ".HID", ""});
    LongControlFile(sb);
    TracedEnd traced = RunTraced(sb, c.args);
    if (traced.end.exitCode == kPrepareFailed) GTEST_SKIP() << "ptrace is not allowed here";
    ASSERT_EQ(traced.end.exitCode, 0) << sb.Read("child.out").substr(0, 2000);
    ASSERT_TRUE(traced.sawExit);
    const std::string log = sb.Read(c.wordFour.empty() ? "toss.log" : "release.log");
    EXPECT_NE(log.find("End Vardmol"), std::string::npos);

    std::map<int, std::string> expected = {
        {0, "/dev/null"}, {1, sb.Path("child.out")}, {2, sb.Path("child.out")}};
    std::map<int, std::string> extra = traced.fds;
    for (const auto& [fd, target] : expected) {
      EXPECT_EQ(extra[fd], target) << "descriptor " << fd;
      extra.erase(fd);
    }
    // Both ends of one pipe are the signal self-pipe, made at start and
    // kept for the whole process; any other descriptor is a leak.
    std::vector<std::string> left, pipes;
    for (const auto& [fd, target] : extra)
      (target.rfind("pipe:", 0) == 0 ? pipes : left).push_back(target);
    EXPECT_TRUE(pipes.empty() || (pipes.size() == 2 && pipes[0] == pipes[1]))
        << ::testing::PrintToString(pipes);
    // The instance directory, its lock file and its journal are held to
    // the end (a lock lives as long as its descriptor), the outbound (the
    // names in it are reached from it), and a release run's release file.
    std::vector<std::string> heldOpen = {sb.dir(), sb.Path("VARDMOL.JNL"), sb.Path("VARDMOL.LCK"),
                                         sb.Path("out")};
    if (!c.wordFour.empty()) heldOpen.push_back(sb.Path(c.wordFour));
    std::sort(left.begin(), left.end());
    std::sort(heldOpen.begin(), heldOpen.end());
    EXPECT_EQ(left, heldOpen) << "left open";

#if defined(VARDMOL_SANITIZED) || defined(__SANITIZE_ADDRESS__)
    std::printf("peak memory %ld KiB (sanitizers: not checked)\n", traced.end.usage.ru_maxrss);
#else
    std::printf("%s run of 100,000 lines: peak memory %ld KiB\n", c.name,
                traced.end.usage.ru_maxrss);
    EXPECT_LE(traced.end.usage.ru_maxrss, kPeakLimitKiB);
#endif
  }
}

}  // namespace
}  // namespace vardmol::e2e
