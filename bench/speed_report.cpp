// One report of the program's speed against the floor, in one invocation:
//
//   speed_report [--nodes N[,N...]] [--rounds K] [--starts S] [--no-strace] [--no-hook]
//                [--program PATH] [DIR]
//
// DIR (default /dev/shm, a tmpfs) gets the scratch outbounds; give a
// directory on ext4 for a disk file system. For each N (default 10000) the
// toss run and `syscall_loop DIR N flag` run alternately K times (default 7)
// on the same outbound, put back after every run; the report gives the
// median and the least time of each, the ratio of the medians, the median
// of the rounds' ratios and the ratio of the least times, the time per AKA
// line and pass and the largest peak RSS of the toss run. Then the system
// calls per AKA line and pass of both (`strace -f -c` at 4,000 and at 2,000
// lines: the difference, per line and halved for the two passes), the
// release run on an outbound of one system against /bin/true (S starts of
// each, alternately, default 400), and what the binkd hook adds to a
// release run (contrib/binkd/hook-timing.pl, when perl is there).
// --program measures another build of the program (default: this build's).
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "outbound_gen.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::string Program = VARDMOL_BENCH_PROGRAM;

struct Outcome {
  double seconds = 0;
  long maxRssKiB = 0;
  bool ok = false;
};

// Runs args in dir, standard output and error on /dev/null, TERM=dumb (a
// headless run), and waits for it. The time is from the spawn to the end of
// the wait, as a shell or a mailer would see it.
Outcome Run(const std::string& dir, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env = {"TERM=dumb", "PATH=/usr/bin:/bin"};
  if (const char* home = std::getenv("HOME")) env.push_back(std::string("HOME=") + home);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  Outcome out;
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) return out;
  int status = 0;
  struct rusage usage {};
  if (wait4(pid, &status, 0, &usage) != pid) return out;
  out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  out.maxRssKiB = usage.ru_maxrss;
  out.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return out;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 != 0 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double Least(const std::vector<double>& v) {
  return v.empty() ? 0 : *std::min_element(v.begin(), v.end());
}

// A scratch directory with one generated outbound, removed at the end.
class Tree {
 public:
  Tree(const std::string& parent, int nodes) {
    layout_.nodes = nodes;
    std::string pattern = parent + "/vardmol-speed-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return;
    dir_ = pattern;
    ok_ = bench::MakeOutbound(dir_, Program, layout_);
  }
  ~Tree() {
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;

  bool ok() const { return ok_; }
  const std::string& dir() const { return dir_; }
  int nodes() const { return layout_.nodes; }
  std::string program() const { return dir_ + "/vardmol"; }
  void Reset() const { bench::ResetOutbound(dir_, layout_); }

 private:
  bench::OutboundSpec layout_;
  std::string dir_;
  bool ok_ = false;
};

std::vector<std::string> TossRun(const Tree& t) {
  return {t.program()};
}

std::vector<std::string> FloorLoop(const Tree& t) {
  return {VARDMOL_BENCH_SYSCALL_LOOP, t.dir(), std::to_string(t.nodes()), "flag"};
}

std::string FileSystemName(const std::string& dir) {
  struct statfs s {};
  if (statfs(dir.c_str(), &s) != 0) return "?";
  switch (static_cast<unsigned long>(s.f_type)) {
    case 0x01021994ul:
      return "tmpfs";
    case 0xEF53ul:
      return "ext2/3/4";
    case 0x58465342ul:
      return "xfs";
    case 0x9123683Eul:
      return "btrfs";
    case 0x794C7630ul:
      return "overlayfs";
    default: {
      char hex[32];
      std::snprintf(hex, sizeof hex, "type 0x%lx", static_cast<unsigned long>(s.f_type));
      return hex;
    }
  }
}

bool OnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string d; std::getline(dirs, d, ':');) {
    if (!d.empty() && access((d + "/" + name).c_str(), X_OK) == 0) return true;
  }
  return false;
}

// The toss run against the floor on one outbound of n systems.
bool TossAgainstFloor(const std::string& parent, int n, int rounds, double& nsPerLine) {
  Tree tree(parent, n);
  if (!tree.ok()) {
    std::printf("  %d systems: cannot build the outbound in %s\n", n, parent.c_str());
    return false;
  }
  std::vector<double> toss, floor, ratios;
  long peak = 0;
  for (int r = 0; r < rounds; ++r) {
    tree.Reset();
    const Outcome a = Run(tree.dir(), TossRun(tree));
    tree.Reset();
    const Outcome b = Run(tree.dir(), FloorLoop(tree));
    if (!a.ok || !b.ok) {
      std::printf("  %d systems: a run failed (toss %s, floor %s)\n", n, a.ok ? "ok" : "failed",
                  b.ok ? "ok" : "failed");
      return false;
    }
    toss.push_back(a.seconds);
    floor.push_back(b.seconds);
    ratios.push_back(a.seconds / b.seconds);
    peak = std::max(peak, a.maxRssKiB);
  }
  tree.Reset();
  const double lines = 2.0 * n;
  nsPerLine = Median(toss) * 1e9 / lines;
  std::printf("  %7d  %9.1f %9.1f  %9.1f %9.1f  %6.2f %6.2f %6.2f  %8.0f %8.0f  %8ld\n", n,
              Median(toss) * 1e3, Least(toss) * 1e3, Median(floor) * 1e3, Least(floor) * 1e3,
              Median(toss) / Median(floor), Median(ratios), Least(toss) / Least(floor), nsPerLine,
              Median(floor) * 1e9 / lines, peak);
  return true;
}

// Calls of one run under `strace -f -c`: the "total" row's calls column.
long CountCalls(const Tree& tree, const std::vector<std::string>& command) {
  const std::string report = tree.dir() + "/strace.txt";
  std::vector<std::string> args = {"/usr/bin/env", "strace", "-f", "-c", "-o", report};
  args.insert(args.end(), command.begin(), command.end());
  tree.Reset();
  const Outcome o = Run(tree.dir(), args);
  tree.Reset();
  std::ifstream in(report);
  long calls = -1;
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string x; words >> x;) w.push_back(x);
    if (w.size() >= 5 && w.back() == "total") calls = std::atol(w[3].c_str());
  }
  std::remove(report.c_str());
  return o.ok ? calls : -1;
}

void CallsPerLine(const std::string& parent) {
  constexpr int kMore = 4000, kLess = 2000;
  Tree more(parent, kMore), less(parent, kLess);
  if (!more.ok() || !less.ok()) {
    std::printf("  cannot build the outbounds\n");
    return;
  }
  struct Row {
    const char* name;
    std::vector<std::string> (*command)(const Tree&);
  };
  for (const Row& row : {Row{"toss run", TossRun}, Row{"syscall_loop flag", FloorLoop}}) {
    const long a = CountCalls(more, row.command(more));
    const long b = CountCalls(less, row.command(less));
    if (a < 0 || b < 0) {
      std::printf("  %-18s strace failed\n", row.name);
      continue;
    }
    std::printf("  %-18s %6.1f   (%ld calls at %d lines, %ld at %d)\n", row.name,
                static_cast<double>(a - b) / (kMore - kLess) / 2, a, kMore, b, kLess);
  }
}

// Release runs on an outbound of one system, its flow file put back hidden
// before each; /bin/true started the same way between them.
void ReleaseStart(const std::string& parent, int starts) {
  Tree tree(parent, 1);
  if (!tree.ok()) {
    std::printf("  cannot build the outbound\n");
    return;
  }
  const std::vector<std::string> release = {tree.program(), tree.dir() + "/release.log",
                                            bench::NodeAddress(1), "2",
                                            tree.dir() + "/release.flag"};
  const std::vector<std::string> plain = {"/bin/true"};
  std::vector<double> runs, trues, ratios;
  for (int i = 0; i < starts + 20; ++i) {
    tree.Reset();
    std::remove((tree.dir() + "/release.log").c_str());
    const Outcome a = Run(tree.dir(), release);
    const Outcome b = Run(tree.dir(), plain);
    if (!a.ok || !b.ok) {
      std::printf("  a start failed (release %s, /bin/true %s)\n", a.ok ? "ok" : "failed",
                  b.ok ? "ok" : "failed");
      return;
    }
    if (i < 20) continue;  // the first ones warm the caches
    runs.push_back(a.seconds);
    trues.push_back(b.seconds);
    ratios.push_back(a.seconds / b.seconds);
  }
  std::printf(
      "  release run %.3f ms (least %.3f), /bin/true %.3f ms (least %.3f): %.2fx the medians, "
      "%.2fx the median of the pairs, %.2fx the least\n",
      Median(runs) * 1e3, Least(runs) * 1e3, Median(trues) * 1e3, Least(trues) * 1e3,
      Median(runs) / Median(trues), Median(ratios), Least(runs) / Least(trues));
}

// What contrib/binkd/hook-timing.pl says the hook adds to a release run.
void HookCost(const std::string& parent) {
  const std::string script = std::string(VARDMOL_BENCH_SOURCE_DIR) + "/contrib/binkd";
  if (!OnPath("perl")) {
    std::printf("  no perl: left out\n");
    return;
  }
  Tree tree(parent, 1);
  if (!tree.ok()) return;
  const std::string out = tree.dir() + "/hook.txt";
  const std::string command = "perl '" + script + "/hook-timing.pl' '" + script +
                              "/vardmol-hook.pl' 300 '" + tree.program() + "' '" + tree.dir() +
                              "' >'" + out + "' 2>&1";
  const Outcome o = Run(tree.dir(), {"/bin/sh", "-c", command});
  std::ifstream in(out);
  for (std::string line; std::getline(in, line);) std::printf("  %s\n", line.c_str());
  if (!o.ok) std::printf("  hook-timing.pl failed\n");
}

std::vector<int> NodeCounts(const std::string& list) {
  std::vector<int> counts;
  std::stringstream in(list);
  for (std::string item; std::getline(in, item, ',');) {
    const int n = std::atoi(item.c_str());
    if (n > 0) counts.push_back(n);
  }
  return counts;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> nodes = {10000};
  int rounds = 7, starts = 400;
  bool strace = true, hook = true;
  std::string dir = "/dev/shm";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--nodes" && i + 1 < argc) {
      nodes = NodeCounts(argv[++i]);
    } else if (a == "--rounds" && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--starts" && i + 1 < argc) {
      starts = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--program" && i + 1 < argc) {
      Program = argv[++i];
    } else if (a == "--no-strace") {
      strace = false;
    } else if (a == "--no-hook") {
      hook = false;
    } else if (!a.empty() && a[0] != '-') {
      dir = a;
    } else {
      std::fprintf(stderr,
                   "usage: speed_report [--nodes N[,N...]] [--rounds K] [--starts S] "
                   "[--no-strace] [--no-hook] [--program PATH] [DIR]\n");
      return 2;
    }
  }
  if (nodes.empty()) nodes = {10000};
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::printf("outbounds in %s (%s); program %s\n", dir.c_str(), FileSystemName(dir).c_str(),
              Program.c_str());
  std::printf("toss run against syscall_loop flag, %d rounds, alternately (times in ms):\n",
              rounds);
  // Ratios: of the medians, the median of the rounds' ratios, of the least.
  std::printf("  %7s  %9s %9s  %9s %9s  %6s %6s %6s  %8s %8s  %8s\n", "systems", "toss med",
              "toss min", "floor med", "floor min", "ratio", "pairs", "least", "ns/line", "floor",
              "peak KiB");
  double first = 0;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    double ns = 0;
    if (TossAgainstFloor(dir, nodes[i], rounds, ns) && i == 0) first = ns;
    if (i > 0 && first > 0 && ns > 0)
      std::printf("  time per line at %d against %d: %.2fx\n", nodes[i], nodes[0], ns / first);
  }
  if (strace && OnPath("strace")) {
    std::printf("system calls per AKA line and pass (strace -f -c, 4000 - 2000 lines, halved):\n");
    CallsPerLine(dir);
  } else if (strace) {
    std::printf("system calls: no strace, left out\n");
  }
  std::printf("release run on an outbound of one system, %d starts each, alternately:\n", starts);
  ReleaseStart(dir, starts);
  if (hook) {
    std::printf("binkd hook, 300 release runs directly and through vardmol_release:\n");
    HookCost(dir);
  }
  return 0;
}
