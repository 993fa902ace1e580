// The real program in a loop of toss and release runs while a simulated
// mailer works on the same outbound, and two simulated TIC processors run
// between the passes (one that appends to the flow file in any case, one
// that opens the lower-case name it builds, as the husky tools do). After
// every toss run no system's flow file is visible or under two names unless
// a mailer held it in pass 2 or made it meanwhile. Afterwards: every flow
// file line that was written is
// in exactly one flow file (visible or hidden) or was sent; none appeared
// from nowhere; no busy flag was left behind; and no system's names changed
// while its busy flag was held, except during a release run, which renames
// without a flag. The test holds the remote's flag for each release run, as
// the mailer's session with it does while its hook runs the program.
//
// VARDMOL_SOAK_RUNS sets the number of runs (scripts/soak.sh runs a long one).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/clock_text.h"
#include "tests/support/sandbox.h"

namespace fs = std::filesystem;

namespace vardmol::e2e {
namespace {

struct System {
  const char* address;
  const char* base;  // below the sandbox, as the mailer names it
  const char* ext;   // flavour on the control file line
};

const System kSystems[] = {
    {"2:200/17", "out/00c80011", ".HLO"},     {"2:200/17.3", "out/00c80011.pnt/00000003", ".FLO"},
    {"2:200/18", "out/00c80012", ".CLO"},     {"2:200/19", "out/00c80013", ".HLO"},
    {"2:200/20", "out/00c80014", ".DLO"},     {"2:200/21", "out/00c80015", ".ILO"},
    {"1:105/42", "out.001/0069002a", ".HLO"}, {"2:201/1", "out/00c90001", ".HLO"},
};

using vardmol::test::Lower;
using vardmol::test::NowNs;

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::vector<std::string> LinesOf(const fs::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

int SoakRuns() {
  const char* env = std::getenv("VARDMOL_SOAK_RUNS");
  int runs = env ? std::atoi(env) : 0;
  return runs > 0 ? runs : 200;
}

std::string ControlFile() {
  std::string cfg = "; every system is its own group; the point goes with its boss\n";
  for (const System& s : kSystems) {
    std::string address = s.address;
    if (address.find('.') != std::string::npos) continue;
    cfg += "GROUP " + address + "\n  " + address + " " + s.ext + "\n";
    if (address == "2:200/17") cfg += "  2:200/17.3 .FLO\n";
    cfg += "END\n";
  }
  return cfg;
}

// The busy flag that a mailer's session holds while its hook runs a release
// run for the remote: taken as the mailers take theirs, once the simulated
// mailers let go of it.
class SessionFlag {
 public:
  explicit SessionFlag(std::string path) : path_(std::move(path)) {
    for (;;) {
      const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (fd >= 0) {
        const std::string pid = std::to_string(getpid()) + "\n";
        held_ = write(fd, pid.data(), pid.size()) == static_cast<ssize_t>(pid.size());
        close(fd);
        return;
      }
      if (errno != EEXIST) return;
      usleep(200);
    }
  }
  ~SessionFlag() { unlink(path_.c_str()); }
  SessionFlag(const SessionFlag&) = delete;
  SessionFlag& operator=(const SessionFlag&) = delete;
  bool held() const { return held_; }

 private:
  std::string path_;
  bool held_ = false;
};

// A running mailer simulator, stopped with SIGTERM.
class Mailer {
 public:
  Mailer(const Sandbox& sb, const std::string& name, unsigned seed) {
    pid_ = fork();
    if (pid_ == 0) {
      if (chdir(sb.dir().c_str()) != 0) _exit(126);
      std::string seedText = std::to_string(seed);
      execl("./mailer_sim", "mailer_sim", "mailer", ".", "j", name.c_str(), seedText.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~Mailer() {
    if (pid_ > 0) Stop();
  }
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

struct Interval {
  std::int64_t from, to;
};

class Soak : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* sim = std::getenv("MAILER_SIM_BIN");
    if (!sim || !*sim) sim = MAILER_SIM_DEFAULT;
    fs::copy_file(sim, sb.Path("mailer_sim"));
    fs::permissions(sb.Path("mailer_sim"), fs::perms::owner_all);
    sb.WriteSettings({"2:200/1", sb.Path("out"), sb.Path("toss.log"), ".HID",
                      "./mailer_sim tic . j 3 7 && ./mailer_sim husky . j 3 7"});
    sb.Write("VARDMOL.CFG", ControlFile());
    std::string nodes;
    for (const System& s : kSystems) nodes += std::string(s.base) + " " + Lower(s.ext) + "\n";
    sb.Write("j/nodes", nodes);
    // Mail already held back when the soak starts.
    std::string seeded;
    int index = 0;
    for (const System& s : kSystems) {
      std::string line = "/files/seed-" + std::to_string(++index) + ".pkt";
      sb.Write(std::string(s.base) + ".HID", line + "\n");
      seeded += line + "\n";
    }
    sb.Write("j/seed.written", seeded);
  }

  // How many names the system's flow file has on disk, visible (its flavour)
  // and hidden, in any letter case.
  void FlowNames(const System& s, int& visible, int& hidden) const {
    visible = hidden = 0;
    const fs::path base = sb.Path(s.base);
    const std::string name = Lower(base.filename().string());
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(base.parent_path(), ec)) {
      const std::string entry = Lower(e.path().filename().string());
      visible += entry == name + Lower(s.ext);
      hidden += entry == name + ".hid";
    }
  }

  // Addresses that pass 2 of the last toss run found busy.
  std::set<std::string> BusyInPassTwo() const {
    std::set<std::string> busy;
    const std::vector<std::string> log = LogEntries(sb.Read("toss.log"));
    auto pass2 = std::find(log.begin(), log.end(), "");
    std::string aka;
    for (auto it = pass2; it != log.end(); ++it) {
      if (it->rfind("% Processing AKA ", 0) == 0) aka = it->substr(17);
      if (*it == "! \u2558\u2550 Node is online (busy)") busy.insert(aka);
    }
    return busy;
  }

  // Systems (by base) for which a mailer made a flow file at or after since.
  std::set<std::string> MadeByMailersSince(std::int64_t since) {
    std::set<std::string> made;
    for (const auto& [record, count] : Journal(".created")) {
      std::istringstream in(record);
      std::string node;
      std::int64_t at = 0;
      in >> node >> at;
      if (at >= since) made.insert(node.substr(2));  // without the "./"
    }
    return made;
  }

  // Lines of every flow file (visible or hidden) below the outbound roots;
  // counts the busy flags that are left.
  std::map<std::string, int> FlowFileLines(int& flagsLeft) {
    std::map<std::string, int> lines;
    flagsLeft = 0;
    for (const char* root : {"out", "out.001"}) {
      if (!sb.Exists(root)) continue;
      for (const std::string& rel : sb.Files(root)) {
        if (EndsWith(Lower(rel), ".bsy")) {
          ++flagsLeft;
          continue;
        }
        for (const auto& line : LinesOf(sb.Path(std::string(root) + "/" + rel))) ++lines[line];
      }
    }
    return lines;
  }

  std::map<std::string, int> Journal(const std::string& suffix) {
    std::map<std::string, int> lines;
    for (const auto& e : fs::directory_iterator(sb.Path("j"))) {
      if (!EndsWith(e.path().filename().string(), suffix)) continue;
      for (const auto& line : LinesOf(e.path())) ++lines[line];
    }
    return lines;
  }

  Sandbox sb;
};

TEST_F(Soak, NothingIsLostBesideALiveMailer) {
  const int runs = SoakRuns();
  std::mt19937 rng(20261220);
  std::vector<Interval> releaseRuns;
  int releaseCount = 0, visibleAfterRun = 0, twoNames = 0, leftToMailers = 0;
  const auto started = std::chrono::steady_clock::now();
  {
    Mailer first(sb, "mailer1", 1), second(sb, "mailer2", 2);
    for (int run = 0; run < runs; ++run) {
      RunResult r;
      if (run % 4 == 3) {
        const System& remote = kSystems[rng() % std::size(kSystems)];
        SessionFlag session(sb.Path(remote.base) + ".bsy");
        ASSERT_TRUE(session.held()) << remote.base;
        Interval span{NowNs(), 0};
        r = sb.Run({"release.log", remote.address, "2", "release.hold"});
        span.to = NowNs();
        releaseRuns.push_back(span);
        ++releaseCount;
      } else {
        sb.Write("toss.log", "");
        const std::int64_t from = NowNs();
        r = sb.Run({});
        // After a toss run every system's flow file is hidden under one
        // name, but where a mailer holds the system in pass 2 or makes a
        // flow file for it meanwhile.
        std::map<std::string, std::pair<int, int>> names;  // visible, hidden
        for (const System& s : kSystems) FlowNames(s, names[s.base].first, names[s.base].second);
        const std::set<std::string> busy = BusyInPassTwo();
        const std::set<std::string> made = MadeByMailersSince(from);
        for (const System& s : kSystems) {
          const auto [visible, hidden] = names[s.base];
          const bool mailers = busy.count(s.address) || made.count(s.base);
          leftToMailers += mailers && visible > 0;
          if (visible > 1 || hidden > 1 || (!mailers && visible > 0 && hidden > 0)) {
            ++twoNames;
            ADD_FAILURE() << "run " << run << ": " << s.base << " under two names";
          } else if (!mailers && visible > 0) {
            ++visibleAfterRun;
            ADD_FAILURE() << "run " << run << ": " << s.base << " visible after a toss run";
          }
        }
      }
      ASSERT_EQ(r.exitCode, 0) << "run " << run << ": " << r.err;
    }
    EXPECT_EQ(first.Stop(), 0);
    EXPECT_EQ(second.Stop(), 0);
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  std::map<std::string, int> written = Journal(".written");
  std::map<std::string, int> sent = Journal(".sent");
  int flagsLeft = 0;
  std::map<std::string, int> found = FlowFileLines(flagsLeft);

  EXPECT_EQ(flagsLeft, 0) << "busy flags left in the outbound";
  int lost = 0, doubled = 0, phantom = 0;
  for (const auto& [line, count] : written) {
    ASSERT_EQ(count, 1) << "the simulator wrote a line twice: " << line;
    int seen = (found.count(line) ? found[line] : 0) + (sent.count(line) ? sent[line] : 0);
    if (seen == 0) ++lost;
    if (seen > 1) ++doubled;
    EXPECT_EQ(seen, 1) << line;
  }
  for (const auto* where : {&found, &sent})
    for (const auto& [line, count] : *where)
      if (!written.count(line)) {
        ++phantom;
        ADD_FAILURE() << "line that nobody wrote: " << line;
      }
  for (const auto& e : fs::directory_iterator(sb.Path("j")))
    EXPECT_NE(e.path().filename().string().rfind("sending-", 0), 0u) << e.path();

  // Names that changed under a held flag, outside every release run.
  int changedInToss = 0, changedInRelease = 0;
  for (const auto& [record, count] : Journal(".holds")) {
    std::istringstream in(record);
    std::string word, node, before, after;
    std::int64_t from = 0, to = 0;
    in >> word >> node >> from >> to >> before >> after;
    bool duringRelease = false;
    for (const Interval& span : releaseRuns)
      if (from <= span.to && to >= span.from) duringRelease = true;
    if (duringRelease) {
      changedInRelease += count;
    } else {
      changedInToss += count;
      ADD_FAILURE() << "renamed under a held busy flag in toss mode: " << node << " " << before
                    << " -> " << after;
    }
  }

  std::string summaries;
  for (const char* name : {"mailer1", "mailer2"})
    for (const auto& line : LinesOf(sb.Path(std::string("j/") + name + ".summary")))
      summaries += std::string(name) + ": " + line + "\n";
  std::cout << "soak: " << runs << " runs (" << releaseCount << " release) in " << seconds
            << " s; lines written " << written.size() << ", sent " << sent.size()
            << ", in flow files " << found.size() << "; lost " << lost << ", doubled " << doubled
            << ", phantom " << phantom << "; after toss runs: visible " << visibleAfterRun
            << ", under two names " << twoNames << ", visible with a mailer at it " << leftToMailers
            << "; renamed under a held flag: " << changedInToss << " in toss mode, "
            << changedInRelease << " during release runs\n"
            << summaries;
}

// What the mailer sees in a system's directory during toss and release runs:
// in toss mode each rename happens under a busy flag of the program's own,
// made before and removed right after it, in the directory where the flow
// file was found (a lower-case point directory here); so does a release run
// that no session started (no flag is there).
TEST(OwnBusyFlag, EveryRenameHappensUnderAFlag) {
  struct Case {
    const char* address;
    const char* dir;  // below the sandbox
    const char* name;
  };
  const Case cases[] = {{"2:200/17", "out", "00c80011"},
                        {"2:200/17.3", "out/00c80011.pnt", "00000003"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    Sandbox sb;
    sb.WriteSettings({"2:200/1", sb.Path("out"), sb.Path("toss.log"), ".HID", ""});
    sb.Write("VARDMOL.CFG", std::string("GROUP 2:200/17\n") + c.address + " .HLO\nEND\n");
    const std::string dir = c.dir, name = c.name;
    sb.Write(dir + "/" + name + ".HID", "/files/a.pkt\n");

    int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_GE(inotify_add_watch(fd, sb.Path(dir).c_str(),
                                IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO),
              0);
    auto events = [&] {
      std::vector<std::string> seen;
      alignas(inotify_event) char buf[8192];
      ssize_t n;
      while ((n = read(fd, buf, sizeof buf)) > 0) {
        for (char* p = buf; p < buf + n;) {
          auto* e = reinterpret_cast<inotify_event*>(p);
          std::string what = (e->mask & IN_CREATE)       ? "create "
                             : (e->mask & IN_DELETE)     ? "delete "
                             : (e->mask & IN_MOVED_FROM) ? "from "
                                                         : "to ";
          if (e->len) seen.push_back(what + e->name);
          p += sizeof(inotify_event) + e->len;
        }
      }
      return seen;
    };

    ASSERT_EQ(sb.Run({}).exitCode, 0);
    // The first rename takes the name as written; every name made is lower case.
    const std::string flag = name + ".bsy", written = name + ".HID", hidden = name + ".hid",
                      shown = name + ".hlo";
    EXPECT_EQ(events(), (std::vector<std::string>{
                            "create " + flag, "from " + written, "to " + shown, "delete " + flag,
                            "create " + flag, "from " + shown, "to " + hidden, "delete " + flag}));

    // A release run that no session started takes the system's flag too.
    ASSERT_EQ(sb.Run({"release.log", "2:200/17", "2", "release.hold"}).exitCode, 0);
    EXPECT_EQ(events(), (std::vector<std::string>{"create " + flag, "from " + hidden, "to " + shown,
                                                  "delete " + flag}));
    close(fd);
  }
}

}  // namespace
}  // namespace vardmol::e2e
