#include "outbound/flow_join.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "outbound/name_lookup.h"
#include "services/instance_files.h"
#include "tests/support/scratch_dir.h"

namespace vardmol {
namespace {

namespace fs = std::filesystem;

// Names as the lookup gives them back are CP437: an outbound "ausgänge"
// (0x84) names the directory whose UTF-8 name is on disk.
TEST(FlowJoin, JoinsFilesWhoseDirectoryHasANameOutsideAscii) {
  const test::ScratchDir scratch("vardmol-join");
  const fs::path root = scratch.path();
  fs::create_directory(root / "ausg\u00E4nge");
  std::ofstream(root / "ausg\u00E4nge" / "00c80011.hid") << "/files/held.pkt\r\n";
  std::ofstream(root / "ausg\u00E4nge" / "00c80011.hlo") << "/files/visible.pkt";
  const std::string dir = (root / "ausg\x84nge").string() + "/";

  EXPECT_EQ(JoinFlowFile(Text(dir + "00c80011.hid"), Text(dir + "00c80011.hlo")).outcome,
            JoinOutcome::kJoined);
  EXPECT_FALSE(fs::exists(root / "ausg\u00E4nge" / "00c80011.hid"));
  std::ifstream in(root / "ausg\u00E4nge" / "00c80011.hlo");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
            "/files/visible.pkt\r\n/files/held.pkt\r\n");
  ClearNameCache();
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// What a run that died left behind: the note of its join, and its files as
// they were at the moment of the kill (or as another program changed them
// afterwards). The next run puts every line where it is once.
struct KilledJoin {
  const char* name;
  std::string appended;  // what the dead run appended to the target
  bool sourceRemoved;    // it got as far as removing the source
  std::string later;     // appended to the target after the kill (a tosser)
  bool targetRemade;     // the target was sent and made anew
  Recovery done;
  std::string target;  // the target afterwards
  bool sourceLeft;
};

const std::string kHeld = "/files/held.pkt\r\n", kShown = "/files/shown.pkt";

// The note a join of source (kHeld) into target (kShown) writes before it
// appends: both files as they are now. False when one cannot be stat'ed.
bool NoteOf(const std::string& source, const std::string& target, JoinNote& note) {
  struct stat s, t;
  if (stat(source.c_str(), &s) != 0 || stat(target.c_str(), &t) != 0) return false;
  note = JoinNote{SelfProcess(),
                  source,
                  target,
                  s.st_dev,
                  s.st_ino,
                  t.st_dev,
                  t.st_ino,
                  static_cast<std::int64_t>(kHeld.size()),
                  static_cast<std::int64_t>(kShown.size()),
                  true};
  return true;
}
const KilledJoin kKilled[] = {
    {"before the append", "", false, "", false, Recovery::kNothingDone, kShown, true},
    {"in the line end", "\r", false, "", false, Recovery::kTargetCut, kShown, true},
    {"half way", "\r\n/files/he", false, "", false, Recovery::kTargetCut, kShown, true},
    {"before the removal", "\r\n" + kHeld, false, "", false, Recovery::kSourceRemoved,
     kShown + "\r\n" + kHeld, false},
    {"before the removal, a line added later", "\r\n" + kHeld, false, "/files/tic.pkt\r\n", false,
     Recovery::kSourceRemoved, kShown + "\r\n" + kHeld + "/files/tic.pkt\r\n", false},
    {"after the removal", "\r\n" + kHeld, true, "", false, Recovery::kThrough,
     kShown + "\r\n" + kHeld, false},
    {"half way, then changed otherwise", "\r\n/files/he", false, "/files/tic.pkt\r\n", false,
     Recovery::kLeft, kShown + "\r\n/files/he/files/tic.pkt\r\n", true},
    {"half way, the target sent and made anew", "\r\n/files/he", false, "", true, Recovery::kLeft,
     "/files/new.pkt\r\n", true},
};

TEST(FlowJoin, JoinOfAKilledRunIsUndoneOrFinished) {
  for (const KilledJoin& k : kKilled) {
    SCOPED_TRACE(k.name);
    const test::ScratchDir scratch("vardmol-join");
    fs::create_directory(scratch.Path("out"));
    const std::string source = scratch.Path("out/00c80011.hid");
    const std::string target = scratch.Path("out/00c80011.hlo");
    WriteAll(source, kHeld);
    WriteAll(target, kShown);
    JoinNote note;
    ASSERT_TRUE(NoteOf(source, target, note));
    InstanceFiles files(scratch.path(), "");
    const JoinJournal journal(files.Journal(true), files.Path(kJournalName));
    ASSERT_EQ(journal.Write(7, note), 0);
    WriteAll(target, kShown + k.appended + k.later);
    if (k.sourceRemoved) unlink(source.c_str());
    if (k.targetRemade) {
      // Made beside it first: a file made after the removal may get the
      // same inode number.
      WriteAll(target + ".new", "/files/new.pkt\r\n");
      ASSERT_EQ(rename((target + ".new").c_str(), target.c_str()), 0);
    }

    JoinNote found;
    EXPECT_EQ(RecoverJoin(journal, 7, Text(scratch.Path("out")), found), k.done);
    EXPECT_EQ(found.target, target);
    EXPECT_EQ(ReadAll(target), k.target);
    EXPECT_EQ(fs::exists(source), k.sourceLeft);
    if (k.sourceLeft) {
      EXPECT_EQ(ReadAll(source), kHeld);
    }
    EXPECT_TRUE(fs::is_empty(scratch.Path("VARDMOL.JNL"))) << "the note stays";
    EXPECT_EQ(RecoverJoin(journal, 7, Text(scratch.Path("out")), found), Recovery::kNone);
    ClearNameCache();
  }
}

// A note that names a file outside the outbound (anyone who can write the
// journal could write one) is dropped without touching that file, though
// it reads as a join whose source is to be removed.
TEST(FlowJoin, NoteNamingAFileOutsideTheOutbound) {
  const test::ScratchDir scratch("vardmol-join");
  fs::create_directory(scratch.Path("out"));
  fs::create_directory(scratch.Path("etc"));
  const std::string source = scratch.Path("etc/passwd"), target = scratch.Path("out/00c80011.hlo");
  WriteAll(source, kHeld);
  WriteAll(target, kShown + "\r\n" + kHeld);
  JoinNote note;
  ASSERT_TRUE(NoteOf(source, target, note));
  InstanceFiles files(scratch.path(), "");
  const JoinJournal journal(files.Journal(true), files.Path(kJournalName));
  ASSERT_EQ(journal.Write(7, note), 0);
  JoinNote found;
  EXPECT_EQ(RecoverJoin(journal, 7, Text(scratch.Path("out")), found), Recovery::kLeft);
  EXPECT_EQ(ReadAll(source), kHeld);
  EXPECT_EQ(ReadAll(target), kShown + "\r\n" + kHeld);
  EXPECT_TRUE(fs::is_empty(scratch.Path("VARDMOL.JNL")));
  ClearNameCache();
}

// A note is there whole or not at all; a part of one (a damaged disk) is
// never taken for a note.
TEST(FlowJoin, NoteReadsBackWholeAndNoPartOfOneReads) {
  const JoinNote note{SelfProcess(), "/out/a b\n.hid", "/out/00c80011.hlo", 1, 2, 3, 4, 50, 60,
                      false};
  const std::string bytes = NoteBytes(note);
  JoinNote back;
  ASSERT_TRUE(ParseNote(bytes, back));
  EXPECT_EQ(back.source, note.source);
  EXPECT_EQ(back.target, note.target);
  EXPECT_EQ(back.sourceIno, 2u);
  EXPECT_EQ(back.targetSize, 60);
  EXPECT_FALSE(back.lineEndFirst);
  EXPECT_EQ(back.owner, note.owner);
  for (std::size_t n = 0; n < bytes.size(); ++n)
    EXPECT_FALSE(ParseNote(bytes.substr(0, n), back)) << n << " bytes";
  EXPECT_FALSE(ParseNote(bytes + "x", back));
}

// A join refuses a side that is a link of any kind, and leaves both sides
// as they were.
TEST(FlowJoin, RefusesALinkOnEitherSide) {
  struct Row {
    const char* name;
    bool linkSource, hard;
    std::string why;
  };
  const Row rows[] = {
      {"symlinked source", true, false, "00c80011.hid is a symbolic link"},
      {"symlinked target", false, false, "00c80011.hlo is a symbolic link"},
      {"hardlinked source", true, true, "00c80011.hid has 2 links"},
      {"hardlinked target", false, true, "00c80011.hlo has 2 links"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const test::ScratchDir scratch("vardmol-join");
    const std::string outside = scratch.Path("passwd");
    WriteAll(outside, "root:x:0:0");
    const std::string source = scratch.Path("00c80011.hid"), target = scratch.Path("00c80011.hlo");
    const std::string& linked = row.linkSource ? source : target;
    WriteAll(row.linkSource ? target : source, kHeld);
    ASSERT_EQ(
        row.hard ? link(outside.c_str(), linked.c_str()) : symlink(outside.c_str(), linked.c_str()),
        0);
    const JoinResult r = JoinFlowFile(Text(source), Text(target));
    EXPECT_EQ(r.outcome, JoinOutcome::kRefused);
    EXPECT_NE(r.why.find(row.why), std::string::npos) << r.why;
    EXPECT_EQ(ReadAll(outside), "root:x:0:0");
    EXPECT_EQ(ReadAll(row.linkSource ? target : source), kHeld);
    EXPECT_TRUE(fs::exists(fs::symlink_status(linked)));
    ClearNameCache();
  }
}

}  // namespace
}  // namespace vardmol
