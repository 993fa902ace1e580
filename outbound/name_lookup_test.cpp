#include "outbound/name_lookup.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/scratch_dir.h"

namespace vardmol {
namespace {

namespace fs = std::filesystem;

class NameLookup : public ::testing::Test {
 protected:
  void SetUp() override { ClearNameCache(); }
  void TearDown() override { ClearNameCache(); }
  // Creates a file (and its directories) relative to the root.
  void Make(const std::string& rel, const std::string& content = "x") {
    fs::path p = root_ / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << content;
  }
  std::string Path(const std::string& rel) const { return (root_ / rel).string(); }
  std::vector<std::string> Files() const {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root_))
      if (e.is_regular_file()) out.push_back(fs::relative(e.path(), root_).string());
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string Read(const std::string& rel) const {
    std::ifstream in(root_ / rel);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Moves a directory's modification time into the past, so that a change
  // made now is told from the state an index was built on.
  void AgeDir(const std::string& rel) {
    const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, Path(rel).c_str(), times, 0), 0);
  }

  test::ScratchDir scratch_{"vardmol-names"};
  fs::path root_ = scratch_.path();
};

TEST_F(NameLookup, FindsNamesInAnyCase) {
  Make("out/00c80011.hlo");
  Make("out/00C80012.BSY");
  Make("out/00C80013.hlo");  // mixed: found only through the index
  Make("out/00c80014.pnt/00000003.clo");
  Make("out.001/0069002a.Flo");
  fs::create_directories(root_ / "out/00c80015.HLO");  // a directory is not a file
  Make("out/00c80017.HLO");  // as built, asked for after a name found in lower case
  struct Case {
    const char* asked;
    const char* found;  // nullptr = absent
  } const cases[] = {
      {"out/00c80011.HLO", "out/00c80011.hlo"},
      {"out/00c80011.hlo", "out/00c80011.hlo"},
      {"out/00c80017.HLO", "out/00c80017.HLO"},
      {"out/00c80011.HLO", "out/00c80011.hlo"},
      {"out/00c80017.hlo", "out/00c80017.HLO"},
      {"out/00c80012.bsy", "out/00C80012.BSY"},
      {"out/00c80013.HLO", "out/00C80013.hlo"},
      {"out/00c80014.PNT/00000003.CLO", "out/00c80014.pnt/00000003.clo"},
      {"OUT.001/0069002A.FLO", "out.001/0069002a.Flo"},
      {"out/00c80015.HLO", nullptr},
      {"out/00c80016.HLO", nullptr},
      {"out/00c80014.PNT/00000004.CLO", nullptr},
      {"out.002/0069002a.FLO", nullptr},
  };
  for (const auto& c : cases) {
    Text found;
    bool ok = ResolveAnyCase(Text(Path(c.asked)), found);
    EXPECT_EQ(ok, c.found != nullptr) << c.asked;
    EXPECT_EQ(FileExistsAnyCase(Text(Path(c.asked))), c.found != nullptr) << c.asked;
    if (ok && c.found) {
      EXPECT_EQ(found.str(), Path(c.found)) << c.asked;
    }
  }
}

// Names in one case (the mailers') are seen at once; a mixed-case name made
// by another program once the directory's stamp is taken again, at most a
// millisecond later.
TEST_F(NameLookup, SeesFilesCreatedAfterTheIndexWasBuilt) {
  Make("out/00000001.hid");
  AgeDir("out");
  EXPECT_FALSE(FileExistsAnyCase(Text(Path("out/00c80011.HLO"))));  // builds the index
  Make("out/00C80011.hlo");  // mixed case, as an unusual tool might write it
  Make("out/00c80012.bsy");  // lower case, as the mailers write it
  EXPECT_TRUE(FileExistsAnyCase(Text(Path("out/00c80012.bsy"))));
  usleep(2000);
  Text found;
  EXPECT_TRUE(ResolveAnyCase(Text(Path("out/00c80011.HLO")), found));
  EXPECT_EQ(found.str(), Path("out/00C80011.hlo"));
  fs::remove(root_ / "out/00C80011.hlo");
  usleep(2000);
  EXPECT_FALSE(FileExistsAnyCase(Text(Path("out/00c80011.HLO"))));
}

// A busy test of an absent name in a large directory: the directory is read
// once per change of it, not once per lookup; a mixed-case name on disk is
// found without reading it at all.
TEST_F(NameLookup, LargeDirectoryIsReadOncePerChange) {
  constexpr int kFiles = 30000;
  fs::create_directories(root_ / "out");
  for (int n = 0; n < kFiles; ++n) {
    char name[16];
    std::snprintf(name, sizeof name, n % 2 ? "%08X.Hid" : "%08x.hid", n);
    const int fd = open(Path(std::string("out/") + name).c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    close(fd);
  }
  AgeDir("out");
  const Text absent(Path("out/00c80011.bsy")), mixed(Path("out/00000003.HID"));
  const std::uint64_t before = DirectoryReads();
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 200; ++i) {
      EXPECT_FALSE(FileExistsAnyCase(absent));
      EXPECT_TRUE(FileExistsAnyCase(mixed));
    }
    usleep(2000);  // past the reuse of the directory's stamp
  }
  EXPECT_LE(DirectoryReads() - before, 1u);
  Make("out/0000ffff.hlo");  // another program changes the directory
  usleep(2000);
  for (int i = 0; i < 200; ++i) EXPECT_FALSE(FileExistsAnyCase(absent));
  EXPECT_LE(DirectoryReads() - before, 2u);
}

TEST_F(NameLookup, ExistenceTestOfFifoDoesNotBlock) {
  fs::create_directories(root_ / "out");
  ASSERT_EQ(mkfifo(Path("out/00c80011.hlo").c_str(), 0600), 0);
  alarm(10);  // a blocking open would hang here; the alarm ends the test instead
  EXPECT_TRUE(FileExistsAnyCase(Text(Path("out/00c80011.HLO"))));
  EXPECT_EQ(RenameAnyCase(Text(Path("out/00c80011.HLO")), Text(Path("out/00c80011.HID"))), 0);
  alarm(0);
}

TEST_F(NameLookup, RenameTakesSourceAsFoundAndMakesTargetInLowerCaseBesideIt) {
  Make("out/00c80011.pnt/00000003.HLO", "attaches");
  ASSERT_EQ(RenameAnyCase(Text(Path("out/00c80011.PNT/00000003.HLO")),
                          Text(Path("out/00c80011.PNT/00000003.HID"))),
            0);
  EXPECT_EQ(Files(), (std::vector<std::string>{"out/00c80011.pnt/00000003.hid"}));
  EXPECT_EQ(Read("out/00c80011.pnt/00000003.hid"), "attaches");
  // And back: the hidden name is found, the shown one made in lower case.
  ASSERT_EQ(RenameAnyCase(Text(Path("out/00c80011.PNT/00000003.HID")),
                          Text(Path("out/00c80011.PNT/00000003.HLO"))),
            0);
  EXPECT_EQ(Files(), (std::vector<std::string>{"out/00c80011.pnt/00000003.hlo"}));
  EXPECT_EQ(NameToMake(Text(Path("out/00C80011.Pnt/0000000A.Hid")), Text("x/0000000A.HLO")).str(),
            Path("out/00C80011.Pnt/0000000a.hlo"));
}

// The outcome tells the caller which file holds the name, so that it can
// join the two.
TEST_F(NameLookup, RenameFoundNamesTheTargetThatExistsInAnyCase) {
  for (const char* existingTarget :
       {"out/00c80011.hlo", "out/00C80011.HLO", "out/00C80011.hLo", "out/00c80011.Hlo"}) {
    SCOPED_TRACE(existingTarget);
    fs::remove_all(root_ / "out");
    ClearNameCache();
    Make("out/00c80011.HID", "hidden");
    Make(existingTarget, "visible");
    Text existing;
    EXPECT_EQ(RenameFound(Text(Path("out/00c80011.HID")), Text(Path("out/00c80011.hlo")), existing),
              RenameOutcome::kTargetExists);
    EXPECT_EQ(existing.str(), Path(existingTarget));
    EXPECT_EQ(Read("out/00c80011.HID"), "hidden");
    EXPECT_EQ(Read(existingTarget), "visible");
  }
  Text existing;
  EXPECT_EQ(RenameFound(Text(Path("out/00c80011.HID")), Text(Path("out/00c80011.hid")), existing),
            RenameOutcome::kFailed);  // the source itself, in another case
  EXPECT_EQ(RenameFound(Text(Path("out/gone.HID")), Text(Path("out/gone.hlo")), existing),
            RenameOutcome::kFailed);
}

TEST_F(NameLookup, RenameOfMissingSourceFails) {
  fs::create_directories(root_ / "out");
  EXPECT_EQ(RenameAnyCase(Text(Path("out/00c80011.HID")), Text(Path("out/00c80011.HLO"))), -1);
  EXPECT_EQ(RenameAnyCase(Text(Path("nodir/00c80011.HID")), Text(Path("nodir/x.HLO"))), -1);
}

TEST_F(NameLookup, IndexFollowsOwnRenames) {
  // Mixed-case names are the ones the index must know about.
  Make("out/00C80011.hid");
  Make("out/00c80012.HID");
  EXPECT_TRUE(FileExistsAnyCase(Text(Path("out/00c80011.HID"))));
  ASSERT_EQ(RenameAnyCase(Text(Path("out/00c80011.HID")), Text(Path("out/00c80011.HLO"))), 0);
  EXPECT_FALSE(FileExistsAnyCase(Text(Path("out/00c80011.HID"))));
  EXPECT_TRUE(FileExistsAnyCase(Text(Path("out/00C80011.hlo"))));
  // A second rename to the now taken name in another case is refused.
  Make("out/00c80011.Hid");
  EXPECT_EQ(RenameAnyCase(Text(Path("out/00c80011.Hid")), Text(Path("out/00C80011.hlo"))), -1);
  EXPECT_TRUE(fs::exists(root_ / "out/00c80011.Hid"));
}

// What a toss run does for each flow file, many times over in one directory
// of mixed-case names: the directory is read once, not once per flow file.
TEST_F(NameLookup, OwnFlagsAndRenamesKeepTheIndexWithoutReadingTheDirectoryAgain) {
  constexpr int kFiles = 50;
  auto base = [&](int n) { return Path("out/00c800" + std::to_string(10 + n)); };
  for (int n = 0; n < kFiles; ++n) Make("out/00c800" + std::to_string(10 + n) + ".HID");
  AgeDir("out");
  ASSERT_FALSE(FileExistsAnyCase(Text(base(0) + ".bsy")));
  const std::uint64_t reads = DirectoryReads();
  for (int n = 0; n < kFiles; ++n) {
    EXPECT_FALSE(FileExistsAnyCase(Text(base(n) + ".bsy")));
    ASSERT_EQ(CreateOwnFile(Text(base(n) + ".bsy"), "1\n"), 0);
    ASSERT_EQ(RenameAnyCase(Text(base(n) + ".HID"), Text(base(n) + ".HLO")), 0);
    RemoveOwnFile(Text(base(n) + ".bsy"));
  }
  EXPECT_EQ(DirectoryReads(), reads);
  // The index still tells the truth in other cases.
  EXPECT_TRUE(FileExistsAnyCase(Text(base(7) + ".hlo")));
  EXPECT_FALSE(FileExistsAnyCase(Text(base(7) + ".hid")));
}

// Every case of one flow file, in every case variant of its zone and point
// directories, is found, oldest first; the outbound's own path is taken as
// set, and a directory or a name of another system is not one of them.
TEST_F(NameLookup, FindAllCasesFindsEveryVariantOldestFirst) {
  const char* files[] = {
      "out/00c80011.pnt/0000000a.hlo",
      "out/00C80011.PNT/0000000A.HLO",
      "out/00c80011.Pnt/0000000a.Hlo",
      "out/00C80011.PNT/0000000a.hlo",
      "out/00c80011.pnt/0000000b.hlo",
      "out.001/0069002a.hlo",
      "OUT.001/0069002A.HLO",
      "Out.001/0069002a.hLo",
      "out/00C80013.HID",  // all in upper case: found through the index alone
  };
  int age = 100;
  for (const char* f : files) {
    Make(f);
    const timespec times[2] = {{1000000000 - age, 0}, {1000000000 - age, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, Path(f).c_str(), times, 0), 0);
    age -= 10;
  }
  fs::create_directories(root_ / "out/00c80011.pNT/0000000A.hlo");  // not a file
  const std::string root = root_.string() + "/";
  auto found = [&](const std::string& built, std::size_t fixed) {
    std::vector<std::string> paths;
    for (const FoundFile& f : FindAllCases(Text(root + built), root.size() + fixed))
      paths.push_back(f.path.str().substr(root.size()));
    // The quick look before a system's lock must never miss what the full
    // one finds.
    EXPECT_EQ(AnyCaseMayExist(Text(root + built), root.size() + fixed), !paths.empty()) << built;
    return paths;
  };
  using Paths = std::vector<std::string>;
  EXPECT_EQ(found("out/00c80011.PNT/0000000A.HLO", 4),
            (Paths{"out/00c80011.pnt/0000000a.hlo", "out/00C80011.PNT/0000000A.HLO",
                   "out/00c80011.Pnt/0000000a.Hlo", "out/00C80011.PNT/0000000a.hlo"}));
  EXPECT_EQ(found("out.001/0069002a.HLO", 0),
            (Paths{"out.001/0069002a.hlo", "OUT.001/0069002A.HLO", "Out.001/0069002a.hLo"}));
  EXPECT_EQ(found("out/00c80011.PNT/0000000C.HLO", 4), Paths{});
  EXPECT_EQ(found("out/00c80013.HID", 4), Paths{"out/00C80013.HID"});
  EXPECT_EQ(found("OUT/00c80013.hid", 0), Paths{"out/00C80013.HID"});
  EXPECT_EQ(found("out/00c80014.HID", 4), Paths{});
  EXPECT_EQ(MadeName(Text(root + "OUT.001/0069002A.HLO"), root.size()).str(),
            root + "out.001/0069002a.hlo");
  EXPECT_EQ(MadeName(Text("Out/00C80011.PNT/0000000A.HID"), 4).str(),
            "Out/00c80011.pnt/0000000a.hid");
}

}  // namespace
}  // namespace vardmol
