#include "outbound/pending_record.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "services/process.h"
#include "tests/support/scratch_dir.h"

namespace vardmol {
namespace {

class PendingRecordFile : public ::testing::Test {
 protected:
  // A process that has ended, and was reaped.
  static ProcessId Ended() {
    // The child only waits, so that its start time can be read from /proc while it still exists.
    const pid_t child = fork();
    if (child == 0) {
      pause();
      _exit(0);
    }
    const ProcessId id = ProcessOf(child);
    kill(child, SIGKILL);
    // Reaping removes the /proc entry; a zombie would still have one.
    waitpid(child, nullptr, 0);
    return id;
  }

  test::ScratchDir scratch_{"vardmol-pending"};
  InstanceFiles files_{scratch_.path(), ""};
};

TEST_F(PendingRecordFile, WrittenAndReadBackWholeAndRemoved) {
  PendingRecord none;
  EXPECT_FALSE(ReadPendingRecord(files_, none));
  PendingRecord record;
  record.run = SelfProcess();
  record.since = 1700000000;
  record.processors = {{4242, 99, BootId()}, {4343, 100, ""}};
  record.whole = false;
  record.entries = {{Text("2:200/17"), Text(".HLO"), "/var/spool/out/00c80011.hlo"},
                    {Text("2:200/17.3"), Text(".CLO"), "/a dir with blanks/00000003.clo"}};
  ASSERT_EQ(WritePendingRecord(files_, record), 0);
  PendingRecord back;
  ASSERT_TRUE(ReadPendingRecord(files_, back));
  EXPECT_EQ(back.run, record.run);
  EXPECT_EQ(back.since, record.since);
  EXPECT_EQ(back.processors, record.processors);
  EXPECT_FALSE(back.whole);
  ASSERT_EQ(back.entries.size(), 2u);
  EXPECT_EQ(back.entries[1].address.str(), "2:200/17.3");
  EXPECT_EQ(back.entries[1].ext.str(), ".CLO");
  EXPECT_EQ(back.entries[1].path, "/a dir with blanks/00000003.clo");
  ASSERT_TRUE(RemovePendingRecord(files_));
  EXPECT_FALSE(PendingRecordExists(files_));
  EXPECT_FALSE(std::ifstream(scratch_.Path("VARDMOL.PND.new")).good());
}

// A file that is no record of ours still says that mail was shown: it
// covers everything, and no process of it runs.
TEST_F(PendingRecordFile, ForeignContentCoversTheWholeControlFile) {
  std::ofstream(scratch_.Path("VARDMOL.PND")) << "garbage\n";
  PendingRecord record;
  ASSERT_TRUE(ReadPendingRecord(files_, record));
  EXPECT_TRUE(record.whole);
  EXPECT_EQ(OwnerOf(record, true), RecordOwner::kGone);
}

TEST_F(PendingRecordFile, OwnerTellsALiveRunOrProcessorFromOnesThatEnded) {
  const ProcessId ended = Ended();
  ASSERT_NE(ended.pid, 0);
  EXPECT_FALSE(ProcessRuns(ended));
  EXPECT_TRUE(ProcessRuns(SelfProcess()));
  // The same pid with another start time, or of another boot, is another
  // process.
  EXPECT_FALSE(ProcessRuns({SelfProcess().pid, SelfProcess().start + 1, BootId()}));
  EXPECT_FALSE(ProcessRuns(
      {SelfProcess().pid, SelfProcess().start, "00000000-0000-0000-0000-000000000000"}));
  ProcessId self = SelfProcess();
  struct Case {
    ProcessId run, processor;
    bool lockFree;
    RecordOwner owner;
  } const cases[] = {
      {ended, {}, true, RecordOwner::kGone},
      {ended, ended, true, RecordOwner::kGone},
      {self, {}, true, RecordOwner::kRunLive},
      {ended, {}, false, RecordOwner::kRunLive},
      {ended, self, true, RecordOwner::kProcessorLive},
      // A record made before a reboot: its pids may be anyone's now.
      {{self.pid, self.start, "00000000-0000-0000-0000-000000000000"},
       {},
       true,
       RecordOwner::kGone},
  };
  for (const Case& c : cases) {
    PendingRecord record;
    record.run = c.run;
    record.processors = {ended, c.processor};
    EXPECT_EQ(OwnerOf(record, c.lockFree), c.owner)
        << "lock free " << c.lockFree << " processor " << c.processor.pid;
  }
}

// A record of an earlier version names the host where the boot id is now:
// read by pid and start time alone.
TEST(PendingRecordText, EarlierVersionsRecordReadsByPidAndStart) {
  PendingRecord record;
  ParseRecord("VARDMOL pending record\nrun 4242 99 myhost\nsince 5\ncovers whole\n", record);
  EXPECT_EQ(record.run, (ProcessId{4242, 99, ""}));
  EXPECT_TRUE(record.whole);
  PendingRecord back;
  record.run = SelfProcess();
  ParseRecord(RecordBytes(record), back);
  EXPECT_EQ(back.run, record.run);
}

// What is not a regular file of a sane size is never read as one: a
// device would never end, a sparse file would fill the memory.
TEST_F(PendingRecordFile, HostileFilesAreNotReadButStillCoverEverything) {
  ASSERT_EQ(symlink("/dev/zero", scratch_.Path("VARDMOL.PND").c_str()), 0);
  PendingRecord record;
  bool unreadable = false;
  ASSERT_TRUE(ReadPendingRecord(files_, record, &unreadable));
  EXPECT_TRUE(unreadable);
  EXPECT_TRUE(record.whole);
  ASSERT_EQ(unlink(scratch_.Path("VARDMOL.PND").c_str()), 0);
  {
    std::ofstream sparse(scratch_.Path("VARDMOL.PND"));
    sparse.seekp(1 << 30);
    sparse << "x";
  }
  ASSERT_TRUE(ReadPendingRecord(files_, record, &unreadable));
  EXPECT_TRUE(unreadable);
  // A link or a hard link at the temporary name is replaced, never written
  // through.
  std::ofstream(scratch_.Path("outside")) << "keep\n";
  ASSERT_EQ(symlink(scratch_.Path("outside").c_str(), scratch_.Path("VARDMOL.PND.new").c_str()), 0);
  record = PendingRecord{};
  ASSERT_EQ(WritePendingRecord(files_, record), 0);
  ASSERT_EQ(link(scratch_.Path("outside").c_str(), scratch_.Path("VARDMOL.PND.new").c_str()), 0);
  ASSERT_EQ(WritePendingRecord(files_, record), 0);
  std::ifstream outside(scratch_.Path("outside"));
  std::string kept;
  std::getline(outside, kept);
  EXPECT_EQ(kept, "keep");
}

}  // namespace
}  // namespace vardmol
