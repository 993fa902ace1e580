// The kill sweep: each case's run is killed with SIGKILL right before one of
// its system calls, for every call of the run, on a fresh outbound each
// time. strace kills it there (-e inject=NAME:signal=KILL:when=K: the K-th
// call of that name is the N-th call of the run), which keeps the program
// as it is. strace counts when= per process and per call name, so it
// follows the program alone (no -f), or a kill point would kill the
// processor at its own K-th call; a killed run's processor comes to this
// process (a subreaper), which waits for it. After each kill follow
// --recover, a release run for a remote in no group, one for a remote of
// another group and a toss run, and after each what must hold then is
// checked (sweep_cases.h): held mail hidden, every line once, no flag,
// note, record or temporary file of ours left. In one case --recover starts
// while the killed run's processor still runs.
//
// VARDMOL_SWEEP=full kills before every call; by default (CI) before every
// call that changes a file of the sandbox or starts a process, about 25
// more spread over the run, and the first and last 10. Skipped without
// strace.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/sandbox.h"
#include "tests/support/scratch_dir.h"
#include "tests/sweep_cases.h"

namespace vardmol::e2e::sweep {
namespace {

bool FullSweep() {
  const char* mode = std::getenv("VARDMOL_SWEEP");
  return mode && std::string(mode) == "full";
}

// One system call of the program's run, as strace names and counts it.
struct KillPoint {
  long number = 0;  // 1-based among the program's calls
  std::string name;
  long nth = 0;  // the nth call of that name
  std::string text;
  bool changes = false;  // changes a file of the sandbox or starts a process
};

bool StraceWorks(std::string& why) {
  Sandbox probe;
  RunResult r = probe.RunUnder({"strace", "-qq", "-o", "/dev/null"}, {"--version"}, NoLeakCheck());
  if (r.exitCode == 127) {
    why = "strace is not installed (apt-get install strace)";
    return false;
  }
  if (r.exitCode != 0) {
    why = "strace cannot trace here: " + Short(r.err);
    return false;
  }
  return true;
}

// The program's calls in a trace of strace -f -y: the lines of the first
// process (the program; its processor's are left out), a call cut in two by
// another process's line counted once.
std::vector<KillPoint> ProgramCalls(const std::string& trace, const std::string& sandboxDir) {
  static const std::set<std::string> kChanging = {
      "write",     "pwrite64",  "writev",    "rename",  "renameat",  "renameat2", "link",
      "linkat",    "unlink",    "unlinkat",  "mkdir",   "mkdirat",   "rmdir",     "fsync",
      "fdatasync", "ftruncate", "fallocate", "symlink", "symlinkat", "fchmod",    "fchmodat"};
  static const std::set<std::string> kProcess = {
      "clone", "clone3", "fork", "vfork", "kill", "pidfd_open", "pidfd_send_signal"};
  std::vector<KillPoint> points;
  std::map<std::string, long> seen;
  std::istringstream in(trace);
  std::string first;
  for (std::string line; std::getline(in, line);) {
    const std::size_t gap = line.find(' ');
    if (gap == std::string::npos) continue;
    const std::string pid = line.substr(0, gap);
    if (first.empty()) first = pid;
    if (pid != first) continue;
    std::string rest = line.substr(line.find_first_not_of(' ', gap));
    if (rest.rfind("<...", 0) == 0 || rest.rfind("---", 0) == 0 || rest.rfind("+++", 0) == 0)
      continue;
    const std::size_t paren = rest.find('(');
    if (paren == std::string::npos) continue;
    KillPoint p;
    p.name = rest.substr(0, paren);
    p.nth = ++seen[p.name];
    p.number = static_cast<long>(points.size()) + 1;
    p.text = rest;
    const bool inSandbox = rest.find(sandboxDir + "/") != std::string::npos &&
                           rest.find(sandboxDir + "/logs/") == std::string::npos;
    const bool opensToWrite = p.name == "openat" && (rest.find("O_WRONLY") != std::string::npos ||
                                                     rest.find("O_RDWR") != std::string::npos ||
                                                     rest.find("O_CREAT") != std::string::npos);
    p.changes = kProcess.count(p.name) || (inSandbox && (kChanging.count(p.name) || opensToWrite ||
                                                         p.name == "fcntl" || p.name == "flock"));
    points.push_back(p);
  }
  return points;
}

// Every point in the full sweep; else the calls that change something or
// start a process, about 25 more spread over the run, and the first and
// last 10.
std::vector<const KillPoint*> Chosen(const std::vector<KillPoint>& all) {
  std::vector<const KillPoint*> chosen;
  const long n = static_cast<long>(all.size());
  const long every = std::max(10L, n / 25);
  for (const KillPoint& p : all)
    if (FullSweep() || p.changes || p.number % every == 0 || p.number <= 10 || p.number > n - 10)
      chosen.push_back(&p);
  return chosen;
}

// The processor of a killed run goes on as an orphan, which comes to this
// process: the next run starts once it has ended.
void WaitForOrphans() {
  while (waitpid(-1, nullptr, 0) > 0) {
  }
}

std::string Released(const SweepCase& c) {
  return c.runReleases ? std::string(1, c.runReleases) : std::string();
}

class KillSweep : public ::testing::TestWithParam<SweepCase> {};

TEST_P(KillSweep, EveryKillPointIsPutRightByTheRunsThatFollow) {
  std::string why;
  if (!StraceWorks(why)) GTEST_SKIP() << why;
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const SweepCase& c = GetParam();
  Sandbox sb;
  ASSERT_TRUE(sb.ready());
  test::ScratchDir scratch("vardmol-kill-sweep");
  const std::vector<std::string>& env = NoLeakCheck();

  WriteCase(sb, c);
  const RunResult whole =
      sb.RunUnder({"strace", "-f", "-qq", "-y", "-o", scratch.Path("trace")}, c.runWords, env);
  WaitForOrphans();
  ASSERT_EQ(whole.exitCode, 0) << whole.err;
  std::ifstream traceFile(scratch.Path("trace"));
  std::stringstream trace;
  trace << traceFile.rdbuf();
  const std::vector<KillPoint> calls = ProgramCalls(trace.str(), sb.dir());
  ASSERT_GT(calls.size(), 50u) << trace.str().substr(0, 2000);
  const std::vector<const KillPoint*> points = Chosen(calls);

  const auto start = std::chrono::steady_clock::now();
  int killed = 0;
  BreakReport report;
  for (const KillPoint* p : points) {
    WriteCase(sb, c);
    // Its output goes nowhere: a processor that outlives it must not hold
    // the pipes that Run reads to their end.
    const RunResult r = sb.RunUnder(
        {"sh", "-c", "exec \"$@\" > /dev/null 2>&1", "sh", "strace", "-qq", "-o", "/dev/null", "-e",
         "inject=" + p->name + ":signal=KILL:when=" + std::to_string(p->nth)},
        c.runWords, env);
    // A slow processor may still run when --recover starts; what it writes
    // then is looked at once it has ended.
    if (!c.slowProcessor) WaitForOrphans();
    killed += r.exitCode == 128 + SIGKILL;
    if (!c.sessionFlag.empty()) std::remove(sb.Path(c.sessionFlag).c_str());
    std::string released = Released(c);
    std::vector<std::pair<std::string, std::vector<Fault>>> faults;
    for (const FollowUp& step : KillFollowUps()) {
      const RunResult after = sb.Run(step.words);
      WaitForOrphans();
      if (step.releases) released += step.releases;
      faults.emplace_back(step.name, Check(sb, c, step, after, step.last ? "" : released));
    }
    report.Add(p->number, p->text, faults);
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("kill sweep %s: %zu calls, %zu kill points (%s), %d killed, %d broken (%.1f s)\n",
              c.name.c_str(), calls.size(), points.size(), FullSweep() ? "full" : "short", killed,
              report.broken(), seconds);
  report.Print();
  EXPECT_EQ(report.broken(), 0);
  // Some points may not come again (a poll loop's calls vary), but most must.
  EXPECT_GT(killed, static_cast<int>(points.size()) * 9 / 10);
}

INSTANTIATE_TEST_SUITE_P(Cases, KillSweep, ::testing::ValuesIn(KillCases()),
                         [](const ::testing::TestParamInfo<SweepCase>& info) {
                           return info.param.name;
                         });

}  // namespace
}  // namespace vardmol::e2e::sweep
