// The names the program makes and the flow files it joins, in whole runs:
// every new name is the built one in lower case, in the lower-case zone and
// point directories, and every name of one system's flow file (any case, any
// case of its directories) becomes one file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/sandbox.h"

namespace vardmol::e2e {
namespace {

using Lines = std::vector<std::string>;

const std::string kMark = "\u2558\u2550 ";  // outcome marker, as in log files

bool Has(const Lines& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Each row puts one flow file in some letter case (with its point directory
// in the same case) and checks the name the run makes for it.
TEST(FlowFileNames, NewNamesAreMadeInLowerCaseInTheLowerCaseDirectories) {
  enum Mode { Pass1, Pass2, Release };
  struct System {
    const char* address;
    const char* dir[3];  // upper, lower, mixed source case
    const char* base[3];
  };
  const System systems[] = {
      {"2:200/17", {"out", "out", "out"}, {"00C80011", "00c80011", "00C80011"}},
      {"2:200/17.10",
       {"out/00C80011.PNT", "out/00c80011.pnt", "out/00c80011.Pnt"},
       {"0000000A", "0000000a", "0000000A"}},
      {"1:105/42", {"out.001", "out.001", "out.001"}, {"0069002A", "0069002a", "0069002a"}},
  };
  const char* hidden[3] = {".HID", ".hid", ".Hid"};
  const char* shown[3] = {".HLO", ".hlo", ".hLo"};
  for (Mode mode : {Pass1, Pass2, Release}) {
    for (const System& sys : systems) {
      for (int c = 0; c < 3; ++c) {
        const std::string dir = sys.dir[c], base = sys.base[c];
        SCOPED_TRACE(std::string(mode == Pass1   ? "pass 1 "
                                 : mode == Pass2 ? "pass 2 "
                                                 : "release ") +
                     dir + "/" + base + (mode == Pass2 ? shown[c] : hidden[c]));
        Sandbox sb;
        sb.WriteSettings({"2:200/1", sb.Path("out"), sb.Path("toss.log"), ".HID",
                          "find out* -type f > seen.txt"});
        sb.Write("VARDMOL.CFG", std::string("GROUP *\n") + sys.address + " .HLO\nEND\n");
        sb.Write(dir + "/" + base + (mode == Pass2 ? shown[c] : hidden[c]), "/files/a.pkt\n");
        std::string made = dir + "/" + base;
        std::transform(made.begin(), made.end(), made.begin(), ::tolower);
        const std::string madeShown = made + ".hlo";
        const std::string madeHidden = made + ".hid";

        RunResult r = mode == Release ? sb.Run({"release.log", sys.address, "2", "session.flag"})
                                      : sb.Run({});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const std::string end = mode == Release ? madeShown : madeHidden;
        EXPECT_EQ(sb.Read(end), "/files/a.pkt\n");
        Lines all;
        for (const char* root : {"out", "out.001"})
          if (sb.Exists(root))
            for (const auto& f : sb.Files(root)) all.push_back(std::string(root) + "/" + f);
        EXPECT_EQ(all, Lines{end});
        const Lines log = LogEntries(sb.Read(mode == Release ? "release.log" : "toss.log"));
        EXPECT_TRUE(Has(log, "& " + kMark + "Changed: " + sb.Path(end))) << sb.Read("toss.log");
        if (mode == Pass1) {
          EXPECT_EQ(sb.Read("seen.txt"), madeShown + "\n");
          EXPECT_TRUE(Has(log, "& " + kMark + "Changed: " + sb.Path(madeShown)));
        }
      }
    }
  }
}

class FlowFileJoin : public ::testing::Test {
 protected:
  void UseProcessor(const std::string& command) {
    sb.WriteSettings({"2:200/1", sb.Path("out"), sb.Path("toss.log"), ".HID", command});
    sb.Write("VARDMOL.CFG", "GROUP 2:200/17\n2:200/17 .HLO\nEND\n");
  }
  Lines Log(const std::string& rel = "toss.log") const { return LogEntries(sb.Read(rel)); }
  std::string Out(const std::string& name) const { return sb.Path("out/" + name); }

  Sandbox sb;
};

// The common way to two flow files: the system is busy in pass 1, the TIC
// processor (as the husky tools do) takes its flag and makes the lower-case
// flow file it builds, and the system is free again in pass 2.
TEST_F(FlowFileJoin, NewFlowFileOfASystemBusyInPassOneIsJoinedIntoTheHiddenOne) {
  UseProcessor("rm out/00c80011.bsy && printf '/files/new.tic\\n' >> out/00c80011.hlo");
  sb.Write("out/00c80011.HID", "/files/old.pkt\r\n");
  sb.Write("out/00c80011.bsy", "4242\n");

  RunResult r = sb.Run({});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(sb.Files("out"), Lines{"00c80011.HID"});
  EXPECT_EQ(sb.Read("out/00c80011.HID"), "/files/old.pkt\r\n/files/new.tic\n");
  EXPECT_EQ(Log(), (Lines{"+ Begin Vardmol v0.90b", "# Processing group for 2:200/17",
                          "% Processing AKA 2:200/17", "! " + kMark + "Node is online (busy)",
                          "& 0 Files changed",
                          "= Shell: " + std::string("rm out/00c80011.bsy && "
                                                    "printf '/files/new.tic\\n' "
                                                    ">> out/00c80011.hlo"),
                          "", "# Processing group for 2:200/17", "% Processing AKA 2:200/17",
                          "& " + kMark + "Joined: " + Out("00c80011.HID"), "& 1 File changed",
                          "+ End Vardmol", ""}));
}

// Pass 1 and release mode find a visible flow file beside the hidden one:
// the hidden lines go after the visible ones (a line end first when the
// last visible line has none), in one file.
TEST_F(FlowFileJoin, HiddenFlowFileIsJoinedIntoAVisibleOneInPassOneAndInReleaseMode) {
  for (bool release : {false, true}) {
    SCOPED_TRACE(release ? "release" : "pass 1");
    Sandbox box;
    box.WriteSettings({"2:200/1", box.Path("out"), box.Path("toss.log"), ".HID", "true"});
    box.Write("VARDMOL.CFG", "GROUP 2:200/17\n2:200/17 .HLO\nEND\n");
    box.Write("out/00c80011.hid", "/files/held.pkt\r\n");
    box.Write("out/00C80011.HLO", "/files/visible.pkt");  // no line end

    RunResult r = release ? box.Run({"release.log", "2:200/17", "2", "session.flag"}) : box.Run({});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string joined = "/files/visible.pkt\r\n/files/held.pkt\r\n";
    const Lines log = LogEntries(box.Read(release ? "release.log" : "toss.log"));
    EXPECT_TRUE(Has(log, "& " + kMark + "Joined: " + box.Path("out/00C80011.HLO")));
    if (release) {
      EXPECT_EQ(box.Files("out"), Lines{"00C80011.HLO"});
      EXPECT_EQ(box.Read("out/00C80011.HLO"), joined);
      EXPECT_TRUE(Has(log, "& 1 File changed"));
    } else {
      EXPECT_EQ(box.Files("out"), Lines{"00c80011.hid"});
      EXPECT_EQ(box.Read("out/00c80011.hid"), joined);
      EXPECT_EQ(std::count(log.begin(), log.end(), "& 1 File changed"), 2);
    }
  }
}

// Release mode joins the remote's files without a flag of its own: the
// mailer holds the remote's flag while it waits for the run. Another system
// of the remote's group may be in a session of its own, whose mailer could
// send the target in the middle of the join and lose the lines appended to
// it: its join happens under a flag of ours, and waits for a later run while
// the system is busy.
TEST_F(FlowFileJoin, ReleaseJoinsAnotherSystemOfTheGroupOnlyUnderItsFlag) {
  for (bool pointBusy : {false, true}) {
    SCOPED_TRACE(pointBusy ? "point busy" : "point free");
    Sandbox box;
    box.WriteSettings({"2:200/1", box.Path("out"), box.Path("toss.log"), ".HID", "true"});
    box.Write("VARDMOL.CFG", "GROUP 2:200/17\n2:200/17 .HLO\n2:200/17.3 .HLO\nEND\n");
    const std::string pid = std::to_string(::getpid()) + "\n";
    box.Write("out/00c80011.bsy", pid);  // the session with the remote
    box.Write("out/00c80011.hid", "/files/boss-held.pkt\n");
    box.Write("out/00c80011.hlo", "/files/boss.pkt\n");
    box.Write("out/00c80011.pnt/00000003.hid", "/files/point-held.pkt\n");
    box.Write("out/00c80011.pnt/00000003.hlo", "/files/point.pkt\n");
    // Another session's flag: a live process that did not start the run.
    const std::string other = "1\n";
    if (pointBusy) box.Write("out/00c80011.pnt/00000003.bsy", other);

    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_GE(inotify_add_watch(fd, box.Path("out/00c80011.pnt").c_str(),
                                IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO),
              0);
    RunResult r = box.Run({"release.log", "2:200/17", "2", "session.flag"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    Lines events;
    alignas(inotify_event) char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) {
      for (char* p = buf; p < buf + n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(p);
        if (e->len)
          events.push_back(((e->mask & IN_CREATE) ? "create " : "other ") + std::string(e->name));
        p += sizeof(inotify_event) + e->len;
      }
    }
    close(fd);

    EXPECT_EQ(box.Read("out/00c80011.hlo"), "/files/boss.pkt\n/files/boss-held.pkt\n");
    Lines files = {"00c80011.bsy", "00c80011.hlo", "00c80011.pnt/00000003.hlo"};
    if (pointBusy)
      files.insert(files.begin() + 2, {"00c80011.pnt/00000003.bsy", "00c80011.pnt/00000003.hid"});
    EXPECT_EQ(box.Files("out"), files);
    const Lines log = LogEntries(box.Read("release.log"));
    EXPECT_TRUE(Has(log, "& " + kMark + "Joined: " + box.Path("out/00c80011.hlo")));
    const std::string pointShown = box.Path("out/00c80011.pnt/00000003.hlo");
    if (pointBusy) {
      EXPECT_EQ(box.Read("out/00c80011.pnt/00000003.hid"), "/files/point-held.pkt\n");
      EXPECT_EQ(box.Read("out/00c80011.pnt/00000003.hlo"), "/files/point.pkt\n");
      EXPECT_EQ(box.Read("out/00c80011.pnt/00000003.bsy"), other);
      EXPECT_TRUE(Has(log, "! " + kMark + "Node is online (busy)"));
      EXPECT_EQ(events, Lines{});
    } else {
      EXPECT_FALSE(box.Exists("out/00c80011.pnt/00000003.hid"));
      EXPECT_EQ(box.Read("out/00c80011.pnt/00000003.hlo"),
                "/files/point.pkt\n/files/point-held.pkt\n");
      EXPECT_TRUE(Has(log, "& " + kMark + "Joined: " + pointShown));
      // The flag is made before the source goes and removed after it.
      EXPECT_EQ(events, (Lines{"create 00000003.bsy", "other 00000003.hid", "other 00000003.bsy"}));
    }
  }
}

// A join that cannot be written keeps both files as they were and says
// "Can't rename". The outbound is a small file system of its own (skipped
// where it cannot be mounted): full, or read-only.
TEST_F(FlowFileJoin, FailedAppendRemovesNothing) {
  for (bool full : {true, false}) {
    SCOPED_TRACE(full ? "full file system" : "read-only file system");
    Sandbox box;
    box.MakeDir("out");
    if (mount("tmpfs", box.Path("out").c_str(), "tmpfs", 0, "size=64k,mode=0755") != 0)
      GTEST_SKIP() << "cannot mount a tmpfs here";
    struct Unmount {
      std::string path;
      ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
    } unmount{box.Path("out")};
    box.WriteSettings({"2:200/1", box.Path("out"), box.Path("toss.log"), ".HID", "true"});
    box.Write("VARDMOL.CFG", "GROUP 2:200/17\n2:200/17 .HLO\nEND\n");
    box.Write("out/00c80011.HID", "/files/held.pkt\r\n");
    // Exactly one page, so that any append needs another.
    const std::string visible = std::string(4094, 'x') + "\r\n";
    box.Write("out/00c80011.hlo", visible);
    if (full) {
      FILE* filler = std::fopen(box.Path("out/filler").c_str(), "w");
      ASSERT_NE(filler, nullptr);
      const std::string page(4096, 'f');
      while (std::fwrite(page.data(), 1, page.size(), filler) == page.size()) {
      }
      std::fclose(filler);
    } else {
      ASSERT_EQ(mount(nullptr, box.Path("out").c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr),
                0);
    }

    RunResult r = box.Run({"release.log", "2:200/17", "2", "session.flag"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(box.Read("out/00c80011.HID"), "/files/held.pkt\r\n");
    EXPECT_EQ(box.Read("out/00c80011.hlo"), visible);
    const Lines log = LogEntries(box.Read("release.log"));
    EXPECT_TRUE(Has(log, "? " + kMark + "Can't rename " + box.Path("out/00c80011.HID")));
    EXPECT_TRUE(Has(log, "& 0 Files changed"));
  }
}

// Upper-case names and directories beside a processor that writes the
// lower-case names it builds, as the Linux tossers do: a visible upper-case
// twin of a hidden file, an upper-case point directory, an upper-case zone
// directory, and two hidden names of one system. After one toss run every
// system has one flow file, hidden, in the lower-case directory, with all
// its lines; --status before it tells each state.
TEST(FlowFileNames, EveryCaseOfAFlowFileEndsAsOneHiddenFileInTheLowerCaseDirectory) {
  Sandbox sb;
  const std::string processor =
      "echo new >> outb/139c0012.hlo && echo point-new >> outb/139c0011.pnt/0000000a.hlo && "
      "echo zone-new >> outb.001/0069002a.hlo";
  sb.WriteSettings({"2:200/1", sb.Path("outb"), sb.Path("toss.log"), ".HID", processor});
  sb.Write("VARDMOL.CFG",
           "GROUP *\n2:5020/18 .HLO\n2:5020/17.10 .HLO\n1:105/42 .HLO\n2:5020/19 .HLO\nEND\n");
  // Oldest first: each file a little older than the next, as the order of
  // the lines joined follows the modification times.
  struct File {
    const char* path;
    const char* line;
  };
  const File files[] = {
      {"outb/139C0012.HLO", "visible"},
      {"outb/139C0012.HID", "held"},
      {"outb/139C0011.PNT/0000000A.HID", "point-held"},
      {"OUTB.001/0069002A.HID", "zone-held"},
      {"outb/139C0013.HID", "twin-old"},
      {"outb/139c0013.hid", "twin-new"},
  };
  int age = 100;
  for (const File& f : files) {
    sb.Write(f.path, std::string(f.line) + "\n");
    const timespec times[2] = {{1700000000 - age, 0}, {1700000000 - age, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, sb.Path(f.path).c_str(), times, 0), 0);
    age -= 10;
  }

  RunResult status = sb.Run({"--status"});
  ASSERT_EQ(status.exitCode, 0) << status.err;
  Lines states;
  for (std::size_t at = 0, end; (end = status.out.find('\n', at)) != std::string::npos;
       at = end + 1) {
    const std::string row = status.out.substr(at, end - at);
    const std::size_t tab = row.find('\t', row.find('\t', row.find('\t') + 1) + 1);
    if (row.rfind("*\t", 0) == 0)
      states.push_back(row.substr(tab + 1, row.find('\t', tab + 1) - tab - 1));
  }
  EXPECT_EQ(states, (Lines{"both", "hidden", "hidden", "twins"})) << status.out;
  EXPECT_NE(status.out.find("4 AKA lines: 2 hidden, 0 shown, 1 both, 1 twins, 0 pending, 0 busy\n"),
            std::string::npos)
      << status.out;

  // A mode the umask would cut: the directories made get it whole.
  ASSERT_EQ(chmod(sb.Path("outb").c_str(), 0777), 0);
  RunResult r = sb.Run({});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(sb.Files("outb"), (Lines{"139c0011.pnt/0000000a.hid", "139c0012.hid", "139c0013.hid"}));
  EXPECT_EQ(sb.Files("outb.001"), Lines{"0069002a.hid"});
  EXPECT_EQ(sb.Files("OUTB.001"), Lines{});
  EXPECT_EQ(sb.Read("outb/139c0012.hid"), "visible\nheld\nnew\n");
  EXPECT_EQ(sb.Read("outb/139c0011.pnt/0000000a.hid"), "point-held\npoint-new\n");
  EXPECT_EQ(sb.Read("outb.001/0069002a.hid"), "zone-held\nzone-new\n");
  EXPECT_EQ(sb.Read("outb/139c0013.hid"), "twin-old\ntwin-new\n");
  // The log names every file as made.
  const Lines log = LogEntries(sb.Read("toss.log"));
  for (const char* made :
       {"outb/139c0011.pnt/0000000a.hlo", "outb.001/0069002a.hlo", "outb/139c0013.hlo",
        "outb/139c0012.hid", "outb/139c0011.pnt/0000000a.hid", "outb.001/0069002a.hid",
        "outb/139c0013.hid"})
    EXPECT_TRUE(Has(log, "& " + kMark + "Changed: " + sb.Path(made))) << made;
  EXPECT_TRUE(Has(log, "& " + kMark + "Joined: " + sb.Path("outb/139C0012.HLO")));
  EXPECT_TRUE(Has(log, "& " + kMark + "Joined: " + sb.Path("outb/139c0012.hid")));
  EXPECT_TRUE(Has(log, "& " + kMark + "Joined: " + sb.Path("outb/139c0013.hlo")));
  // The lower-case directories made have the outbound's mode.
  struct stat point;
  ASSERT_EQ(stat(sb.Path("outb/139c0011.pnt").c_str(), &point), 0);
  EXPECT_EQ(point.st_mode & 07777, 0777u);
}

}  // namespace
}  // namespace vardmol::e2e
