#include "outbound/aka_rules.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "tests/support/scratch_dir.h"

namespace vardmol {
namespace {

// The table goes through CheckAkaLine with ".HID" as the flow extension. ".C1" and ".X" are
// accepted, since the function asks for an extension's shape and not for one of the mailer's five
// flavours.
TEST(AkaRules, AkaLinesAreActedOnOnlyWithAnExactAddressAndAFlavour) {
  struct Case {
    const char* address;
    const char* ext;
    AkaRefusal want;
  };
  // Limits are tested from both sides: zone 4095 passes and 4096 fails, net and node 65535 pass
  // and 65536 fails. The row with two empty texts pins the order of the checks, as the address is
  // the one blamed.
  const Case cases[] = {
      {"2:200/17", ".HLO", AkaRefusal::kNone},
      {"2:200/17.3", ".FLO", AkaRefusal::kNone},
      {"2:200/17.3@FIDONET", ".HLO", AkaRefusal::kNone},
      {"2:200/17@FIDO-NET_2.ORG", ".HLO", AkaRefusal::kNone},
      {"2:200/17@7", ".HLO", AkaRefusal::kNone},  // a domain's digits are no point
      {"2:200/17.3@42NET", ".HLO", AkaRefusal::kNone},
      {"4095:65535/65535.65535", ".C1", AkaRefusal::kNone},
      {"1:0/0", ".X", AkaRefusal::kNone},
      {"2:200/17", ".hlo", AkaRefusal::kNone},  // case is the caller's business
      // Wildcards and numbers that would name another system.
      {"2:20?/1", ".HLO", AkaRefusal::kNotAddress},
      {"2:200/*", ".HLO", AkaRefusal::kNotAddress},
      {"2:65536/1", ".HLO", AkaRefusal::kNotAddress},
      {"2:200/65536", ".HLO", AkaRefusal::kNotAddress},
      {"2:200/1.65536", ".HLO", AkaRefusal::kNotAddress},
      {"4096:1/1", ".HLO", AkaRefusal::kNotAddress},
      {"0:200/1", ".HLO", AkaRefusal::kNotAddress},
      {"2:000200/1", ".HLO", AkaRefusal::kNotAddress},  // six digits
      // A misspelt keyword, a zone left out, broken shapes.
      {"GROPU", "2:200/17", AkaRefusal::kNotAddress},
      {"200/17", ".HLO", AkaRefusal::kNotAddress},
      {"2:200", ".HLO", AkaRefusal::kNotAddress},
      {"2:200/17.", ".HLO", AkaRefusal::kNotAddress},
      {"2:200/17@", ".HLO", AkaRefusal::kNotAddress},
      {"2:200/17x", ".HLO", AkaRefusal::kNotAddress},
      {"2:200/17@FIDO/NET", ".HLO", AkaRefusal::kNotAddress},
      {"", "", AkaRefusal::kNotAddress},
      // The extension: a dot, one to three letters or digits, not FlowExt.
      {"2:200/17", "", AkaRefusal::kNoFlowExt},
      {"2:200/17", "HLO", AkaRefusal::kNoFlowExt},
      {"2:200/17", ".", AkaRefusal::kNoFlowExt},
      {"2:200/17", ".HLOX", AkaRefusal::kNoFlowExt},
      {"2:200/17", ".H-O", AkaRefusal::kNoFlowExt},
      {"2:200/17", ".HID", AkaRefusal::kNoFlowExt},
      {"2:200/17", ".hid", AkaRefusal::kNoFlowExt},
  };
  for (const Case& c : cases) {
    // Starts from a value that no row names, so a call that returned the right verdict without
    // storing the address would fail the comparison below.
    FidoAddress value{9, 9, 9, 9};
    EXPECT_EQ(CheckAkaLine(c.address, c.ext, ".HID", value), c.want) << c.address << " " << c.ext;
    // The address read for the line is the value the rest of the run uses.
    if (c.want != AkaRefusal::kNotAddress) {
      // Also holds for the kNoFlowExt rows, because the address is read before the extension is
      // looked at.
      EXPECT_EQ(value, ParseAddress(c.address, false)) << c.address;
    }
  }
  EXPECT_EQ(RefusalReason(AkaRefusal::kNotAddress), "not an address");
  EXPECT_EQ(RefusalReason(AkaRefusal::kNoFlowExt), "no flow file extension");
}

// --check's typo rule: only the mailer's five flavours, with a hint when
// one of them is a letter away.
TEST(AkaRules, FlavoursOfTheMailer) {
  // Flavours match in either case, mixed case included.
  for (const char* good : {".FLO", ".CLO", ".DLO", ".HLO", ".ILO", ".hlo", ".Clo"})
    EXPECT_TRUE(IsMailerFlavour(good)) << good;
  // The fixed middle of each message; the extension goes in front as it was typed, and the hint,
  // if there is one, follows.
  const std::string list = " is not a flavour of the mailer (.FLO .CLO .DLO .HLO .ILO)";
  struct Case {
    const char* ext;
    std::string problem;
  };
  // The hinted rows cover a changed letter (".HL0"), one left out in the middle (".HO") or at the
  // end (".CL"), and one added (".HLOO"). The rest get no hint: ".OHL" is two edits away, ".LO" is
  // one letter short of all five, and ".X" differs in length by two.
  const Case cases[] = {
      {".HL0", ".HL0" + list + ", did you mean .HLO?"},
      {".HO", ".HO" + list + ", did you mean .HLO?"},
      {".HLOO", ".HLOO" + list + ", did you mean .HLO?"},
      {".CL", ".CL" + list + ", did you mean .CLO?"},
      {".OHL", ".OHL" + list},
      {".XLO", ".XLO" + list},  // as near to each of the five
      {".LO", ".LO" + list},
      {".OUT", ".OUT" + list},
      {".X", ".X" + list},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(IsMailerFlavour(c.ext)) << c.ext;
    EXPECT_EQ(FlavourProblem(c.ext), c.problem);
  }
}

// The first flavour of a system stays its owner, among many systems (the
// table grows) and past the flavours that get a code of their own; a new
// pass starts over.
TEST(FlavourOwners, TheFirstFlavourOfASystemOwnsIt) {
  FlavourOwners owners(true);
  for (std::uint64_t system = 0; system < 20000; ++system)
    EXPECT_FALSE(owners.Claim(system, ".HLO", static_cast<int>(system) + 1));
  EXPECT_FALSE(owners.Claim(7, ".hlo", 30000));
  const std::optional<FlavourOwner> owner = owners.Claim(7, ".FLO", 30001);
  ASSERT_TRUE(owner);
  EXPECT_EQ(owner->flavour, ".HLO");
  EXPECT_EQ(owner->line, 8);
  // Twenty flavours, each owning a system of its own.
  for (int i = 0; i < 20; ++i)
    EXPECT_FALSE(owners.Claim(100000u + static_cast<unsigned>(i), ".X" + std::to_string(i), 1));
  for (int i = 0; i < 20; ++i) {
    const std::uint64_t system = 100000u + static_cast<unsigned>(i);
    EXPECT_FALSE(owners.Claim(system, ".X" + std::to_string(i), 2)) << i;
    const auto other = owners.Claim(system, ".Y", 3);
    ASSERT_TRUE(other) << i;
    EXPECT_EQ(other->flavour, ".X" + std::to_string(i));
  }
  owners.Clear();
  EXPECT_FALSE(owners.Claim(7, ".FLO", 1));
  EXPECT_TRUE(owners.Claim(7, ".HLO", 2));
  EXPECT_FALSE(owners.Claim(100019, ".Y", 3));
}

TEST(AkaRules, SettingValues) {
  // A default address means the setting was never given, which is reported apart from a bad one.
  EXPECT_EQ(MainAkaProblem(FidoAddress{}), "not set");
  EXPECT_EQ(MainAkaProblem(ParseAddress("2:200/1", false)), "");
  EXPECT_EQ(MainAkaProblem(ParseAddress("2:200", false)), "");  // as the form stores it
  // The wildcard survives ParseAddress here, so it is MainAkaProblem that has to refuse it.
  EXPECT_EQ(MainAkaProblem(ParseAddress("2:2?0/1", false)), "not one exact address");
  EXPECT_EQ(MainAkaProblem(ParseAddress("2:99999/1", false)), "not one exact address");
  EXPECT_EQ(MainAkaTextProblem("2:200/1"), "");
  // The same text passed above once parsed into an address; as typed text it is refused because
  // the node is missing.
  EXPECT_EQ(MainAkaTextProblem("2:200"), "not one exact address");

  struct ExtCase {
    const char* ext;
    const char* problem;
  };
  // ".bsy" shows that the mailer's names are matched without regard to case, and ".H D" that a
  // blank inside fails although the length is right.
  for (ExtCase c : {ExtCase{".HID", ""}, ExtCase{".H1", ""}, ExtCase{"", "not set"},
                    ExtCase{"HID", "not a dot and one to three letters or digits"},
                    ExtCase{".H D", "not a dot and one to three letters or digits"},
                    ExtCase{".HLO", "an extension the mailer uses"},
                    ExtCase{".bsy", "an extension the mailer uses"}}) {
    EXPECT_EQ(FlowExtProblem(c.ext), c.problem) << c.ext;
  }
}

// The tree is rebuilt for each test: "file" is written without execute permission, "tool" gets
// 0755, and "ro" can be read and searched but not written.
class PathRules : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(dir + "/out");
    std::filesystem::create_directory(dir + "/ro");
    std::ofstream(dir + "/file") << "x";
    std::ofstream(dir + "/tool") << "#!/bin/sh\n";
    ::chmod((dir + "/tool").c_str(), 0755);
    ::chmod((dir + "/ro").c_str(), 0555);
  }
  // Gives write permission back while the scratch directory still exists, as TearDown runs before
  // the fixture's members are destroyed.
  void TearDown() override { ::chmod((dir + "/ro").c_str(), 0755); }
  // Root passes write checks whatever the mode bits say, so the "ro" expectations would fail for
  // it.
  bool Root() const { return ::geteuid() == 0; }
  test::ScratchDir scratch{"vardmol-rules"};
  // Must stay declared after scratch, since members are initialised in order and this one reads
  // its path.
  std::string dir = scratch.path();
};

TEST_F(PathRules, OutboundAndLogfile) {
  EXPECT_EQ(OutboundProblem("", false), "not set");
  EXPECT_EQ(OutboundProblem(dir + "/out", true), "");
  EXPECT_EQ(OutboundProblem(dir + "/none", false), "no such directory");
  EXPECT_EQ(OutboundProblem(dir + "/file", false), "not a directory");
  // Without lint a relative path is simply looked up from the current directory; the next line
  // shows lint refusing it before any lookup.
  EXPECT_EQ(OutboundProblem("relative", false), "no such directory");
  EXPECT_EQ(OutboundProblem("relative", true), "not an absolute path");
  if (!Root()) {
    // The pair shows that write access is asked for only under lint.
    EXPECT_EQ(OutboundProblem(dir + "/ro", false), "");
    EXPECT_EQ(OutboundProblem(dir + "/ro", true), "not writable by this user");
  }

  EXPECT_EQ(LogfileProblem("", true), "");
  // The log itself does not exist, so it is the directory's permissions that decide.
  EXPECT_EQ(LogfileProblem(dir + "/out/v.log", true), "");
  EXPECT_EQ(LogfileProblem(dir + "/none/v.log", false),
            "directory " + dir + "/none does not exist");
  // Here the parent exists but is a plain file, which has its own message.
  EXPECT_EQ(LogfileProblem(dir + "/file/v.log", false), dir + "/file is not a directory");
  // The parent is fine and the name itself is the directory.
  EXPECT_EQ(LogfileProblem(dir + "/out", false), "is a directory");
  if (!Root()) {
    EXPECT_EQ(LogfileProblem(dir + "/ro/v.log", false), "");
    EXPECT_EQ(LogfileProblem(dir + "/ro/v.log", true), "not writable by this user");
  }
}

TEST_F(PathRules, ExecuteIsLookedForAsTheShellWould) {
  const char* old = std::getenv("PATH");
  // Copied into a string because the pointer from getenv may not outlive the setenv call that
  // follows. If PATH was unset, the default is what the test leaves behind.
  const std::string saved = old != nullptr ? old : "/usr/bin:/bin";
  ::setenv("PATH", (dir + ":/usr/bin:/bin").c_str(), 1);
  EXPECT_EQ(ExecuteProblem(""), "");
  // Found only because the scratch directory now leads PATH; the argument after the blank plays no
  // part.
  EXPECT_EQ(ExecuteProblem("tool toss"), "");
  EXPECT_EQ(ExecuteProblem(dir + "/tool -c x"), "");
  // Leading blanks are skipped before the first word is taken.
  EXPECT_EQ(ExecuteProblem("  sh -c true"), "");
  EXPECT_EQ(ExecuteProblem("true"), "");
  EXPECT_EQ(ExecuteProblem("FOO=1 htick"), "");  // the shell decides
  EXPECT_EQ(ExecuteProblem("htcik toss"), "htcik: not found on PATH");
  // The file exists but cannot be executed, and gets the same message as the missing one below.
  EXPECT_EQ(ExecuteProblem(dir + "/file"), dir + "/file: no such program");
  EXPECT_EQ(ExecuteProblem(dir + "/none x"), dir + "/none: no such program");
  ::setenv("PATH", saved.c_str(), 1);
}

}  // namespace
}  // namespace vardmol
