// The first step of every run, as a whole program shows it: what runs that
// were killed left (a join half done, a temporary record, a pending record)
// is put right by whichever run comes next, under a log line of its own;
// and a run that was not interrupted leaves nothing that the next one would
// take for an interruption.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/sandbox.h"

namespace vardmol::e2e {
namespace {

using Lines = std::vector<std::string>;

const std::string kMark = "\u2558\u2550 ";

std::string BootId() {
  std::ifstream in("/proc/sys/kernel/random/boot_id");
  std::string id;
  std::getline(in, id);
  return id;
}

// The note a join of source into target writes before it appends, by a run
// (pid 999999, surely gone) that then appended `appended` of it and died.
void LeaveHalfJoin(const Sandbox& sb, const std::string& source, const std::string& target,
                   const std::string& appended) {
  struct stat s {
  }, t{};
  ASSERT_EQ(stat(sb.Path(source).c_str(), &s), 0);
  ASSERT_EQ(stat(sb.Path(target).c_str(), &t), 0);
  const std::string src = sb.Path(source), dst = sb.Path(target);
  const std::string note = "vardmol join 2\nrun 999999 5 " + BootId() + "\n" +
                           std::to_string(s.st_dev) + " " + std::to_string(s.st_ino) + " " +
                           std::to_string(s.st_size) + "\n" + std::to_string(t.st_dev) + " " +
                           std::to_string(t.st_ino) + " " + std::to_string(t.st_size) + " 0\n" +
                           std::to_string(src.size()) + " " + src + "\n" +
                           std::to_string(dst.size()) + " " + dst + "\nend\n";
  sb.Write("VARDMOL.JNL/00000000000000ab", note);
  sb.Write(target, sb.Read(target) + appended);
}

Settings Usual(const Sandbox& sb, const std::string& execute = "true") {
  return {"2:200/1", sb.Path("out"), sb.Path("toss.log"), ".HID", execute};
}

// A join that a killed run left half done is undone by the very next run,
// whatever it is: a release run for a remote in no group, or --recover with
// no pending record. It is logged under a line of its own, never under
// another system's "Processing AKA", and --status shows it before.
TEST(FirstStep, AHalfJoinIsUndoneByAnyRunUnderALineOfItsOwn) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* log;
  } const cases[] = {
      {"release run for a remote in no group", {"rel.log", "3:999/9", "2", "rel.flag"}, "rel.log"},
      {"--recover without a record", {"--recover"}, "toss.log"},
      {"toss run", {}, "toss.log"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    sb.WriteSettings(Usual(sb));
    sb.Write("VARDMOL.CFG", "GROUP 2:200/18\n2:200/18 .HLO\nEND\n");
    sb.Write("out/00c80011.hid", "/files/held.pkt\n");
    sb.Write("out/00c80011.hlo", "/files/shown.pkt\n");
    LeaveHalfJoin(sb, "out/00c80011.hid", "out/00c80011.hlo", "/files/he");

    RunResult status = sb.Run({"--status"});
    EXPECT_NE(status.out.find("journal: join note of run 999999 since "), std::string::npos)
        << status.out;
    EXPECT_NE(status.out.find("(gone; the next run puts it right): " + sb.Path("out/00c80011.hlo")),
              std::string::npos)
        << status.out;

    RunResult r = sb.Run(c.args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(sb.Read("out/00c80011.hlo"), "/files/shown.pkt\n");
    EXPECT_EQ(sb.Read("out/00c80011.hid"), "/files/held.pkt\n");
    EXPECT_TRUE(sb.Files("VARDMOL.JNL").empty());
    const Lines log = LogEntries(sb.Read(c.log));
    const Lines expected = {
        "! Putting right a join of a killed run",
        "& " + kMark + "Join of a killed run undone: " + sb.Path("out/00c80011.hlo")};
    EXPECT_NE(std::search(log.begin(), log.end(), expected.begin(), expected.end()), log.end())
        << sb.Read(c.log);
  }
}

// Runs that were not interrupted leave no record, and the next run does
// not say it hides what an interrupted run left.
TEST(FirstStep, NoFalseAlarmAfterRunsThatWereNotInterrupted) {
  struct Case {
    const char* name;
    const char* control;  // nullptr: no control file
    const char* execute;
  } const cases[] = {
      {"no control file", nullptr, "true"},
      // The processor ends the run with SIGTERM: everything is hidden back.
      {"ended by a signal after pass 1", "GROUP *\n2:200/17 .HLO\nEND\n", "kill -TERM $PPID"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    sb.WriteSettings(Usual(sb, c.execute));
    if (c.control != nullptr) sb.Write("VARDMOL.CFG", c.control);
    sb.Write("out/00c80011.hid", "/files/held.pkt\n");
    sb.Run({});
    EXPECT_FALSE(sb.Exists("VARDMOL.PND"));
    EXPECT_EQ(sb.Files("out"), (Lines{"00c80011.hid"}));
    sb.Write("VARDMOL.CFG", "GROUP *\n2:200/17 .HLO\nEND\n");
    sb.Write("toss.log", "");
    ASSERT_EQ(sb.Run({"--recover"}).exitCode, 0);
    EXPECT_EQ(sb.Read("toss.log").find("interrupted"), std::string::npos) << sb.Read("toss.log");
  }
}

// The instance directory's files are no longer trusted blindly: a journal
// that is a file keeps a toss run from showing anything (a join it could
// not note would leave held mail shown), a temporary record left by a
// killed writer goes, a lock file of an earlier version becomes 0600, and
// a flock on the directory (the lock of an earlier version) holds no one
// up.
TEST(FirstStep, InstanceFilesAreCheckedBeforeAnythingIsShown) {
  {
    Sandbox sb;
    sb.WriteSettings(Usual(sb));
    sb.Write("VARDMOL.CFG", "GROUP *\n2:200/17 .HLO\nEND\n");
    sb.Write("out/00c80011.hid", "/files/held.pkt\n");
    sb.Write("VARDMOL.JNL", "not a directory\n");
    RunResult r = sb.Run({});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("cannot keep join notes in " + sb.Path("VARDMOL.JNL")), std::string::npos)
        << r.err;
    EXPECT_EQ(sb.Files("out"), (Lines{"00c80011.hid"}));
    EXPECT_FALSE(sb.Exists("VARDMOL.PND"));
  }
  {
    Sandbox sb;
    sb.WriteSettings(Usual(sb));
    sb.Write("VARDMOL.CFG", "GROUP *\n2:200/17 .HLO\nEND\n");
    sb.Write("out/00c80011.hid", "/files/held.pkt\n");
    sb.Write("VARDMOL.PND.new", "VARDMOL pending record\nrun 999999 5 -\n");
    sb.Write("VARDMOL.LCK", "");
    ASSERT_EQ(chmod(sb.Path("VARDMOL.LCK").c_str(), 0644), 0);
    const int dir = open(sb.dir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir, 0);
    ASSERT_EQ(flock(dir, LOCK_EX), 0);
    RunResult r = sb.Run({"--recover"});
    close(dir);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_FALSE(sb.Exists("VARDMOL.PND.new"));
    struct stat st {};
    ASSERT_EQ(stat(sb.Path("VARDMOL.LCK").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
}

}  // namespace
}  // namespace vardmol::e2e
