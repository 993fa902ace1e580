// Whole runs of the real program on generated outbounds (toss runs of up to
// 100,000 systems, flow files in every letter case among many other files,
// release mode over many groups), beside the same work done by a minimal
// system-call loop (the floor) and by a shell loop with `mv -n`.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "outbound_gen.h"

namespace {

namespace fs = std::filesystem;

struct Child {
  double seconds = 0;
  long maxRssKiB = 0;
  int status = -1;
};

// Runs argv in dir with stdout and stderr on /dev/null and TERM=dumb.
Child RunIn(const std::string& dir, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 1);
    dup2(devnull, 2);
    if (chdir(dir.c_str()) != 0) _exit(127);
    setenv("TERM", "dumb", 1);
    unsetenv("COMSPEC");
    execv(argv[0], argv.data());
    _exit(127);
  }
  Child c;
  struct rusage ru {};
  wait4(pid, &c.status, 0, &ru);
  c.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  c.maxRssKiB = ru.ru_maxrss;
  return c;
}

// A scratch directory with a generated outbound, removed at the end.
class Tree {
 public:
  explicit Tree(const bench::OutboundSpec& layout) : layout_(layout) {
    std::string tmpl = (fs::temp_directory_path() / "vardmol-bench-XXXXXX").string();
    dir_ = mkdtemp(tmpl.data());
    ok_ = bench::MakeOutbound(dir_, VARDMOL_BENCH_PROGRAM, layout);
  }
  ~Tree() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  bool ok() const { return ok_; }
  const std::string& dir() const { return dir_; }
  int nodes() const { return layout_.nodes; }
  void Reset() const { bench::ResetOutbound(dir_, layout_); }

 private:
  bench::OutboundSpec layout_;
  std::string dir_;
  bool ok_ = false;
};

void Report(benchmark::State& state, const Child& c, long& peak) {
  state.SetIterationTime(c.seconds);
  if (c.maxRssKiB > peak) peak = c.maxRssKiB;
  if (c.status != 0) state.SkipWithError("child failed");
}

using Command = std::vector<std::string> (*)(const Tree&);

// Counters: nodes, peak RSS of the child, and the time per AKA line and
// pass (a toss run reads every line twice, a release run once).
void Run(benchmark::State& state, bench::OutboundSpec layout, Command command, int passes = 2) {
  layout.nodes = static_cast<int>(state.range(0));
  Tree tree(layout);
  if (!tree.ok()) {
    state.SkipWithError("cannot build the outbound");
    return;
  }
  long peak = 0;
  double total = 0;
  for (auto _ : state) {
    tree.Reset();
    Child c = RunIn(tree.dir(), command(tree));
    total += c.seconds;
    Report(state, c, peak);
  }
  state.counters["nodes"] = layout.nodes;
  state.counters["peak_rss_KiB"] = static_cast<double>(peak);
  state.counters["ns_per_line"] =
      total * 1e9 / static_cast<double>(state.iterations()) / (passes * layout.nodes);
}

std::vector<std::string> TossRun(const Tree& tree) {
  return {tree.dir() + "/vardmol"};
}

// Release mode for the system in the middle of the control file.
std::vector<std::string> ReleaseRun(const Tree& tree) {
  return {tree.dir() + "/vardmol", tree.dir() + "/bench.log", bench::NodeAddress(tree.nodes() / 2),
          "2", tree.dir() + "/release.flag"};
}

// The sysop's tools over the same control file: they read it once and
// rename nothing (ns_per_line is per AKA line).
std::vector<std::string> StatusTool(const Tree& tree) {
  return {tree.dir() + "/vardmol", "--status"};
}
std::vector<std::string> CheckTool(const Tree& tree) {
  return {tree.dir() + "/vardmol", "--check"};
}

std::vector<std::string> SyscallLoop(const Tree& tree) {
  return {VARDMOL_BENCH_SYSCALL_LOOP, tree.dir(), std::to_string(tree.nodes())};
}

std::vector<std::string> SyscallLoopWithFlag(const Tree& tree) {
  return {VARDMOL_BENCH_SYSCALL_LOOP, tree.dir(), std::to_string(tree.nodes()), "flag"};
}

std::vector<std::string> SyscallLoopRelease(const Tree& tree) {
  return {VARDMOL_BENCH_SYSCALL_LOOP, tree.dir(), std::to_string(tree.nodes()), "release",
          std::to_string(tree.nodes() / 2)};
}

std::vector<std::string> ShellLoop(const Tree& tree) {
  std::string script =
      "cd \"$1\"; for pass in 1 2; do "
      "if [ $pass = 1 ]; then a=HID; b=HLO; else a=HLO; b=HID; fi; "
      "n=1; while [ $n -le $2 ]; do "
      "f=out/$(printf %08x $((200*65536+n))); "
      "[ -e $f.bsy ] || mv -n $f.$a $f.$b; "
      "echo \"& Changed $f.$a\" >> loop.log; n=$((n+1)); done; done";
  return {"/bin/sh", "-c", script, "sh", tree.dir(), std::to_string(tree.nodes())};
}

// The same loop taking the busy flag around each mv as the program does
// (noclobber makes the redirection an O_EXCL create).
std::vector<std::string> ShellLoopWithFlag(const Tree& tree) {
  std::string script =
      "cd \"$1\"; set -C; for pass in 1 2; do "
      "if [ $pass = 1 ]; then a=HID; b=HLO; else a=HLO; b=HID; fi; "
      "n=1; while [ $n -le $2 ]; do "
      "f=out/$(printf %08x $((200*65536+n))); "
      "echo \"% Processing AKA $n\" >> loop.log; "
      "if [ ! -e $f.bsy ] && [ -e $f.$a ] && : > $f.bsy; then "
      "mv -n $f.$a $f.$b; rm -f $f.bsy; "
      "echo \"& Changed $f.$a\" >> loop.log; fi; n=$((n+1)); done; done";
  return {"/bin/sh", "-c", script, "sh", tree.dir(), std::to_string(tree.nodes())};
}

using bench::NameCase;

// 1,000 flow files among 30,000 files of other systems.
constexpr int kOtherFiles = 30000;

void BM_TossRun(benchmark::State& s) {
  Run(s, {}, TossRun);
}
void BM_TossRunLowerCase(benchmark::State& s) {
  Run(s, {.names = NameCase::kLower}, TossRun);
}
void BM_TossRunAmongOthers(benchmark::State& s) {
  Run(s, {.otherFiles = kOtherFiles}, TossRun);
}
void BM_TossRunMixedCaseAmongOthers(benchmark::State& s) {
  Run(s, {.names = NameCase::kMixed, .otherFiles = kOtherFiles}, TossRun);
}
void BM_ReleaseRunOneGroupMatches(benchmark::State& s) {
  Run(s, {.groupSize = 1}, ReleaseRun, 1);
}
void BM_StatusTool(benchmark::State& s) {
  Run(s, {}, StatusTool, 1);
}
void BM_CheckTool(benchmark::State& s) {
  Run(s, {}, CheckTool, 1);
}
void BM_SyscallLoop(benchmark::State& s) {
  Run(s, {}, SyscallLoop);
}
void BM_SyscallLoopWithFlag(benchmark::State& s) {
  Run(s, {}, SyscallLoopWithFlag);
}
void BM_SyscallLoopRelease(benchmark::State& s) {
  Run(s, {.groupSize = 1}, SyscallLoopRelease, 1);
}
void BM_ShellMvLoop(benchmark::State& s) {
  Run(s, {}, ShellLoop);
}
void BM_ShellMvLoopWithFlag(benchmark::State& s) {
  Run(s, {}, ShellLoopWithFlag);
}

void Timed(benchmark::internal::Benchmark* b, int iterations) {
  b->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(iterations);
}

BENCHMARK(BM_TossRun)->Arg(1000)->Arg(10000)->Arg(30000)->Apply([](auto* b) { Timed(b, 5); });
BENCHMARK(BM_TossRun)->Arg(100000)->Apply([](auto* b) { Timed(b, 2); });
BENCHMARK(BM_TossRunLowerCase)->Arg(30000)->Apply([](auto* b) { Timed(b, 5); });
BENCHMARK(BM_TossRunAmongOthers)->Arg(1000)->Apply([](auto* b) { Timed(b, 5); });
BENCHMARK(BM_TossRunMixedCaseAmongOthers)->Arg(1000)->Apply([](auto* b) { Timed(b, 3); });
BENCHMARK(BM_ReleaseRunOneGroupMatches)->Arg(10000)->Apply([](auto* b) { Timed(b, 5); });
BENCHMARK(BM_StatusTool)->Arg(100000)->Apply([](auto* b) { Timed(b, 2); });
BENCHMARK(BM_CheckTool)->Arg(100000)->Apply([](auto* b) { Timed(b, 2); });
BENCHMARK(BM_SyscallLoop)->Arg(1000)->Arg(10000)->Apply([](auto* b) { Timed(b, 5); });
BENCHMARK(BM_SyscallLoopWithFlag)->Arg(1000)->Arg(10000)->Apply([](auto* b) { Timed(b, 5); });
BENCHMARK(BM_SyscallLoopWithFlag)->Arg(100000)->Apply([](auto* b) { Timed(b, 2); });
BENCHMARK(BM_SyscallLoopRelease)->Arg(10000)->Apply([](auto* b) { Timed(b, 5); });
BENCHMARK(BM_ShellMvLoop)->Arg(1000)->Apply([](auto* b) { Timed(b, 1); });
BENCHMARK(BM_ShellMvLoopWithFlag)->Arg(1000)->Apply([](auto* b) { Timed(b, 1); });

}  // namespace

BENCHMARK_MAIN();
