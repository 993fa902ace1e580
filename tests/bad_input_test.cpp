// The real program under bad input and faults: damaged control and settings
// files, unusable log paths and outbounds, a broken command processor,
// signals in the middle of a run and a second run on the same outbound.
// Whatever happens, the run ends as documented and no flow file is lost.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/sandbox.h"

namespace vardmol::e2e {
namespace {

using Lines = std::vector<std::string>;
using namespace std::string_literals;

const std::string kMark = "\u2558\u2550 ";

bool Contains(const Lines& lines, const std::string& entry) {
  return std::find(lines.begin(), lines.end(), entry) != lines.end();
}

bool HasBadLine(const Lines& lines) {
  return std::any_of(lines.begin(), lines.end(),
                     [](const std::string& l) { return l.rfind("BAD: ", 0) == 0; });
}

class BadInput : public ::testing::Test {
 protected:
  void SetUp() override { UseSettings(sb.Path("out"), sb.Path("toss.log"), "echo processor-ran"); }

  void UseSettings(const std::string& outbound, const std::string& log, const std::string& exec) {
    sb.WriteSettings({"2:200/1", outbound, log, ".HID", exec});
  }
  // One group with one system whose flow file is hidden.
  void OneHiddenSystem() {
    sb.Write("VARDMOL.CFG", "GROUP 2:200/17\r\n2:200/17 .HLO\r\nEND\r\n");
    sb.Write("out/00c80011.hid", "/files/a.pkt\r\n");
  }
  Lines Log() const { return LogEntries(sb.Read("toss.log")); }
  std::string Shown() const { return "& " + kMark + "Changed: " + sb.Path("out/00c80011.hlo"); }
  std::string Hidden() const { return "& " + kMark + "Changed: " + sb.Path("out/00c80011.hid"); }

  Sandbox sb;
};

// Control files that are damaged or odd: the run reads what it can, acts
// only on whole statements and ends normally.
TEST_F(BadInput, DamagedControlFiles) {
  struct Case {
    const char* name;
    std::string cfg;
    bool shown;  // the flow file of 2:200/17 was shown in pass 1
    std::string logged;
  };
  const std::string group = "GROUP 2:200/17\r\n";
  const std::string comment10k =
      "; " + std::string(5000, 'x') + " 2:200/18 .HLO " + std::string(5000, 'y') + "\r\n";
  const std::string word300 = "2:200/17" + std::string(292, '7');
  const Case cases[] = {
      // Exactly 255 characters: a whole line, read as it stands.
      {"line of 255", group + "2:200/17 .HLO" + std::string(242, ' ') + "\r\nEND\r\n", true,
       "& 1 File changed"},
      // The rest of an over-long line is skipped, never read as a statement
      // of its own: the address inside the comment is not touched.
      {"line of 10000", group + comment10k + "2:200/17 .HLO\r\nEND\r\n", true, "& 1 File changed"},
      // NUL is an ordinary character: it does not split the words, so the
      // address word carries it and the line has no extension word.
      {"NUL bytes", group + "2:200/17\0.HLO\r\n\0\0\r\nEND\r\n"s, false,
       "% Processing AKA 2:200/17\0.HLO"s},
      // A 300-character word is cut with its line at 255 characters; the log
      // line is cut at 255 characters with its 23-character prefix and LF.
      {"word of 300", group + word300 + " .HLO\r\nEND\r\n", false,
       "% " + ("Processing AKA " + word300).substr(0, 255 - 23 - 1)},
      {"only Ctrl-Z", "\x1A", false, "= Shell: echo processor-ran"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OneHiddenSystem();
    sb.Write("out/00c80012.HID", "/files/b.pkt\r\n");
    sb.Write("toss.log", "");
    sb.Write("VARDMOL.CFG", c.cfg);
    RunResult r = sb.Run({});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    Lines log = Log();
    EXPECT_FALSE(HasBadLine(log));
    EXPECT_TRUE(Contains(log, c.logged));
    EXPECT_EQ(Contains(log, Shown()), c.shown);
    EXPECT_EQ(log.end()[-2], "+ End Vardmol");
    // Whatever was read, every flow file is hidden again with its lines.
    EXPECT_EQ(sb.Read("out/00c80011.hid"), "/files/a.pkt\r\n");
    EXPECT_EQ(sb.Read("out/00c80012.HID"), "/files/b.pkt\r\n");
  }
}

// A log that cannot be written loses its lines silently; the renames and
// the console output go on.
TEST_F(BadInput, UnwritableLogPaths) {
  sb.MakeDir("logdir");
  for (const std::string& log : {sb.Path("logdir"), std::string("/dev/full")}) {
    SCOPED_TRACE(log);
    UseSettings(sb.Path("out"), log, "ls out > seen.txt");
    OneHiddenSystem();
    RunResult r = sb.Run({});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("Changed: " + sb.Path("out/00c80011.hlo")), std::string::npos);
    EXPECT_NE(r.out.find("Done."), std::string::npos);
    EXPECT_EQ(sb.Read("seen.txt"), "00c80011.hlo\n");
    EXPECT_EQ(sb.Files("out"), Lines{"00c80011.hid"});
  }
  EXPECT_TRUE(sb.Files("logdir").empty());
}

TEST_F(BadInput, MissingOutboundIsNotCreated) {
  UseSettings(sb.Path("nowhere"), sb.Path("toss.log"), "");
  sb.Write("VARDMOL.CFG", "GROUP 2:200/17\r\n2:200/17 .HLO\r\n2:200/17.3 .HLO\r\nEND\r\n");
  RunResult r = sb.Run({});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  Lines log = Log();
  EXPECT_TRUE(Contains(log, "% Processing AKA 2:200/17.3"));
  EXPECT_EQ(std::count(log.begin(), log.end(), "& 0 Files changed"), 2);
  EXPECT_FALSE(sb.Exists("nowhere"));
}

// Names of flow files that are not regular files. A directory is never a
// flow file (and blocks a rename onto its name); a FIFO is renamed like any
// file and never opened, so the run cannot hang on it.
TEST_F(BadInput, FlowFileNamesThatAreDirectoriesOrFifos) {
  struct Case {
    const char* name;
    bool hiddenIsDir, shownIsDir, hiddenIsFifo;
    bool refused;  // the show is refused and logged, naming the hidden file
    const char* count;
  };
  const Case cases[] = {
      {"hidden name is a directory", true, false, false, false, "& 0 Files changed"},
      {"flavour name is a directory", false, true, false, true, "& 0 Files changed"},
      {"hidden name is a FIFO", false, false, true, false, "& 1 File changed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    box.WriteSettings({"2:200/1", box.Path("out"), box.Path("toss.log"), ".HID", ""});
    box.Write("VARDMOL.CFG", "GROUP 2:200/17\r\n2:200/17 .HLO\r\nEND\r\n");
    box.MakeDir("out");
    if (c.hiddenIsDir) box.MakeDir("out/00c80011.hid");
    if (c.shownIsDir) box.MakeDir("out/00c80011.hlo");
    if (c.hiddenIsFifo) {
      ASSERT_EQ(mkfifo(box.Path("out/00c80011.hid").c_str(), 0644), 0);
    }
    if (!c.hiddenIsDir && !c.hiddenIsFifo) box.Write("out/00c80011.hid", "/files/a.pkt\r\n");
    RunResult r = box.Run({});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    Lines log = LogEntries(box.Read("toss.log"));
    EXPECT_TRUE(Contains(log, c.count));
    EXPECT_EQ(Contains(log, "? " + kMark + "Can't rename " + box.Path("out/00c80011.HID")),
              c.refused);
    struct stat st;
    ASSERT_EQ(lstat(box.Path("out/00c80011.hid").c_str(), &st), 0);
    EXPECT_EQ(S_ISDIR(st.st_mode), c.hiddenIsDir);
    EXPECT_EQ(S_ISFIFO(st.st_mode), c.hiddenIsFifo);
  }
}

// As root a chmod does not stop writes, so the outbound is made read-only by
// a read-only bind mount in a mount namespace of the child's own.
TEST_F(BadInput, ReadOnlyOutbound) {
  OneHiddenSystem();
  sb.Write("VARDMOL.CFG", "GROUP 2:200/17\r\n2:200/17 .HLO\r\n2:200/18 .HLO\r\nEND\r\n");
  const std::string out = sb.Path("out");
  ChildOptions options;
  if (geteuid() == 0) {
    options.prepare = [out] {
      return unshare(CLONE_NEWNS) == 0 &&
             mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
             mount(out.c_str(), out.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
             mount(nullptr, out.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    };
  } else {
    ASSERT_EQ(chmod(out.c_str(), 0555), 0);
  }
  ChildEnd end = WaitProgram(StartProgram(sb, options));
  chmod(out.c_str(), 0755);
  if (end.exitCode == kPrepareFailed)
    GTEST_SKIP() << "running as root without the right to make a read-only mount";
  EXPECT_EQ(end.exitCode, 0) << sb.Read("child.out");
  Lines log = Log();
  const std::string refused = "? " + kMark + "Can't rename " + sb.Path("out/00c80011.HID");
  EXPECT_EQ(std::count(log.begin(), log.end(), refused), 1);
  EXPECT_EQ(std::count(log.begin(), log.end(), "& 0 Files changed"), 2);
  EXPECT_EQ(sb.Files("out"), Lines{"00c80011.hid"});
  EXPECT_EQ(sb.Read("out/00c80011.hid"), "/files/a.pkt\r\n");
}

// The settings file by its size and content. Too short: the setup run,
// which cannot work headless and touches nothing. 408 bytes or more: a
// processing run on the first 408, unless they are a record the form could
// not have written: length bytes of 0xFF, or every byte 0xFF (a main
// address of wildcard digits), are refused before anything runs.
TEST_F(BadInput, SettingsFilesOfEverySize) {
  const std::string good =
      SettingsBytes({"2:200/1", sb.Path("out"), sb.Path("toss.log"), ".HID", ""});
  std::string lengthsFF = good;
  for (std::size_t at : {16, 145, 274, 279}) lengthsFF[at] = '\xFF';
  struct Case {
    const char* name;
    std::string ini;
    int exitCode;
    bool renamed;
    const char* err;  // part of standard error
  };
  const Case cases[] = {
      {"0 bytes", "", 1, false, "needs a terminal"},
      {"407 bytes", good.substr(0, 407), 1, false, "needs a terminal"},
      {"408 bytes", good, 0, true, ""},
      {"5000 bytes", good + std::string(5000 - 408, '\xFF'), 0, true, ""},
      {"length bytes 0xFF", lengthsFF, 1, false,
       "Outbound: length byte 255 is more than the field's 128 characters: nothing done"},
      {"every byte 0xFF", std::string(408, '\xFF'), 1, false,
       "Main AKA: not one exact address: nothing done"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OneHiddenSystem();
    sb.Write("VARDMOL.INI", c.ini);
    sb.Write("toss.log", "");
    RunResult r = sb.Run({});
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_EQ(sb.Read("VARDMOL.INI"), c.ini);
    EXPECT_EQ(Contains(Log(), Shown()), c.renamed);
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    if (c.exitCode == 1) {
      EXPECT_EQ(sb.Read("toss.log"), "");
    }
    EXPECT_EQ(sb.Files("out"), Lines{"00c80011.hid"});
  }
}

// Random bytes, as a damaged disk or a foreign file would give: none of them
// is run, since none is a record the form writes (the shell would get its
// Execute text).
TEST_F(BadInput, RandomSettingsFilesAreNeverRun) {
  std::uint32_t seed = 408;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    std::string ini(408, '\0');
    for (char& c : ini) {
      seed = seed * 1103515245u + 12345u;
      c = static_cast<char>(seed >> 23);
    }
    OneHiddenSystem();
    sb.Write("VARDMOL.INI", ini);
    RunResult r = sb.Run({});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find(": nothing done"), std::string::npos) << r.err;
    EXPECT_EQ(sb.Files("out"), Lines{"00c80011.hid"});
  }
  EXPECT_EQ(sb.Entries(), (Lines{"VARDMOL.CFG", "VARDMOL.INI", "out", "vardmol"}));
}

// COMSPEC that runs nothing, and processors that die or shrug off SIGINT:
// the shell line is logged and pass 2 hides the flow files again.
TEST_F(BadInput, ProcessorsThatFailOrMisbehave) {
  sb.MakeDir("a-directory");
  sb.Write("not-executable", "#!/bin/sh\n");
  struct Case {
    const char* name;
    std::string comspec;
    std::string execute;
  };
  const Case cases[] = {
      {"COMSPEC missing", "COMSPEC=" + sb.Path("no-such-shell"), "true"},
      {"COMSPEC a directory", "COMSPEC=" + sb.Path("a-directory"), "true"},
      {"COMSPEC not executable", "COMSPEC=" + sb.Path("not-executable"), "true"},
      {"processor killed", "", "kill -KILL $$"},
      {"processor faults", "", "kill -SEGV $$"},
      // The program ignores SIGINT while it waits, as system(3) does.
      {"processor ignores SIGINT", "", "trap '' INT; kill -INT $PPID; sleep 0.1; echo ok > p.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UseSettings(sb.Path("out"), sb.Path("toss.log"), c.execute);
    OneHiddenSystem();
    sb.Write("toss.log", "");
    RunResult r = sb.Run({}, c.comspec.empty() ? Lines{} : Lines{c.comspec});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    Lines log = Log();
    EXPECT_TRUE(Contains(log, "= Shell: " + c.execute));
    EXPECT_TRUE(Contains(log, Shown()));
    EXPECT_TRUE(Contains(log, Hidden()));
    EXPECT_EQ(log.end()[-2], "+ End Vardmol");
    EXPECT_EQ(sb.Files("out"), Lines{"00c80011.hid"});
  }
  EXPECT_EQ(sb.Read("p.txt"), "ok\n");
}

// Each system's flow file exists under exactly one name, lines intact, and
// no busy flag is left; returns how many are visible.
int CheckEachFlowFileOnce(const Sandbox& sb, int count) {
  int visible = 0;
  char hidden[32], shown[32];
  for (int node = 1; node <= count; ++node) {
    std::snprintf(hidden, sizeof hidden, "out/012c%04x.hid", node);
    std::snprintf(shown, sizeof shown, "out/012c%04x.hlo", node);
    const bool h = sb.Exists(hidden), s = sb.Exists(shown);
    EXPECT_NE(h, s) << "node " << node;
    EXPECT_EQ(sb.Read(h ? hidden : shown), "/files/" + std::to_string(node) + ".pkt\n");
    visible += s;
  }
  EXPECT_EQ(sb.Files("out").size(), static_cast<std::size_t>(count)) << "busy flag or stray file";
  return visible;
}

// SIGTERM and SIGHUP while pass 1 renames: the run ends at the next
// statement with 128 + the signal, without the log's end line, after it has
// hidden again every flow file it showed; no rename is half done. With a
// terminal the screen and the terminal modes are restored as well.
TEST(Signals, TermAndHupInThePassEndTheRunBetweenStatements) {
  constexpr int kSystems = 3000;
  for (int sig : {SIGTERM, SIGHUP}) {
    for (bool withTerminal : {false, true}) {
      SCOPED_TRACE(std::string(strsignal(sig)) + (withTerminal ? " on a terminal" : " headless"));
      Sandbox sb;
      ManyHiddenSystems(sb, kSystems, "");
      ChildOptions options;
      int master = -1, slave = -1;
      if (withTerminal) {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        ASSERT_EQ(grantpt(master), 0);
        ASSERT_EQ(unlockpt(master), 0);
        slave = open(ptsname(master), O_RDWR | O_NOCTTY);
        ASSERT_GE(slave, 0);
        winsize ws{25, 80, 0, 0};
        ioctl(slave, TIOCSWINSZ, &ws);
        options.terminal = slave;
        options.env = {"TERM=xterm"};
      }
      pid_t pid = StartProgram(sb, options);
      ASSERT_GT(pid, 0);
      std::string screen;
      std::thread reader;
      if (withTerminal) {
        reader = std::thread([&] {
          char buf[4096];
          ssize_t n;
          while ((n = read(master, buf, sizeof buf)) > 0) screen.append(buf, n);
        });
      }
      const bool midway = WaitForText(sb, "toss.log", "Changed: ", 100);
      kill(pid, sig);
      ChildEnd end = WaitProgram(pid);
      termios modes{};
      if (withTerminal) {
        tcgetattr(slave, &modes);
        close(slave);
        reader.join();
        close(master);
      }
      ASSERT_TRUE(midway) << "the run did not get going";
      EXPECT_EQ(end.exitCode, 128 + sig);
      const std::string log = sb.Read("toss.log");
      EXPECT_EQ(log.find("End Vardmol"), std::string::npos);
      EXPECT_EQ(log.find("Shell: "), std::string::npos) << "the signal came after pass 1";
      EXPECT_EQ(CheckEachFlowFileOnce(sb, kSystems), 0);
      const Lines entries = LogEntries(log);
      const auto shown = std::count_if(entries.begin(), entries.end(), [](const std::string& l) {
        return l.ends_with(".hlo") && l.find("Changed: ") != std::string::npos;
      });
      EXPECT_GE(shown, 100);
      EXPECT_LT(shown, kSystems) << "the signal came after pass 1";
      if (withTerminal) {
        const std::size_t leave = screen.rfind("\x1b[?1049l");
        EXPECT_NE(leave, std::string::npos) << "alternate screen not left";
        EXPECT_GT(leave, screen.rfind("\x1b[?1049h"));
        EXPECT_NE(screen.rfind("\x1b[?25h"), std::string::npos) << "cursor not shown again";
        EXPECT_TRUE((modes.c_lflag & ICANON) && (modes.c_lflag & ECHO)) << "terminal left raw";
      }
    }
  }
}

// A second signal while the run hides back what pass 1 showed ends it at
// once, between two renames: the rest stays visible, nothing is lost.
TEST(Signals, SecondSignalStopsTheHideBack) {
  constexpr int kSystems = 3000;
  Sandbox sb;
  ManyHiddenSystems(sb, kSystems, "kill -TERM $PPID");
  pid_t pid = StartProgram(sb, {});
  ASSERT_GT(pid, 0);
  const bool midway = WaitForText(sb, "toss.log", ".hid\n", 50);
  kill(pid, SIGHUP);
  EXPECT_EQ(WaitProgram(pid).exitCode, 128 + SIGTERM);  // the first signal's code
  ASSERT_TRUE(midway) << "the hide-back did not get going";
  const int visible = CheckEachFlowFileOnce(sb, kSystems);
  EXPECT_GT(visible, 0);
  EXPECT_LE(visible, kSystems - 50);
}

// Two toss runs on the same outbound at once, started at several offsets:
// the second waits for the first (saying so once), so each processor sees
// every flow file shown from its start to its end; both end normally, every
// flow file exists once with its lines, and all end up hidden.
TEST(SecondRun, TwoTossRunsAtOnceTakeTurns) {
  constexpr int kSystems = 300;
  const std::string countShown = "$(ls out | grep -ci '[.]hlo$')";
  for (int offsetMs : {0, 5, 40, 150}) {
    SCOPED_TRACE("second run started after " + std::to_string(offsetMs) + " ms");
    Sandbox sb;
    ManyHiddenSystems(sb, kSystems,
                      "a=" + countShown + "; sleep 0.2; echo $a " + countShown + " >> seen.txt");
    ChildOptions first, second;
    first.outputPath = "first.out";
    second.outputPath = "second.out";
    pid_t a = StartProgram(sb, first);
    std::this_thread::sleep_for(std::chrono::milliseconds(offsetMs));
    pid_t b = StartProgram(sb, second);
    EXPECT_EQ(WaitProgram(a).exitCode, 0);
    EXPECT_EQ(WaitProgram(b).exitCode, 0);
    const std::string seen = std::to_string(kSystems) + " " + std::to_string(kSystems) + "\n";
    EXPECT_EQ(sb.Read("seen.txt"), seen + seen);
    const std::string outputs = sb.Read("first.out") + sb.Read("second.out");
    std::size_t waits = 0;
    for (std::size_t at = outputs.find("Waiting for another run to end\n"); at != std::string::npos;
         at = outputs.find("Waiting for another run", at + 1))
      ++waits;
    EXPECT_EQ(waits, 1u) << outputs;
    const std::string log = sb.Read("toss.log");
    std::size_t ends = 0;
    for (std::size_t at = log.find("End Vardmol"); at != std::string::npos;
         at = log.find("End Vardmol", at + 1))
      ++ends;
    EXPECT_EQ(ends, 2u);
    EXPECT_EQ(CheckEachFlowFileOnce(sb, kSystems), 0);
  }
}

// While a toss run holds the lock, a release run goes on at once; another
// toss run waits for it, and a signal still ends the waiting run.
TEST(SecondRun, ReleaseRunsNeverWaitTossRunsDo) {
  Sandbox sb;
  ManyHiddenSystems(sb, 1, "");
  // The lock of toss runs: the byte at 2^62 of VARDMOL.LCK.
  const int dir = open(sb.Path("VARDMOL.LCK").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(dir, 0);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(0x4000000000000000ull);
  lock.l_len = 1;
  ASSERT_EQ(fcntl(dir, F_OFD_SETLK, &lock), 0);

  RunResult release = sb.Run({sb.Path("release.log"), "2:300/1", "2", sb.Path("release.txt")});
  EXPECT_EQ(release.exitCode, 0) << release.err;
  EXPECT_EQ(release.out.find("Waiting"), std::string::npos);
  EXPECT_TRUE(sb.Exists("out/012c0001.hlo"));

  ChildOptions toss;
  toss.outputPath = "toss.out";
  pid_t waiting = StartProgram(sb, toss);
  ASSERT_TRUE(WaitForText(sb, "toss.out", "Waiting for another run to end", 1));
  kill(waiting, SIGTERM);
  EXPECT_EQ(WaitProgram(waiting).exitCode, 128 + SIGTERM);
  EXPECT_FALSE(sb.Exists("toss.log")) << "the waiting run began";

  toss.outputPath = "next.out";
  pid_t next = StartProgram(sb, toss);
  ASSERT_TRUE(WaitForText(sb, "next.out", "Waiting for another run to end", 1));
  close(dir);
  EXPECT_EQ(WaitProgram(next).exitCode, 0);
  EXPECT_TRUE(sb.Exists("out/012c0001.hid"));
}

}  // namespace
}  // namespace vardmol::e2e
