#include "services/instance_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "services/instance_files.h"
#include "tests/support/scratch_dir.h"

namespace vardmol {
namespace {

// Two descriptors of one lock file are two runs: open file description
// locks keep them apart within one process, as between two.
class InstanceLockTest : public ::testing::Test {
 protected:
  test::ScratchDir scratch_{"vardmol-lock"};
  InstanceFiles mine_{scratch_.path(), ""}, theirs_{scratch_.path(), ""};
};

TEST_F(InstanceLockTest, OneByteOneHolderAndTheFileIsPrivate) {
  InstanceLock held(theirs_.LockFile(), 42, LockWait{});
  ASSERT_EQ(held.State(), LockState::kHeld);
  EXPECT_TRUE(LockHeldElsewhere(mine_.LockFile(), 42));
  EXPECT_FALSE(LockHeldElsewhere(mine_.LockFile(), 43));
  EXPECT_EQ(InstanceLock(mine_.LockFile(), 42, LockWait{}).State(), LockState::kHeldElsewhere);
  EXPECT_EQ(InstanceLock(mine_.LockFile(), kTossRunLockOffset, LockWait{}).State(),
            LockState::kHeld);
  held.Release();
  EXPECT_EQ(InstanceLock(mine_.LockFile(), 42, LockWait{}).State(), LockState::kHeld);
  EXPECT_EQ(access(scratch_.Path("VARDMOL.LCK").c_str(), F_OK), 0);
  struct stat st {};
  ASSERT_EQ(stat(scratch_.Path("VARDMOL.LCK").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The waits of a run share one budget: once it is spent, a lock held
// elsewhere is tried once and left, however many systems follow.
TEST_F(InstanceLockTest, WaitsDrawOnOneBudgetForTheWholeRun) {
  InstanceLock a(theirs_.LockFile(), 1, LockWait{}), b(theirs_.LockFile(), 2, LockWait{});
  std::int64_t budget = 30;
  LockWait wait{10000, &budget, nullptr};
  EXPECT_EQ(InstanceLock(mine_.LockFile(), 1, wait).State(), LockState::kHeldElsewhere);
  EXPECT_EQ(budget, 0);
  EXPECT_EQ(InstanceLock(mine_.LockFile(), 2, wait).State(), LockState::kHeldElsewhere);
  EXPECT_EQ(budget, 0);
  // Free bytes cost nothing of it.
  budget = 5;
  EXPECT_EQ(InstanceLock(mine_.LockFile(), 3, wait).State(), LockState::kHeld);
  EXPECT_EQ(budget, 5);
}

TEST_F(InstanceLockTest, NoLockFileIsSaid) {
  const InstanceLock none(-1, 1, LockWait{}, EACCES);
  EXPECT_EQ(none.State(), LockState::kNoLockFile);
  EXPECT_EQ(none.Error(), EACCES);
}

}  // namespace
}  // namespace vardmol
