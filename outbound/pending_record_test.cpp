/*
 * Checks the pending record with real files and real processes: a round trip through the disk, a
 * file with foreign content, and a table of owners. The fixture points the program's directory at
 * a scratch directory, so each test starts without a record, and Ended supplies the identity of a
 * process that is gone.
 */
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
  void SetUp() override { SetInstanceDir(Text(scratch_.path())); }
  void TearDown() override { SetInstanceDir(Text()); }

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
};

TEST_F(PendingRecordFile, WrittenAndReadBackWholeAndRemoved) {
  PendingRecord none;
  EXPECT_FALSE(ReadPendingRecord(none));
  PendingRecord record;
  record.run = SelfProcess();
  record.host = ThisHost();
  record.since = 1700000000;
  // These pids are only written and read back; nothing in this test looks them up.
  record.processors = {{4242, 99}, {4343, 100}};
  record.whole = false;
  record.entries = {{Text("2:200/17"), Text(".HLO"), "/var/spool/out/00c80011.hlo"},
                    {Text("2:200/17.3"), Text(".CLO"), "/a dir with blanks/00000003.clo"}};
  ASSERT_TRUE(WritePendingRecord(record));
  PendingRecord back;
  ASSERT_TRUE(ReadPendingRecord(back));
  EXPECT_EQ(back.run, record.run);
  EXPECT_EQ(back.host, record.host);
  EXPECT_EQ(back.since, record.since);
  EXPECT_EQ(back.processors, record.processors);
  EXPECT_FALSE(back.whole);
  ASSERT_EQ(back.entries.size(), 2u);
  EXPECT_EQ(back.entries[1].address.str(), "2:200/17.3");
  EXPECT_EQ(back.entries[1].ext.str(), ".CLO");
  EXPECT_EQ(back.entries[1].path, "/a dir with blanks/00000003.clo");
  ASSERT_TRUE(RemovePendingRecord());
  EXPECT_FALSE(PendingRecordExists());
  // The rename has used up the temporary file.
  EXPECT_FALSE(std::ifstream(scratch_.Path("VARDMOL.PND.new")).good());
}

// A file that is no record of ours still says that mail was shown: it
// covers everything, and no process of it runs.
TEST_F(PendingRecordFile, ForeignContentCoversTheWholeControlFile) {
  std::ofstream(scratch_.Path("VARDMOL.PND")) << "garbage\n";
  PendingRecord record;
  ASSERT_TRUE(ReadPendingRecord(record));
  EXPECT_TRUE(record.whole);
  // The default run has pid 0 and an empty host, so neither the host check nor ProcessRuns holds
  // it back.
  EXPECT_EQ(OwnerOf(record, true), RecordOwner::kGone);
}

TEST_F(PendingRecordFile, OwnerTellsALiveRunOrProcessorFromOnesThatEnded) {
  const ProcessId ended = Ended();
  // With pid 0 the checks below would pass without testing a process that had run.
  ASSERT_NE(ended.pid, 0);
  EXPECT_FALSE(ProcessRuns(ended));
  EXPECT_TRUE(ProcessRuns(SelfProcess()));
  // The same pid with another start time is another process.
  EXPECT_FALSE(ProcessRuns({SelfProcess().pid, SelfProcess().start + 1}));
  struct Case {
    ProcessId run, processor;
    std::string host;
    bool lockFree;
    RecordOwner owner;
  } const cases[] = {
      {ended, {}, ThisHost(), true, RecordOwner::kGone},
      {ended, ended, "", true, RecordOwner::kGone},
      {SelfProcess(), {}, ThisHost(), true, RecordOwner::kRunLive},
      {ended, {}, ThisHost(), false, RecordOwner::kRunLive},
      {ended, SelfProcess(), ThisHost(), true, RecordOwner::kProcessorLive},
      {ended, {}, ThisHost() + "-elsewhere", true, RecordOwner::kOtherHost},
  };
  for (const Case& c : cases) {
    PendingRecord record;
    record.run = c.run;
    // The ended one stands first, so LiveProcessor must go past it to find a live second; a
    // default one has pid 0 and never counts as running.
    record.processors = {ended, c.processor};
    record.host = c.host;
    EXPECT_EQ(OwnerOf(record, c.lockFree), c.owner)
        << c.host << " lock free " << c.lockFree << " processor " << c.processor.pid;
  }
}

}  // namespace
}  // namespace vardmol
