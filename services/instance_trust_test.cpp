/*
 * Checks the verdicts on single entries, the walk over an instance directory, and the permanent
 * change of user. EntryRefusal is fed modes and owners as plain numbers, so it needs no files. The
 * directory tests build real files in scratch directories and compare only the start of a refusal,
 * since owner and mode depend on who runs them. BecomeUser cannot be undone, so it runs in forked
 * children that report through their exit status, and only when the tests run as root.
 */
#include "services/instance_trust.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/scratch_dir.h"

namespace vardmol {
namespace {

// Ids no test machine gives a passwd entry.
constexpr uid_t kOther = 4000000;
constexpr uid_t kMe = 4000001;

TEST(EntryRefusalTest, ModeOwnerAndTypeGiveTheVerdict) {
  struct Case {
    mode_t mode;
    uid_t owner;
    std::string refusal;  // after "refused: P "
  };
  // The type is judged first, then the world-write bit, then the owner: a link of mode 0777 is
  // called a link, not writable. Mode 02775 passes because its last digit, 5, lacks the write bit
  // 2; 0646 fails because 6 has it.
  const Case cases[] = {
      {S_IFDIR | 0755, kMe, ""},
      {S_IFDIR | 0700, 0, ""},
      {S_IFDIR | 02775, kMe, ""},  // the mailer users' group may write
      {S_IFREG | 0664, 0, ""},
      {S_IFREG | 0600, kMe, ""},
      {S_IFDIR | 0777, kMe, "is writable by everyone (owner uid 4000001, mode 0777)"},
      {S_IFDIR | 01777, 0, "is writable by everyone (owner root, mode 1777)"},
      {S_IFREG | 0646, kMe, "is writable by everyone (owner uid 4000001, mode 0646)"},
      {S_IFREG | 0644, kOther,
       "is owned by neither root nor uid 4000001 (owner uid 4000000, mode 0644)"},
      {S_IFDIR | 0700, kOther,
       "is owned by neither root nor uid 4000001 (owner uid 4000000, mode 0700)"},
      {S_IFLNK | 0777, kMe, "is a symbolic link (owner uid 4000001, mode 0777)"},
      {S_IFLNK | 0777, 0, "is a symbolic link (owner root, mode 0777)"},
      {S_IFCHR | 0666, 0, "is a device (owner root, mode 0666)"},
      {S_IFIFO | 0600, kMe, "is a FIFO (owner uid 4000001, mode 0600)"},
      {S_IFSOCK | 0755, kMe, "is a socket (owner uid 4000001, mode 0755)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refusal);
    EXPECT_EQ(EntryRefusal("P", c.mode, c.owner, kMe),
              c.refusal.empty() ? "" : "refused: P " + c.refusal);
  }
  // Root's own run trusts only root's entries.
  EXPECT_EQ(EntryRefusal("P", S_IFREG | 0644, kMe, 0),
            "refused: P is owned by neither root nor root (owner uid 4000001, mode 0644)");
}

// The directory as the program is given it, with its files made hostile one
// way at a time. The scratch directory is this user's own: no case switches
// the test process to another user.
TEST(TrustInstanceDirTest, EachHostileFileIsRefusedByItsPath) {
  using Setup = std::function<void(const std::string& dir)>;
  struct Case {
    const char* name;
    Setup setup;
    std::string refused;  // path relative to the directory, what it is
  };
  auto put = [](const std::string& path) { std::ofstream(path) << "x"; };
  // A directory in place of VARDMOL.INI is accepted here: by type, EntryRefusal rejects only
  // links, devices, FIFOs and sockets, and does not ask for a regular file.
  const Case cases[] = {
      {"nothing there yet", [](const std::string&) {}, ""},
      {"every file in place",
       [&](const std::string& d) {
         for (const char* f :
              {"VARDMOL.CFG", "VARDMOL.INI", "vardmol.ERR", "VARDMOL.PND", "VARDMOL.LCK"})
           put(d + "/" + f);
         mkdir((d + "/VARDMOL.JNL").c_str(), 0755);
         put(d + "/VARDMOL.JNL/0000000000000001");
         // chmod is not subject to the umask, so the group write bits are really set; the modes
         // given by mkdir and ofstream would be cut by it.
         chmod(d.c_str(), 0775);
         chmod((d + "/VARDMOL.INI").c_str(), 0664);
       },
       ""},
      {"a directory where a file goes",
       [](const std::string& d) { mkdir((d + "/VARDMOL.INI").c_str(), 0755); }, ""},
      {"the directory writable by everyone", [](const std::string& d) { chmod(d.c_str(), 01777); },
       " is writable by everyone"},
      {"VARDMOL.PND a link",
       [](const std::string& d) { symlink("/dev/zero", (d + "/VARDMOL.PND").c_str()); },
       "/VARDMOL.PND is a symbolic link"},
      {"VARDMOL.PND.new a link",
       [](const std::string& d) { symlink("/etc/passwd", (d + "/VARDMOL.PND.new").c_str()); },
       "/VARDMOL.PND.new is a symbolic link"},
      {"VARDMOL.JNL a link",
       [](const std::string& d) { symlink("elsewhere", (d + "/VARDMOL.JNL").c_str()); },
       "/VARDMOL.JNL is a symbolic link"},
      {"a note in the journal a link",
       [](const std::string& d) {
         mkdir((d + "/VARDMOL.JNL").c_str(), 0755);
         symlink("/etc/passwd", (d + "/VARDMOL.JNL/0000000000000001.new").c_str());
       },
       "/VARDMOL.JNL/0000000000000001.new is a symbolic link"},
      {"the error file writable by everyone",
       [&](const std::string& d) {
         put(d + "/vardmol.ERR");
         chmod((d + "/vardmol.ERR").c_str(), 0666);
       },
       "/vardmol.ERR is writable by everyone"},
      {"VARDMOL.LCK a FIFO",
       [](const std::string& d) { mkfifo((d + "/VARDMOL.LCK").c_str(), 0600); },
       "/VARDMOL.LCK is a FIFO"},
      {"VARDMOL.CFG a link to a good file",
       [&](const std::string& d) {
         put(d + "/real.cfg");
         symlink("real.cfg", (d + "/VARDMOL.CFG").c_str());
       },
       "/VARDMOL.CFG is a symbolic link"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScratchDir scratch("vardmol_trust");
    c.setup(scratch.path());
    const std::string refusal = TrustInstanceDir(scratch.path() + "/", "vardmol.ERR");
    // Only after the verdict: two setups change the directory's mode, and resetting it earlier
    // would hide that from the check.
    chmod(scratch.path().c_str(), 0700);
    if (c.refused.empty()) {
      EXPECT_EQ(refusal, "");
    } else {
      // rfind from position 0 matches only at the start, giving a prefix test. For the directory
      // itself the text is "refused: DIR is writable by everyone (owner ", with the final '/'
      // already stripped.
      EXPECT_EQ(refusal.rfind("refused: " + scratch.path() + c.refused + " (owner ", 0), 0u)
          << refusal;
    }
  }
  // Holds for a root run too: the scratch directory is then root's, so there is no other owner to
  // switch to.
  EXPECT_EQ(RunningAsLine(), "");
}

// The directory named through a link, with or without its final '/'.
TEST(TrustInstanceDirTest, ALinkedDirectoryIsRefused) {
  test::ScratchDir scratch("vardmol_trust");
  mkdir(scratch.Path("real").c_str(), 0755);
  symlink("real", scratch.Path("link").c_str());
  EXPECT_EQ(TrustInstanceDir(scratch.Path("real/"), "vardmol.ERR"), "");
  // Both spellings must give one message: lstat on "link/" would follow the link and see the good
  // directory, so TrustInstanceDir strips the slash first.
  for (const std::string& given : {scratch.Path("link"), scratch.Path("link/")}) {
    EXPECT_EQ(TrustInstanceDir(given, "vardmol.ERR")
                  .rfind("refused: " + scratch.Path("link") + " is a symbolic link (owner ", 0),
              0u)
        << given;
  }
}

// In a child, as root: the ids and groups after BecomeUser, and root out of
// reach for good.
TEST(BecomeUserTest, TheProcessKeepsNoTraceOfRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "needs a run as root";
  struct Case {
    uid_t uid;
    gid_t gid;       // handed in; used only without a passwd entry
    gid_t expected;  // the gid afterwards, and the one group
  };
  const Case cases[] = {
      {65534, 0, 65534},  // nobody: its own entry's gid, not the one handed in
      {kOther, 4000002, 4000002},
  };
  for (const Case& c : cases) {
    // Without an entry BecomeUser keeps the gid handed in, 0, and the expected 65534 could not
    // hold.
    if (c.uid == 65534 && getpwuid(65534) == nullptr) continue;
    SCOPED_TRACE(c.uid);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit, so it never returns into the test runner or runs its exit
    // handlers; codes 1 to 5 tell which check failed.
    if (child == 0) {
      if (!BecomeUser(c.uid, c.gid).empty()) _exit(1);
      gid_t groups[64];
      const int n = getgroups(64, groups);
      if (n < 0) _exit(2);
      for (int i = 0; i < n; ++i)
        if (groups[i] != c.expected) _exit(3);
      if (getuid() != c.uid || geteuid() != c.uid || getgid() != c.expected) _exit(4);
      if (setuid(0) == 0 || setgid(0) == 0 || setgroups(0, nullptr) == 0) _exit(5);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit status to read, so the test stops here first.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

}  // namespace
}  // namespace vardmol
