// An instance directory that another user could change under the run is
// refused before anything is opened; a run as root on a directory of the
// mailer's user runs as that user, so that whatever it makes is theirs.
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/support/sandbox.h"

namespace vardmol::e2e {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

std::string NameOf(uid_t uid) {
  const passwd* pw = getpwuid(uid);
  return pw ? pw->pw_name : "uid " + std::to_string(uid);
}

struct stat Lstat(const std::string& path) {
  struct stat st {};
  lstat(path.c_str(), &st);
  return st;
}

// The program's files in etc/, a held flow file in out/, logs in logs/.
class InstanceTrustTest : public ::testing::Test {
 protected:
  void SetUp() override {
    box_.MakeDir("etc");
    box_.MakeDir("logs");
    box_.Write("out/00c80011.hid", "/files/a.tic\r\n");
    box_.Write("etc/VARDMOL.CFG", "GROUP 2:200/17\r\n2:200/17 .HLO\r\nEND\r\n");
    box_.Write("etc/VARDMOL.INI",
               SettingsBytes({"2:200/1", box_.Path("out"), box_.Path("logs/toss.log"), ".HID",
                              "touch " + box_.Path("out/processor.ran")}));
  }
  RunResult RunIn(const std::string& dir, std::vector<std::string> words) const {
    words.insert(words.begin(), {"--dir", dir});
    return box_.Run(words);
  }
  // Every kind of run that works in the directory.
  std::vector<std::vector<std::string>> RunKinds() const {
    return {{},
            {box_.Path("logs/release.log"), "2:200/17", "2", box_.Path("logs/release.flag")},
            {"--recover"},
            {"--status"},
            {"--check"},
            {"--set", "Flow Ext=.HHH"},
            {"/SETUP"}};
  }

  Sandbox box_;
};

TEST_F(InstanceTrustTest, AHostileDirectoryOrFileIsRefusedAndNothingIsTouched) {
  const std::string me = NameOf(geteuid());
  box_.MakeDir("elsewhere");
  box_.Write("outside.pnd", "whatever a record holds\n");
  const std::string ini = box_.Read("etc/VARDMOL.INI");
  struct Case {
    const char* name;
    std::function<void()> setup;
    std::string dir;      // given to --dir
    std::string refused;  // the path, what it is, and the mode
  };
  const Case cases[] = {
      {"the directory a link", [&] { fs::create_directory_symlink("etc", box_.Path("linked")); },
       box_.Path("linked"),
       box_.Path("linked") + " is a symbolic link (owner " + me + ", mode 0777)"},
      {"the directory writable by everyone, sticky as /tmp is",
       [&] { fs::permissions(box_.Path("etc"), static_cast<fs::perms>(01777)); }, box_.Path("etc"),
       box_.Path("etc") + " is writable by everyone (owner " + me + ", mode 1777)"},
      {"VARDMOL.PND a link to a file outside",
       [&] { fs::create_symlink(box_.Path("outside.pnd"), box_.Path("etc/VARDMOL.PND")); },
       box_.Path("etc"),
       box_.Path("etc/VARDMOL.PND") + " is a symbolic link (owner " + me + ", mode 0777)"},
      {"VARDMOL.JNL a link to a directory outside",
       [&] { fs::create_directory_symlink(box_.Path("elsewhere"), box_.Path("etc/VARDMOL.JNL")); },
       box_.Path("etc"),
       box_.Path("etc/VARDMOL.JNL") + " is a symbolic link (owner " + me + ", mode 0777)"},
      {"VARDMOL.INI writable by everyone",
       [&] { fs::permissions(box_.Path("etc/VARDMOL.INI"), static_cast<fs::perms>(0666)); },
       box_.Path("etc"),
       box_.Path("etc/VARDMOL.INI") + " is writable by everyone (owner " + me + ", mode 0666)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.setup();
    for (const auto& words : RunKinds()) {
      SCOPED_TRACE(::testing::PrintToString(words));
      RunResult run = RunIn(c.dir, words);
      EXPECT_EQ(run.exitCode, 1);
      EXPECT_EQ(run.err, "vardmol: refused: " + c.refused + "\n");
      EXPECT_EQ(run.out, "");
    }
    EXPECT_EQ(box_.Files("out"), Lines{"00c80011.hid"});
    EXPECT_EQ(box_.Files("logs"), Lines{});
    EXPECT_EQ(box_.Files("elsewhere"), Lines{});
    EXPECT_EQ(box_.Read("outside.pnd"), "whatever a record holds\n");
    EXPECT_EQ(box_.Read("etc/VARDMOL.INI"), ini);
    EXPECT_FALSE(box_.Exists("etc/VARDMOL.LCK"));
    EXPECT_FALSE(box_.Exists("etc/vardmol.ERR"));
    // --help and --version still answer.
    EXPECT_EQ(RunIn(c.dir, {"--help"}).exitCode, 0);
    EXPECT_EQ(RunIn(c.dir, {"--version"}).exitCode, 0);
    // Back to a sound directory for the next case.
    fs::remove(box_.Path("linked"));
    fs::remove(box_.Path("etc/VARDMOL.PND"));
    fs::remove(box_.Path("etc/VARDMOL.JNL"));
    fs::permissions(box_.Path("etc"), static_cast<fs::perms>(0755));
    fs::permissions(box_.Path("etc/VARDMOL.INI"), static_cast<fs::perms>(0644));
  }
  // A group of the mailer's users may write; the run then goes ahead.
  fs::permissions(box_.Path("etc"), static_cast<fs::perms>(02775));
  RunResult run = RunIn(box_.Path("etc"), {});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(box_.Exists("out/processor.ran"));
}

// The owner of the directory, as root: the run becomes that user (its passwd
// entry's group, or the directory's group for a uid without an entry), and
// every file it makes, the processor's too, is that user's.
TEST_F(InstanceTrustTest, RootRunsAsTheOwnerOfTheDirectory) {
  if (geteuid() != 0) GTEST_SKIP() << "needs a run as root";
  // The way to the sandbox's directories for a user other than root.
  fs::permissions(box_.dir(), static_cast<fs::perms>(0755));
  struct Case {
    uid_t uid;
    gid_t dirGid;
    std::string name;  // as --status names the user
    gid_t gid;         // of the files the run makes
  };
  const passwd* nobody = getpwuid(65534);
  std::vector<Case> cases = {{4000000, 4000002, "uid 4000000", 4000002}};
  if (nobody != nullptr) cases.push_back({65534, 0, nobody->pw_name, nobody->pw_gid});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* dir : {"etc", "out", "logs"}) {
      ASSERT_EQ(chown(box_.Path(dir).c_str(), c.uid, c.dirGid), 0);
      for (const auto& e : fs::recursive_directory_iterator(box_.Path(dir)))
        ASSERT_EQ(lchown(e.path().c_str(), c.uid, c.dirGid), 0);
    }
    const std::string heading =
        "running as " + c.name + " (the owner of " + box_.Path("etc") + "), not root\n";
    for (const char* tool : {"--status", "--check"}) {
      RunResult run = RunIn(box_.Path("etc"), {tool});
      EXPECT_EQ(run.out.rfind(heading, 0), 0u) << tool << "\n" << run.out << run.err;
    }

    RunResult toss = RunIn(box_.Path("etc"), {});
    EXPECT_EQ(toss.exitCode, 0) << toss.err;
    EXPECT_EQ(box_.Files("out"), (Lines{"00c80011.hid", "processor.ran"}));
    for (const char* made : {"logs/toss.log", "out/processor.ran", "etc/VARDMOL.LCK"}) {
      const struct stat st = Lstat(box_.Path(made));
      EXPECT_EQ(st.st_uid, c.uid) << made;
      EXPECT_EQ(st.st_gid, c.gid) << made;
    }
    // A release run makes the lower-case directories of a new point as
    // that user too.
    box_.Write("etc/VARDMOL.CFG", "GROUP 2:200/17\r\n2:200/17.3 .HLO\r\nEND\r\n");
    box_.Write("out/00c80011.PNT/00000003.hid", "/files/b.tic\r\n");
    ASSERT_EQ(chown(box_.Path("out/00c80011.PNT").c_str(), c.uid, c.dirGid), 0);
    ASSERT_EQ(chown(box_.Path("out/00c80011.PNT/00000003.hid").c_str(), c.uid, c.dirGid), 0);
    RunResult release = RunIn(box_.Path("etc"), {box_.Path("logs/release.log"), "2:200/17.3", "2",
                                                 box_.Path("logs/release.flag")});
    EXPECT_EQ(release.exitCode, 0) << release.err;
    for (const char* made : {"logs/release.log", "logs/release.flag", "out/00c80011.pnt"}) {
      const struct stat st = Lstat(box_.Path(made));
      EXPECT_EQ(st.st_uid, c.uid) << made;
    }
    EXPECT_TRUE(box_.Exists("out/00c80011.pnt/00000003.hlo"));
    // Reset for the next owner.
    fs::remove_all(box_.Path("out"));
    fs::remove_all(box_.Path("logs"));
    fs::remove(box_.Path("etc/VARDMOL.LCK"));
    box_.Write("out/00c80011.hid", "/files/a.tic\r\n");
    box_.MakeDir("logs");
    box_.Write("etc/VARDMOL.CFG", "GROUP 2:200/17\r\n2:200/17 .HLO\r\nEND\r\n");
  }
}

// As root, on a directory of the mailer's user that holds a file of a third
// user: refused, by the file's path, before anything is done.
TEST_F(InstanceTrustTest, AFileOfAThirdUserIsRefusedAfterTheSwitch) {
  if (geteuid() != 0) GTEST_SKIP() << "needs a run as root";
  fs::permissions(box_.dir(), static_cast<fs::perms>(0755));
  for (const char* dir : {"etc", "out", "logs"})
    ASSERT_EQ(chown(box_.Path(dir).c_str(), 65534, 65534), 0);
  ASSERT_EQ(chown(box_.Path("etc/VARDMOL.CFG").c_str(), 65534, 65534), 0);
  ASSERT_EQ(chown(box_.Path("etc/VARDMOL.INI").c_str(), 4000000, 4000000), 0);
  fs::permissions(box_.Path("etc/VARDMOL.INI"), static_cast<fs::perms>(0644));
  for (const auto& words : RunKinds()) {
    SCOPED_TRACE(::testing::PrintToString(words));
    RunResult run = RunIn(box_.Path("etc"), words);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "vardmol: refused: " + box_.Path("etc/VARDMOL.INI") +
                           " is owned by neither root nor " + NameOf(65534) +
                           " (owner uid 4000000, mode 0644)\n");
  }
  EXPECT_EQ(box_.Files("out"), Lines{"00c80011.hid"});
  EXPECT_EQ(box_.Files("logs"), Lines{});
  EXPECT_FALSE(box_.Exists("etc/VARDMOL.LCK"));
}

// A switch that cannot be made (here root of a user namespace, where the
// directory's owner is not mapped and groups cannot be set) refuses the run.
TEST_F(InstanceTrustTest, ASwitchThatFailsRefusesTheRun) {
  if (geteuid() != 0) GTEST_SKIP() << "needs a run as root";
  if (std::system("unshare -r true 2>/dev/null") != 0) GTEST_SKIP() << "no user namespaces";
  ASSERT_EQ(chown(box_.Path("etc").c_str(), 4000000, 4000000), 0);
  const std::string command = "TERM=dumb unshare -r " + box_.program() + " --dir " +
                              box_.Path("etc") + " </dev/null >" + box_.Path("logs/out") + " 2>" +
                              box_.Path("logs/err");
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  const std::string err = box_.Read("logs/err");
  EXPECT_EQ(err.rfind("vardmol: refused: cannot run as ", 0), 0u) << err;
  EXPECT_NE(err.find(", the owner of " + box_.Path("etc") + " ("), std::string::npos) << err;
  EXPECT_EQ(box_.Read("logs/out"), "");
  EXPECT_EQ(box_.Files("out"), Lines{"00c80011.hid"});
  EXPECT_EQ(box_.Files("logs"), (Lines{"err", "out"}));
  EXPECT_FALSE(box_.Exists("etc/VARDMOL.LCK"));
}

}  // namespace
}  // namespace vardmol::e2e
