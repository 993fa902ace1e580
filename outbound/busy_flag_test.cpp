#include "outbound/busy_flag.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "outbound/name_lookup.h"
#include "services/runtime.h"
#include "tests/support/scratch_dir.h"

namespace vardmol {
namespace {

namespace fs = std::filesystem;

// A pid that no process has: a child that has ended and been reaped.
pid_t DeadPid() {
  pid_t pid = fork();
  if (pid == 0) _exit(0);
  int status = 0;
  waitpid(pid, &status, 0);
  return pid;
}

std::string Host() {
  char name[256] = {};
  gethostname(name, sizeof name - 1);
  return name;
}

class BusyFlag : public ::testing::Test {
 protected:
  void SetUp() override { ClearNameCache(); }
  void TearDown() override { ClearNameCache(); }
  std::string Path(const std::string& rel) const { return (root_ / rel).string(); }
  void Make(const std::string& rel, const std::string& content) {
    std::ofstream(root_ / rel) << content;
  }
  std::string Read(const std::string& rel) const {
    std::ifstream in(root_ / rel);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  test::ScratchDir scratch_{"vardmol-bsy"};
  fs::path root_ = scratch_.path();
};

TEST_F(BusyFlag, CarriesTheMarkAndGoesWithItsScope) {
  const Text path(Path("00c80011.bsy"));
  {
    OwnBusyFlag flag(path);
    EXPECT_FALSE(flag.HeldElsewhere());
    const ProcessId self = SelfProcess();
    EXPECT_EQ(Read("00c80011.bsy"), std::to_string(getpid()) + " vardmol " +
                                        std::to_string(self.start) + " " + BootId() + "\n");
    // Our own live pid: not stale.
    EXPECT_FALSE(RemoveStaleOwnFlag(path));
    OwnBusyFlag second(path);
    EXPECT_TRUE(second.HeldElsewhere());
  }
  EXPECT_FALSE(fs::exists(Path("00c80011.bsy")));
}

// Only a flag with our mark, from this host, of a process that is gone is
// removed; a mailer's flag is never touched, whatever pid it holds.
TEST_F(BusyFlag, OnlyStaleFlagsWithOurMarkAreRemoved) {
  const std::string dead = std::to_string(DeadPid());
  const ProcessId self = SelfProcess();
  const std::string live = std::to_string(self.pid) + " vardmol " + std::to_string(self.start);
  const std::string otherBoot = "00000000-0000-0000-0000-000000000000";
  struct Case {
    const char* name;
    std::string content;
    bool removed;
  } const cases[] = {
      {"ours, process gone", dead + " vardmol 5 " + BootId() + "\n", true},
      {"ours, no line end", dead + " vardmol 5 " + BootId(), true},
      {"ours, process alive", live + " " + BootId() + "\n", false},
      // The pid of a live process, but another start time: a pid reused.
      {"ours, pid reused", std::to_string(self.pid) + " vardmol 1 " + BootId() + "\n", true},
      // Made before a reboot: whoever has the pid now is someone else.
      {"ours, another boot", live + " " + otherBoot + "\n", true},
      {"an earlier version's, process gone", dead + " vardmol somehost\n", true},
      {"an earlier version's, process alive", "1 vardmol somehost\n", false},
      {"mailer's, pid only", dead + "\n", false},
      {"mailer's, binkd style", " " + dead + "\n", false},
      {"empty", "", false},
      {"extra word", dead + " vardmol 5 " + BootId() + " x\n", false},
      {"pid not a number", "12a vardmol 5 " + BootId() + "\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Make("00c80011.bsy", c.content);
    ClearNameCache();
    EXPECT_EQ(RemoveStaleOwnFlag(Text(Path("00C80011.BSY"))), c.removed);
    EXPECT_EQ(fs::exists(Path("00c80011.bsy")), !c.removed);
  }
  // Not a regular file: left alone, and nothing blocks.
  fs::remove(Path("00c80011.bsy"));
  ASSERT_EQ(mkfifo(Path("00c80011.bsy").c_str(), 0644), 0);
  EXPECT_FALSE(RemoveStaleOwnFlag(Text(Path("00c80011.bsy"))));
  EXPECT_TRUE(fs::exists(Path("00c80011.bsy")));
}

TEST_F(BusyFlag, StaleFlagRemovedThenTakenAgain) {
  Make("00c80011.bsy", std::to_string(DeadPid()) + " vardmol " + Host() + "\n");
  const Text path(Path("00c80011.bsy"));
  OwnBusyFlag flag(path);
  ASSERT_TRUE(flag.HeldElsewhere());
  ASSERT_TRUE(RemoveStaleOwnFlag(path));
  flag.TakeAgain();
  EXPECT_EQ(Read("00c80011.bsy"), BusyFlagMark());
}

// A fatal end while the flag is held (a fault in the middle of a rename)
// still removes it, from inside the signal handler.
TEST_F(BusyFlag, FatalEndRemovesTheHeldFlag) {
  const std::string path = Path("00c80011.bsy");
  auto holdAndFault = [&path] {
    char prog[] = "prog";
    char* argv[] = {prog, nullptr};
    StartRuntime(1, argv);
    ChainBusyFlagExitHandler();
    OwnBusyFlag flag{Text(path)};
    raise(SIGFPE);
  };
  EXPECT_EXIT(holdAndFault(), ::testing::ExitedWithCode(207), "");
  EXPECT_FALSE(fs::exists(path));
}

// The toss pass's flag: made at its first system, then moved on; it never
// goes over another flag (it stays where it was), its mark goes with it, and
// one removed under it is made afresh at the next system.
TEST_F(BusyFlag, MovingFlagKeepsItsMarkAndNeverReplacesAnother) {
  const Text a(Path("00c80001.bsy")), b(Path("00c80002.bsy")), c(Path("00c80003.bsy")),
      d(Path("00c80004.bsy"));
  MovingBusyFlag flag;
  ASSERT_EQ(flag.MoveTo(a), 0);
  EXPECT_EQ(Read("00c80001.bsy"), BusyFlagMark());
  ASSERT_EQ(flag.MoveTo(b), 0);
  EXPECT_FALSE(fs::exists(Path("00c80001.bsy")));
  EXPECT_EQ(Read("00c80002.bsy"), BusyFlagMark());
  Make("00c80003.bsy", "4242\n");
  EXPECT_EQ(flag.MoveTo(c), EEXIST);
  EXPECT_EQ(Read("00c80003.bsy"), "4242\n");
  EXPECT_EQ(Read("00c80002.bsy"), BusyFlagMark());
  EXPECT_EQ(flag.Path(), b);
  fs::remove(Path("00c80002.bsy"));
  ASSERT_EQ(flag.MoveTo(d), 0);
  EXPECT_EQ(Read("00c80004.bsy"), BusyFlagMark());
  flag.Drop();
  EXPECT_FALSE(flag.Held());
  EXPECT_FALSE(fs::exists(Path("00c80004.bsy")));
  EXPECT_EQ(Read("00c80003.bsy"), "4242\n");
}

// A fatal end after the flag has moved removes it where it is now, and
// nothing where it was.
TEST_F(BusyFlag, FatalEndRemovesTheMovedFlagWhereItIs) {
  const std::string first = Path("00c80001.bsy"), second = Path("00c80002.bsy");
  auto moveAndFault = [&] {
    char prog[] = "prog";
    char* argv[] = {prog, nullptr};
    StartRuntime(1, argv);
    ChainBusyFlagExitHandler();
    MovingBusyFlag flag;
    flag.MoveTo(Text(first));
    flag.MoveTo(Text(second));
    Make("00c80001.bsy", "4242\n");  // a mailer's, taken meanwhile
    raise(SIGFPE);
  };
  EXPECT_EXIT(moveAndFault(), ::testing::ExitedWithCode(207), "");
  EXPECT_FALSE(fs::exists(second));
  EXPECT_EQ(Read("00c80001.bsy"), "4242\n");
}

}  // namespace
}  // namespace vardmol
