/*
 * Tests the information requests at two levels. The first tests call InfoRequestOf and UsageText
 * directly with made-up arguments and paths. The InfoOptionTest cases start the real program in a
 * sandbox prepared for a toss run, and check its output, its exit code and that the sandbox is as
 * it was before.
 */
#include "run/usage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "run/fatal_report.h"
#include "run/settings.h"
#include "services/process.h"
#include "tests/support/sandbox.h"

namespace vardmol {
namespace {

using e2e::Sandbox;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// args leaves out the program name; the test puts it in front.
struct RequestCase {
  std::vector<std::string> args;
  InfoRequest expected;
};

TEST(InfoRequestTest, OnlyTheWholeFirstWordAsks) {
  const RequestCase cases[] = {
      {{}, InfoRequest::kNone},
      {{"--help"}, InfoRequest::kHelp},
      {{"-h"}, InfoRequest::kHelp},
      {{"--version"}, InfoRequest::kVersion},
      {{"--help", "--version"}, InfoRequest::kHelp},
      {{"", " --version"}, InfoRequest::kVersion},  // words as the argument text splits them
      {{"--HELP"}, InfoRequest::kNone},
      {{"--helpme"}, InfoRequest::kNone},
      {{"-H"}, InfoRequest::kNone},
      {{"/SETUP", "--help"}, InfoRequest::kNone},
      {{"/var/log/vardmol.log", "-h"}, InfoRequest::kNone},
  };
  for (const RequestCase& c : cases) {
    // The first element stands for argv[0], which the argument text skips.
    std::vector<std::string> store = {"vardmol"};
    store.insert(store.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of store, so store must be complete before this loop and
    // unchanged until the call is over.
    for (auto& a : store) argv.push_back(a.data());
    // Ends the array as main's argv ends; store.size() leaves it out of argc.
    argv.push_back(nullptr);
    EXPECT_EQ(InfoRequestOf(static_cast<int>(store.size()), argv.data()), c.expected)
        << ::testing::PrintToString(c.args);
  }
}

// The usage text names the directory and the error file from the same
// functions the run uses for them.
TEST(UsageTextTest, FilesAreNamedAsTheRunNamesThem) {
  struct Case {
    const char* exePath;
    const char* shownDir;
    const char* errorFile;
  };
  // The expected entries include the padding to column 16: 2 + 11 + 3 for "vardmol.ERR" and 2 + 13
  // + 1 for "fido.hide.ERR". The second path also shows that only the last extension is replaced.
  for (const Case& c : {Case{"/opt/fido/vardmol.exe", "(/opt/fido/)", "  vardmol.ERR   "},
                        Case{"/usr/bin/fido.hide.x", "(/usr/bin/)", "  fido.hide.ERR "},
                        Case{"vardmol", "(./)", "  vardmol.ERR   "}}) {
    std::string text = UsageText(c.exePath);
    EXPECT_THAT(text, HasSubstr(c.shownDir)) << c.exePath;
    EXPECT_THAT(text, HasSubstr(c.errorFile)) << c.exePath;
    // Ties the text to ErrorFileOf itself, so a change to the naming rule cannot leave the usage
    // text behind unnoticed.
    Text errorFile = ErrorFileOf(Text(c.exePath));
    EXPECT_THAT(text, HasSubstr(errorFile.str().substr(DirPart(errorFile).size()))) << c.exePath;
  }
}

TEST(UsageTextTest, ControlCharactersInNamesAreShownEscaped) {
  // Both the program name and the instance directory carry control characters. The program's own
  // directory does not appear, because the instance directory takes its place.
  std::string text = UsageText("/opt/\x1b[2Jfido/vard\x07mol", "/etc/\x1b]0;x\x07");
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
  EXPECT_EQ(text.find('\x07'), std::string::npos);
  EXPECT_THAT(text, HasSubstr("vard\\x07mol --status"));
  EXPECT_THAT(text, HasSubstr("(/etc/\\x1b]0;x\\x07/)"));
}

// The real program, set up for a toss run whose log and renames would show:
// the answer touches none of it.
class InfoOptionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tests need the built program; without it they are skipped, not failed.
    if (!sandbox.ready()) GTEST_SKIP() << "VARDMOL_BIN is not set";
    SettingsRecord record{};
    record.MainAka = ParseAddress("2:200/1", false);
    record.Outbound = sandbox.Path("out");
    record.Logfile = sandbox.Path("run.log");
    record.FlowExt = ".HID";
    // If a run started after all, this command would leave a new file behind and the comparison of
    // entries would fail.
    record.Execute = "touch " + sandbox.Path("processor-ran");
    ASSERT_TRUE(SaveSettingsTo(Text(sandbox.Path("VARDMOL.INI")), record));
    std::filesystem::create_directory(sandbox.Path("out"));
    // The name is net and node in hexadecimal: 200 is 00c8 and 17 is 0011, so this is the hidden
    // flow file of 2:200/17, the address in the control file below.
    sandbox.Write("out/00c80011.HID", "");
    sandbox.Write("VARDMOL.CFG", "GROUP 2:200/17\n2:200/17 .HLO\nEND\n");
    // Taken last, so that the list holds everything the setup itself created.
    before = sandbox.Entries();
  }
  void ExpectNothingTouched() {
    EXPECT_EQ(sandbox.Entries(), before);
    // A toss run would show this file by renaming it, so it must still have its hiding extension.
    EXPECT_TRUE(std::filesystem::exists(sandbox.Path("out/00c80011.HID")));
  }

  // The name the program runs under here, which the usage text must then print in place of
  // vardmol.
  Sandbox sandbox{"fidohide"};
  std::vector<std::string> before;
};

TEST_F(InfoOptionTest, HelpNamesTheRunModesTheFilesBesideTheProgramAndTheExitCodes) {
  for (const char* option : {"--help", "-h"}) {
    // The words after the option are those of release mode, with the option where LOGFILE would
    // stand: the request must win over the run.
    auto run = sandbox.Run({option, "2:200/17", "2", "flag"});
    EXPECT_EQ(run.exitCode, 0) << option;
    EXPECT_EQ(run.err, "");
    EXPECT_THAT(run.out, HasSubstr("Usage: fidohide "));
    EXPECT_THAT(run.out, HasSubstr("fidohide LOGFILE ADDRESS 2 FILE"));
    EXPECT_THAT(run.out, HasSubstr("/SETUP"));
    EXPECT_THAT(run.out, HasSubstr("(" + sandbox.dir() + "/)"));
    EXPECT_THAT(run.out, HasSubstr("VARDMOL.INI"));
    EXPECT_THAT(run.out, HasSubstr("VARDMOL.CFG"));
    EXPECT_THAT(run.out, HasSubstr("fidohide.ERR"));
    EXPECT_THAT(run.out, HasSubstr("Exit codes"));
    EXPECT_EQ(run.out.find('\x1b'), std::string::npos) << "no terminal sequences";
    ExpectNothingTouched();
  }
}

TEST_F(InfoOptionTest, VersionIsOneLine) {
  auto run = sandbox.Run({"--version"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.err, "");
  // MatchesRegex has to match the whole output, so the one newline at the end proves a single
  // line. The version may have a suffix after its two numbers.
  EXPECT_THAT(run.out, ::testing::MatchesRegex("vardmol [0-9]+\\.[0-9]+[^\n]*\n"));
  ExpectNothingTouched();
}

TEST_F(InfoOptionTest, AnswerThatCannotBeWrittenIsNotASuccess) {
  // Writes to /dev/full fail with ENOSPC, as on a full disk.
  auto run = sandbox.Run({"--help"}, {}, "/dev/full");
  EXPECT_EQ(run.exitCode, 1);
  ExpectNothingTouched();
}

}  // namespace
}  // namespace vardmol
