// A stand-in for a BSO mailer and a TIC processor, to run beside the real
// program on a test outbound. It works on real files only, as the Linux
// tools do: lower-case names, flow files found in any case, busy flags made
// with O_CREAT|O_EXCL and holding the creator's pid.
//
//   mailer_sim mailer OUTROOT JOURNALDIR NAME SEED
//     Until SIGTERM or SIGINT: takes the busy flag of a random system, looks
//     at the system's outbound names twice while holding it, then appends a
//     line to its flow file or "sends" it (moves it away, records its lines
//     as sent, deletes it), and drops the flag.
//   mailer_sim session OUTROOT JOURNALDIR NAME SEED
//     Until SIGTERM or SIGINT: takes the busy flag of a random system (its
//     pid inside, or, one time in four, empty, as husky and CrashMail make
//     theirs), then appends a line to its visible flow file (made if
//     missing) or sends it in place, as a session does: reads it, takes a
//     while over the transfer, records its lines as sent and deletes it;
//     then drops the flag.
//   mailer_sim tic OUTROOT JOURNALDIR COUNT SEED
//     Appends COUNT lines to random systems' flow files, each under the
//     system's busy flag, and ends.
//   mailer_sim husky OUTROOT JOURNALDIR COUNT SEED
//     As tic, but the way the husky tools do it: the flow file is opened
//     under the lower-case name it builds with fopen "a+", whatever other
//     case of that name exists.
//
// The systems are read from JOURNALDIR/nodes, one "BASE EXT" a line: the
// base path below OUTROOT in lower case and the flavour extension with its
// dot, e.g. "out/00c80011.pnt/00000003 .flo".
//
// Journal files in JOURNALDIR, one record a line, each written with one
// write() on an O_APPEND descriptor:
//   NAME.written  every flow file line that was written
//   NAME.sent     every line of a flow file that was sent
//   NAME.holds    "changed NODE TAKE_NS SEEN_NS BEFORE AFTER" for a flag hold
//                 during which the system's names changed (monotonic clock)
//   NAME.created  "NODE NS" before the mailer makes a flow file (monotonic clock)
//   NAME.summary  counters, written at the end
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "tests/support/clock_text.h"

namespace {

volatile sig_atomic_t StopAsked = 0;

void NoteStop(int) {
  StopAsked = 1;
}

struct Node {
  std::string dir;   // directory holding the system's files, with its '/'
  std::string base;  // base name (no directory), lower case
  std::string ext;   // flavour extension with its dot, lower case
};

struct Counters {
  long holds = 0;
  long changed = 0;
  long busy = 0;  // flag already taken by someone else
  long appends = 0;
  long sends = 0;
  long sentLines = 0;
};

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

using vardmol::test::Lower;
using vardmol::test::NowNs;

bool WriteAll(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

class Journal {
 public:
  Journal(const std::string& path)
      : fd_(open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644)) {}
  bool ok() const { return fd_.get() >= 0; }
  void Put(const std::string& record) { WriteAll(fd_.get(), record + "\n"); }

 private:
  Fd fd_;
};

void MakeDirs(const std::string& dir) {
  for (std::size_t i = 1; i <= dir.size(); ++i) {
    if (i == dir.size() || dir[i] == '/') mkdir(dir.substr(0, i).c_str(), 0755);
  }
}

std::vector<Node> ReadNodes(const std::string& outRoot, const std::string& journalDir) {
  std::vector<Node> nodes;
  std::ifstream in(journalDir + "/nodes");
  std::string base, ext;
  while (in >> base >> ext) {
    std::string full = outRoot + "/" + base;
    std::size_t slash = full.rfind('/');
    nodes.push_back({full.substr(0, slash + 1), Lower(full.substr(slash + 1)), Lower(ext)});
  }
  return nodes;
}

// Names in the node's directory that belong to the system (base name and a
// dot, in any case), without its busy and call flags; sorted, comma-joined.
std::string Snapshot(const Node& node) {
  std::vector<std::string> names;
  if (DIR* d = opendir(node.dir.c_str())) {
    const std::string prefix = node.base + ".";
    while (const dirent* e = readdir(d)) {
      std::string lower = Lower(e->d_name);
      if (lower.compare(0, prefix.size(), prefix) != 0) continue;
      if (lower == prefix + "bsy" || lower == prefix + "csy") continue;
      names.emplace_back(e->d_name);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : ",") + n;
  return out.empty() ? "-" : out;
}

// The visible flow file of the node in any case, or empty.
std::string FindFlowFile(const Node& node) {
  std::string found;
  if (DIR* d = opendir(node.dir.c_str())) {
    const std::string want = node.base + node.ext;
    while (const dirent* e = readdir(d)) {
      if (Lower(e->d_name) == want) {
        found = node.dir + e->d_name;
        break;
      }
    }
    closedir(d);
  }
  return found;
}

std::string FlagPath(const Node& node) {
  return node.dir + node.base + ".bsy";
}

// Takes the busy flag, with this process's pid in it or empty; false when
// another process holds it.
bool TakeFlag(const Node& node, bool empty = false) {
  const std::string path = FlagPath(node);
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, empty ? 0600 : 0644);
    if (fd >= 0) {
      Fd owned(fd);
      if (!empty) WriteAll(fd, std::to_string(getpid()) + "\n");
      return true;
    }
    if (errno != ENOENT) return false;
    MakeDirs(node.dir);
  }
  return false;
}

void DropFlag(const Node& node) {
  unlink(FlagPath(node).c_str());
}

// Appends one line to the node's flow file, found in any case or created in
// lower case. The caller holds the busy flag.
bool AppendLine(const Node& node, const std::string& line) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    std::string path = FindFlowFile(node);
    int fd;
    if (!path.empty()) {
      fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    } else {
      MakeDirs(node.dir);
      path = node.dir + node.base + node.ext;
      fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    }
    if (fd < 0) continue;  // renamed or made by someone else meanwhile
    Fd owned(fd);
    return WriteAll(fd, line + "\n");
  }
  return false;
}

// Appends one line to the lower-case flow-file name, made if missing.
bool HuskyAppend(const Node& node, const std::string& line) {
  MakeDirs(node.dir);
  std::FILE* f = std::fopen((node.dir + node.base + node.ext).c_str(), "a+");
  if (!f) return false;
  const bool ok = std::fputs((line + "\n").c_str(), f) >= 0;
  return std::fclose(f) == 0 && ok;
}

std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

class Simulator {
 public:
  Simulator(std::vector<Node> nodes, const std::string& journalDir, const std::string& name,
            unsigned seed)
      : nodes_(std::move(nodes)),
        journalDir_(journalDir),
        name_(name),
        rng_(seed),
        written_(journalDir + "/" + name + ".written"),
        sent_(journalDir + "/" + name + ".sent"),
        holds_(journalDir + "/" + name + ".holds"),
        created_(journalDir + "/" + name + ".created") {}

  bool ok() const {
    return !nodes_.empty() && written_.ok() && sent_.ok() && holds_.ok() && created_.ok();
  }

  void RunMailer() {
    while (!StopAsked) {
      MailerStep(nodes_[Pick(nodes_.size())]);
      Pause(Pick(200));
    }
    WriteSummary();
  }

  void RunSessions() {
    while (!StopAsked) {
      SessionStep(nodes_[Pick(nodes_.size())]);
      Pause(Pick(100));
    }
    WriteSummary();
  }

  void RunTic(long count, bool husky) {
    husky_ = husky;
    tic_ = true;
    for (long i = 0; i < count && !StopAsked; ++i) {
      const Node& node = nodes_[Pick(nodes_.size())];
      int tries = 0;
      while (!TakeFlag(node)) {
        if (++tries > 2000) break;
        Pause(500);
      }
      if (tries > 2000) {
        ++c_.busy;
        continue;
      }
      Append(node);
      DropFlag(node);
    }
    WriteSummary();
  }

 private:
  std::size_t Pick(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_);
  }

  static void Pause(std::size_t micros) {
    if (micros == 0) return;
    timespec ts{0, static_cast<long>(micros) * 1000};
    nanosleep(&ts, nullptr);
  }

  void MailerStep(const Node& node) {
    if (!TakeFlag(node)) {
      ++c_.busy;
      return;
    }
    ++c_.holds;
    const std::int64_t taken = NowNs();
    const std::string before = Snapshot(node);
    Pause(Pick(300));
    const std::string after = Snapshot(node);
    const std::int64_t seen = NowNs();
    if (before != after) {
      ++c_.changed;
      holds_.Put("changed " + node.dir + node.base + " " + std::to_string(taken) + " " +
                 std::to_string(seen) + " " + before + " " + after);
    }
    if (Pick(10) < 7) {
      Append(node);
    } else {
      Send(node);
    }
    DropFlag(node);
  }

  void SessionStep(const Node& node) {
    if (!TakeFlag(node, Pick(4) == 0)) {
      ++c_.busy;
      return;
    }
    ++c_.holds;
    Pause(Pick(300));
    if (Pick(10) < 6) {
      Append(node);
    } else {
      SendInPlace(node);
    }
    DropFlag(node);
  }

  void Append(const Node& node) {
    // The pid alone does not tell runs apart: a busy machine reuses pids
    // within a soak. The start time does.
    std::string line = "/files/" + name_ + "-" + std::to_string(getpid()) + "-" +
                       std::to_string(started_) + "-" + std::to_string(++seq_) + ".pkt";
    // A mailer notes a flow file it may make before it makes it, so that
    // whoever sees the file can find the note.
    if (!tic_ && FindFlowFile(node).empty())
      created_.Put(node.dir + node.base + " " + std::to_string(NowNs()));
    if (husky_ ? HuskyAppend(node, line) : AppendLine(node, line)) {
      ++c_.appends;
      written_.Put(line);
    }
  }

  // Moves the flow file out of the outbound (never replacing anything), then
  // records its lines as sent and deletes it.
  void Send(const Node& node) {
    std::string path = FindFlowFile(node);
    if (path.empty()) return;
    std::string away = journalDir_ + "/sending-" + name_ + "-" + std::to_string(++seq_);
    if (renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, away.c_str(), RENAME_NOREPLACE) != 0) return;
    ++c_.sends;
    for (const auto& line : ReadLines(away)) {
      sent_.Put(line);
      ++c_.sentLines;
    }
    unlink(away.c_str());
  }

  // Reads the flow file where it is, sends it (a short or a long pause),
  // records its lines as sent and deletes it: whatever is added to it
  // meanwhile goes with it.
  void SendInPlace(const Node& node) {
    const std::string path = FindFlowFile(node);
    if (path.empty()) return;
    const std::vector<std::string> lines = ReadLines(path);
    Pause(Pick(2) == 0 ? Pick(50) : Pick(3000));
    ++c_.sends;
    for (const auto& line : lines) {
      sent_.Put(line);
      ++c_.sentLines;
    }
    unlink(path.c_str());
  }

  void WriteSummary() {
    Journal summary(journalDir_ + "/" + name_ + ".summary");
    summary.Put("holds " + std::to_string(c_.holds) + " changed " + std::to_string(c_.changed) +
                " busy " + std::to_string(c_.busy) + " appends " + std::to_string(c_.appends) +
                " sends " + std::to_string(c_.sends) + " sent_lines " +
                std::to_string(c_.sentLines));
  }

  std::vector<Node> nodes_;
  std::string journalDir_;
  std::string name_;
  std::mt19937 rng_;
  Journal written_, sent_, holds_, created_;
  bool husky_ = false;
  bool tic_ = false;
  Counters c_;
  long seq_ = 0;
  std::int64_t started_ = NowNs();
};

int Usage() {
  std::fprintf(stderr,
               "usage: mailer_sim mailer|session OUTROOT JOURNALDIR NAME SEED\n"
               "       mailer_sim tic|husky OUTROOT JOURNALDIR COUNT SEED\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) return Usage();
  const std::string mode = argv[1], outRoot = argv[2], journalDir = argv[3];
  const unsigned seed = static_cast<unsigned>(std::strtoul(argv[5], nullptr, 10));

  struct sigaction sa {};
  sa.sa_handler = NoteStop;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);

  std::vector<Node> nodes = ReadNodes(outRoot, journalDir);
  if (mode == "mailer" || mode == "session") {
    Simulator sim(std::move(nodes), journalDir, argv[4], seed);
    if (!sim.ok()) return 2;
    if (mode == "mailer") {
      sim.RunMailer();
    } else {
      sim.RunSessions();
    }
    return 0;
  }
  if (mode == "tic" || mode == "husky") {
    // Every run of a processor journals under its mode; the pid and start
    // time in each line keep the lines of different runs apart.
    Simulator sim(std::move(nodes), journalDir, mode, seed ^ static_cast<unsigned>(getpid()));
    if (!sim.ok()) return 2;
    sim.RunTic(std::strtol(argv[4], nullptr, 10), mode == "husky");
    return 0;
  }
  return Usage();
}
