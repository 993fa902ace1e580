// Whole toss runs of the real program on generated outbounds, beside the same
// work done by a minimal system-call loop and by a shell loop with `mv -n`.
// Counters: nodes, peak resident memory of the child (KiB).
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
  // After a toss run the hidden names are as the program builds them; put
  // the mailer's lower-case names back and drop the log.
  void Reset() const {
    fs::remove(dir_ + "/bench.log");
    fs::remove(dir_ + "/loop.log");
    if (!layout_.lowerCase) return;
    for (int n = 1; n <= layout_.nodes; ++n)
      std::rename(bench::HiddenName(dir_, n, false).c_str(),
                  bench::HiddenName(dir_, n, true).c_str());
  }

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

void Run(benchmark::State& state, bool lowerCase,
         std::vector<std::string> (*command)(const Tree&, int)) {
  const int nodes = static_cast<int>(state.range(0));
  Tree tree({nodes, lowerCase});
  if (!tree.ok()) {
    state.SkipWithError("cannot build the outbound");
    return;
  }
  long peak = 0;
  for (auto _ : state) {
    tree.Reset();
    Report(state, RunIn(tree.dir(), command(tree, nodes)), peak);
  }
  state.counters["nodes"] = nodes;
  state.counters["peak_rss_KiB"] = static_cast<double>(peak);
}

std::vector<std::string> TossRun(const Tree& tree, int) {
  return {tree.dir() + "/vardmol"};
}

std::vector<std::string> SyscallLoop(const Tree& tree, int nodes) {
  return {VARDMOL_BENCH_SYSCALL_LOOP, tree.dir(), std::to_string(nodes)};
}

std::vector<std::string> SyscallLoopWithFlag(const Tree& tree, int nodes) {
  return {VARDMOL_BENCH_SYSCALL_LOOP, tree.dir(), std::to_string(nodes), "flag"};
}

std::vector<std::string> ShellLoop(const Tree& tree, int nodes) {
  std::string script =
      "cd \"$1\"; for pass in 1 2; do "
      "if [ $pass = 1 ]; then a=HID; b=HLO; else a=HLO; b=HID; fi; "
      "n=1; while [ $n -le $2 ]; do "
      "f=out/$(printf %08x $((200*65536+n))); "
      "[ -e $f.bsy ] || mv -n $f.$a $f.$b; "
      "echo \"& Changed $f.$a\" >> loop.log; n=$((n+1)); done; done";
  return {"/bin/sh", "-c", script, "sh", tree.dir(), std::to_string(nodes)};
}

// The same loop taking the busy flag around each mv as the program does
// (noclobber makes the redirection an O_EXCL create).
std::vector<std::string> ShellLoopWithFlag(const Tree& tree, int nodes) {
  std::string script =
      "cd \"$1\"; set -C; for pass in 1 2; do "
      "if [ $pass = 1 ]; then a=HID; b=HLO; else a=HLO; b=HID; fi; "
      "n=1; while [ $n -le $2 ]; do "
      "f=out/$(printf %08x $((200*65536+n))); "
      "echo \"% Processing AKA $n\" >> loop.log; "
      "if [ ! -e $f.bsy ] && [ -e $f.$a ] && : > $f.bsy; then "
      "mv -n $f.$a $f.$b; rm -f $f.bsy; "
      "echo \"& Changed $f.$a\" >> loop.log; fi; n=$((n+1)); done; done";
  return {"/bin/sh", "-c", script, "sh", tree.dir(), std::to_string(nodes)};
}

void BM_TossRun(benchmark::State& s) {
  Run(s, false, TossRun);
}
void BM_TossRunLowerCase(benchmark::State& s) {
  Run(s, true, TossRun);
}
void BM_SyscallLoop(benchmark::State& s) {
  Run(s, false, SyscallLoop);
}
void BM_SyscallLoopWithFlag(benchmark::State& s) {
  Run(s, false, SyscallLoopWithFlag);
}
void BM_ShellMvLoop(benchmark::State& s) {
  Run(s, false, ShellLoop);
}
void BM_ShellMvLoopWithFlag(benchmark::State& s) {
  Run(s, false, ShellLoopWithFlag);
}

BENCHMARK(BM_TossRun)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(30000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK(BM_TossRunLowerCase)
    ->Arg(30000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK(BM_SyscallLoop)
    ->Arg(1000)
    ->Arg(10000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK(BM_SyscallLoopWithFlag)
    ->Arg(1000)
    ->Arg(10000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK(BM_ShellMvLoop)->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK(BM_ShellMvLoopWithFlag)
    ->Arg(1000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

BENCHMARK_MAIN();
