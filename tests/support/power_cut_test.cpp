// The power-cut model on small shell runs: what comes back after a cut, and
// that it is the same file where the file still exists.
#include "tests/support/power_cut.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "tests/support/scratch_dir.h"

namespace vardmol::e2e {
namespace {

namespace fs = std::filesystem;
using Tree = std::map<std::string, std::string>;  // path: bytes, or "<dir>"

// Keys are relative to root, so trees compare equal wherever the scratch directory lies. Root
// itself gets no entry, and an empty file maps to "", which keeps it apart from a directory.
Tree TreeOf(const std::string& root) {
  Tree tree;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string rel = fs::relative(e.path(), root).string();
    if (e.is_directory()) {
      tree[rel] = "<dir>";
    } else {
      std::ifstream in(e.path(), std::ios::binary);
      std::stringstream bytes;
      bytes << in.rdbuf();
      tree[rel] = bytes.str();
    }
  }
  return tree;
}

// Gives 0 when stat fails, so two missing paths compare equal.
ino_t InodeOf(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

struct CutCase {
  const char* name;
  const char* script;     // run by /bin/sh in the root, which holds a = "old\n"
  const char* cutBefore;  // the first call whose text holds this; nullptr: after the end
  Tree after;             // a is always the file it was before the run
};

class PowerCutModel : public ::testing::TestWithParam<CutCase> {};

// Runs each script twice from the same starting tree: once whole, to number its calls, then again
// with the cut placed by those numbers.
TEST_P(PowerCutModel, PutsBackWhatWasDurable) {
  std::string why;
  if (!TracingWorks(why)) GTEST_SKIP() << why;
  const CutCase& c = GetParam();
  test::ScratchDir scratch("vardmol-power-cut-model");
  const std::string root = scratch.Path("root"), a = scratch.Path("root/a");
  fs::create_directory(scratch.Path("morgue"));
  // Makes a anew each time, so any inode number taken before a reset says nothing about the file
  // after it.
  auto reset = [&] {
    fs::remove_all(root);
    fs::create_directory(root);
    std::ofstream(a) << "old\n";
  };
  PowerCutRequest request;
  request.argv = {"/bin/sh", "-c", c.script};
  request.env = {"PATH=/usr/bin:/bin", "LC_ALL=C"};
  request.workDir = root;
  request.root = root;
  request.morgue = scratch.Path("morgue");
  // Outside root, so writes to it are not counted as calls.
  request.outputPath = scratch.Path("output");

  reset();
  // cutAt is still 0 here, so this run only counts and puts nothing back.
  const PowerCutOutcome whole = RunToPowerCut(request);
  ASSERT_EQ(whole.error, "");
  ASSERT_EQ(whole.exitCode, 0);
  // One past the last call: a script with 3 counted calls gets 4, ends on its own and is then put
  // back. Zero would leave the tree as the script left it.
  request.cutAt = static_cast<long>(whole.calls.size()) + 1;
  if (c.cutBefore) {
    for (const TracedCall& call : whole.calls)
      if (call.what.find(c.cutBefore) != std::string::npos) {
        request.cutAt = call.number;
        break;
      }
    // Without a match cutAt is still one past the end, and the case would quietly test a cut after
    // the run instead.
    ASSERT_LE(request.cutAt, static_cast<long>(whole.calls.size()))
        << "no call holds " << c.cutBefore;
  }

  reset();
  const ino_t before = InodeOf(a);
  const PowerCutOutcome cut = RunToPowerCut(request);
  ASSERT_EQ(cut.error, "");
  EXPECT_EQ(cut.cut, c.cutBefore != nullptr);
  if (c.cutBefore) {
    // The number came from the first run; this shows that it names the same kind of call in the
    // second.
    EXPECT_NE(cut.cutCall.what.find(c.cutBefore), std::string::npos);
  }
  EXPECT_EQ(TreeOf(root), c.after);
  // A case that moves a away has no such name left to compare.
  if (c.after.count("a")) {
    EXPECT_EQ(InodeOf(a), before);
  }
  EXPECT_TRUE(fs::is_empty(scratch.Path("morgue")));
}

const Tree kOld = {{"a", "old\n"}};

// In these scripts, syncing a file keeps its bytes and syncing a directory keeps the names in it.
// A rename between directories touches two of them: after "mv a d/a", syncing only . records that
// a left, while d/a was never made durable, so neither name comes back. Case names become part of
// the test names, so they hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cuts, PowerCutModel,
    ::testing::Values(
        CutCase{"RenameOverAFileWithoutASyncIsUndone", "echo new > b && mv b a", nullptr, kOld},
        CutCase{"SyncedFileInSyncedDirectoryStays",
                "echo new > b && sync b && sync .",
                nullptr,
                {{"a", "old\n"}, {"b", "new\n"}}},
        CutCase{"SyncedFileWhoseDirectoryWasNotSyncedIsGone", "echo new > b && sync b", nullptr,
                kOld},
        CutCase{"NameSyncedButNotItsFileIsEmpty",
                "echo new > b && sync .",
                nullptr,
                {{"a", "old\n"}, {"b", ""}}},
        CutCase{"AppendWithoutASyncIsGone", "echo more >> a && sync .", nullptr, kOld},
        CutCase{"RemovalWithoutASyncComesBackAsTheSameFile", "rm a", nullptr, kOld},
        CutCase{"NewDirectoryWhoseParentWasNotSyncedIsGone",
                "mkdir d && echo x > d/f && sync d/f d", nullptr, kOld},
        CutCase{"NewDirectorySyncedWithItsParentStays",
                "mkdir d && echo x > d/f && sync d/f d .",
                nullptr,
                {{"a", "old\n"}, {"d", "<dir>"}, {"d/f", "x\n"}}},
        CutCase{"RenameIntoASyncedDirectoryLeavesOneName",
                "mkdir d && sync . && mv a d/a && sync d",
                nullptr,
                {{"d", "<dir>"}, {"d/a", "old\n"}}},
        CutCase{"RenameSyncedOnlyWhereItLeftIsLost",
                "mkdir d && sync . && mv a d/a && sync .",
                nullptr,
                {{"d", "<dir>"}}},
        CutCase{"CallCutBeforeNeverRuns",
                "echo 1 > b && sync b . && echo 2 > c && sync c .",
                "openat c",
                {{"a", "old\n"}, {"b", "1\n"}}}),
    [](const ::testing::TestParamInfo<CutCase>& info) { return std::string(info.param.name); });

// A second name of one file is the same file, not a copy.
TEST(PowerCutModel, BothNamesOfAHardLinkAreOneInode) {
  std::string why;
  if (!TracingWorks(why)) GTEST_SKIP() << why;
  test::ScratchDir scratch("vardmol-power-cut-model");
  const std::string root = scratch.Path("root");
  fs::create_directory(root);
  fs::create_directory(scratch.Path("morgue"));
  std::ofstream(root + "/a") << "old\n";
  PowerCutRequest request;
  request.argv = {"/bin/sh", "-c", "ln a l && sync . && rm a"};
  request.env = {"PATH=/usr/bin:/bin"};
  request.workDir = root;
  request.root = root;
  request.morgue = scratch.Path("morgue");
  // Far more calls than this script makes, so the cut falls after its end and rm a is undone.
  request.cutAt = 1000;
  const PowerCutOutcome outcome = RunToPowerCut(request);
  ASSERT_EQ(outcome.error, "");
  EXPECT_EQ(InodeOf(root + "/a"), InodeOf(root + "/l"));
  // Exactly two: a copy would give 1, and a link left in the morgue would give 3. The call also
  // throws if a is missing, which the inode comparison alone would let pass as 0 == 0.
  EXPECT_EQ(fs::hard_link_count(root + "/a"), 2u);
}

}  // namespace
}  // namespace vardmol::e2e
