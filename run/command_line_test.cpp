/*
 * Feeds literal argument lists to ParseCommandLine and ParseCommandLineWith and compares the
 * returned CommandLine, field by field, with tables of expected values. Two helpers lay the
 * arguments out as an argv, and ModeName turns modes into words so that a mismatch reads as text.
 * Each row gets a parse of its own, with its arguments printed in the failure label, so rows share
 * no state. Rows that name directories lean on the real file system: /, /tmp and /usr must be
 * there, /no/such/dir and /no/such/directory must not.
 */
#include "run/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vardmol {
namespace {

// Puts a program name in front, so args[0] arrives as argv[1]. Both store and argv end with this
// call: a result field that merely pointed into them would dangle by the time a test reads it.
CommandLine Parse(const std::vector<std::string>& args) {
  std::vector<std::string> store = {"vardmol"};
  store.insert(store.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // Pointers are taken only once store is full, since growing the vector could move the strings
  // and leave earlier pointers dangling.
  for (auto& a : store) argv.push_back(a.data());
  // As in main, argv[argc] is null and not counted: {"-C"} gives argc 2 with argv[2] null.
  argv.push_back(nullptr);
  return ParseCommandLine(static_cast<int>(store.size()), argv.data());
}

// Rows fill this by position, so the field order matters. The table expects remote and releaseFile
// to stay empty unless the mode is kRelease, even when the words held an address.
struct ChoiceCase {
  std::vector<std::string> args;
  RunMode mode;
  std::string logPath, remote, releaseFile;
};

// A new mode needs its own case: two different modes without one would both read "?" and compare
// equal.
const char* ModeName(RunMode mode) {
  switch (mode) {
    case RunMode::kToss:
      return "toss";
    case RunMode::kRelease:
      return "release";
    case RunMode::kSetup:
      return "setup";
    case RunMode::kHelp:
      return "help";
    case RunMode::kVersion:
      return "version";
    case RunMode::kStatus:
      return "status";
    case RunMode::kCheck:
      return "check";
    case RunMode::kShowSettings:
      return "show settings";
    case RunMode::kRecover:
      return "recover";
    case RunMode::kReleaseAll:
      return "release all";
    case RunMode::kSet:
      return "set";
    case RunMode::kUsageError:
      return "usage error";
  }
  return "?";
}

TEST(ParseCommandLine, ChoosesTheRunFromTheWords) {
  using enum RunMode;
  const ChoiceCase cases[] = {
      {{}, kToss, "", "", ""},
      {{"/var/log/Vardmol.log"}, kToss, "/var/log/Vardmol.log", "", ""},
      // Words as the argument text splits them: blanks inside a word split it.
      {{"", " run.log  "}, kToss, "run.log", "", ""},
      {{"run.log", "2:200/17", "3"}, kToss, "run.log", "", ""},
      {{"run.log", "2:200/17", "1", "flag"}, kToss, "run.log", "", ""},
      {{"run.log", "2:200/17", "x", "flag"}, kToss, "run.log", "", ""},
      // Release mode without a file: the open fails and the run tosses.
      {{"run.log", "2:200/17", "2"}, kRelease, "run.log", "2:200/17", ""},
      {{"Run.Log", "2:200/17@fidonet", "2", "Flag.Dat"},
       kRelease,
       "Run.Log",
       "2:200/17@FIDONET",
       "Flag.Dat"},
      {{"run.log 2:200/* 2 flag"}, kRelease, "run.log", "2:200/*", "flag"},
      {{"/SETUP"}, kSetup, "", "", ""},
      {{"/setup"}, kSetup, "", "", ""},
      {{"/SeTuP", "run.log", "2", "flag"}, kSetup, "", "", ""},
      {{"/SETUP", "--help"}, kSetup, "", "", ""},
      {{"--help"}, kHelp, "", "", ""},
      {{"-h", "2:200/17", "2", "flag"}, kHelp, "", "", ""},
      {{"--version"}, kVersion, "", "", ""},
      // The tools; an unknown option is a usage error, a log file whose
      // name begins with '-' is written ./-name.
      {{"--status"}, kStatus, "", "", ""},
      {{"--check"}, kCheck, "", "", ""},
      {{"--show-settings"}, kShowSettings, "", "", ""},
      {{"--set", "Flow Ext=.HID"}, kSet, "", "", ""},
      {{"--set"}, kUsageError, "", "", ""},
      {{"--recover"}, kRecover, "", "", ""},
      {{"--recover", "run.log"}, kUsageError, "", "", ""},
      {{"--release-all"}, kReleaseAll, "", "", ""},
      {{"--release-all", "2:200/17"}, kUsageError, "", "", ""},
      {{"--status", "x"}, kUsageError, "", "", ""},
      {{"-x"}, kUsageError, "", "", ""},
      {{"--HELP"}, kUsageError, "", "", ""},
      {{"./-x"}, kToss, "./-x", "", ""},
      // A word that would be cut is refused wherever it stands.
      {{std::string(255, 'l')}, kToss, std::string(255, 'l'), "", ""},
      {{std::string(256, 'l')}, kUsageError, "", "", ""},
      {{"run.log", "2:200/17", "2", std::string(256, 'f')}, kUsageError, "", "", ""},
  };
  for (const ChoiceCase& c : cases) {
    const CommandLine line = Parse(c.args);
    // PrintToString quotes the strings, so empty arguments and blanks stay visible in a failure.
    const std::string label = ::testing::PrintToString(c.args);
    EXPECT_STREQ(ModeName(line.mode), ModeName(c.mode)) << label;
    EXPECT_EQ(line.logPath.str(), c.logPath) << label;
    EXPECT_EQ(line.remote.str(), c.remote) << label;
    EXPECT_EQ(line.releaseFile.str(), c.releaseFile) << label;
  }
  // Words are numbered from 1 without the program name, so the long one, argv[3], is word 3.
  EXPECT_EQ(Parse({"a", "b", std::string(300, 'c')}).error, "word 3 is longer than 255 characters");
  // --set keeps each argument whole: a value may hold blanks.
  EXPECT_EQ(Parse({"--set", "Execute=htick toss", "mainaka=2:200/1"}).assignments,
            (std::vector<std::string>{"Execute=htick toss", "mainaka=2:200/1"}));
}

struct DirCase {
  std::vector<std::string> args;
  RunMode mode;
  std::string instanceDir;
  // How many argv entries the directory option took: 2 for "--dir /", 1 for "--dir=/", 0 without
  // it. MainProgram drops that many before it hands the words on.
  int optionArgs;
  std::string logPath;
};

TEST(ParseCommandLine, TakesTheInstanceDirectoryBeforeTheRunsWords) {
  using enum RunMode;
  // A refused row still reports the directory and count it had read: in "-C / -C /" the first pair
  // is taken, then the second -C is refused as a word. /dev/null exists but is no directory, so it
  // is refused like a missing path.
  const DirCase cases[] = {
      {{"-C", "/", "run.log", "2:200/17", "2", "flag"}, kRelease, "/", 2, "run.log"},
      {{"--dir", "/", "/setup"}, kSetup, "/", 2, ""},
      {{"--dir=/", "--version"}, kVersion, "/", 1, ""},
      {{"--dir", "/"}, kToss, "/", 2, ""},
      // Only the first word is the option.
      {{"-C", "/", "-C", "/"}, kUsageError, "/", 2, ""},
      {{"run.log", "-C", "/"}, kUsageError, "", 0, ""},
      {{"-c", "/"}, kUsageError, "", 0, ""},
      // The directory must exist.
      {{"-C", "/no/such/directory", "--help"}, kUsageError, "/no/such/directory", 2, ""},
      {{"--dir", "/dev/null"}, kUsageError, "/dev/null", 2, ""},
      {{"--dir="}, kUsageError, "", 1, ""},
      {{"-C"}, kUsageError, "", 0, ""},
      {{"--dir", "/" + std::string(240, 'd')}, kUsageError, "/" + std::string(240, 'd'), 2, ""},
  };
  for (const DirCase& c : cases) {
    const CommandLine line = Parse(c.args);
    const std::string label = ::testing::PrintToString(c.args);
    EXPECT_STREQ(ModeName(line.mode), ModeName(c.mode)) << label;
    EXPECT_EQ(line.instanceDir, c.instanceDir) << label;
    EXPECT_EQ(line.optionArgs, c.optionArgs) << label;
    EXPECT_EQ(line.logPath.str(), c.logPath) << label;
    // The error text must be set exactly when the mode is kUsageError.
    EXPECT_EQ(line.error.empty(), c.mode != kUsageError) << label << " " << line.error;
  }
}

// Like Parse, but variable stands in for the value of VARDMOL_DIR, with nullptr for unset, so no
// test has to change the real environment.
CommandLine ParseWith(const std::vector<std::string>& args, const char* variable,
                      std::string_view builtIn) {
  std::vector<std::string> store = {"vardmol"};
  store.insert(store.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : store) argv.push_back(a.data());
  argv.push_back(nullptr);
  return ParseCommandLineWith(static_cast<int>(store.size()), argv.data(), variable, builtIn);
}

// --dir wins over VARDMOL_DIR, which wins over the built-in directory; a
// directory that does not exist stops every run, but a missing built-in one
// still lets --help and --version answer.
TEST(ParseCommandLine, ChoosesTheInstanceDirectoryByStrength) {
  using enum RunMode;
  struct Case {
    std::vector<std::string> args;
    const char* variable;
    // Empty means that no directory is built in.
    std::string builtIn;
    RunMode mode;
    std::string instanceDir;
    // Names the source that was chosen, even when its directory is then refused.
    DirSource source;
    int optionArgs;
  };
  // The strongest source given is the one judged. A missing VARDMOL_DIR is an error although /usr
  // is there to fall back on, while "--dir /" runs despite a bad variable. An empty variable
  // counts as unset; with nothing from any source the result is kProgram and an empty directory.
  const Case cases[] = {
      {{"--dir", "/tmp", "--status"}, "/", "/usr", kStatus, "/tmp", DirSource::kOption, 2},
      {{"--status"}, "/", "/usr", kStatus, "/", DirSource::kEnvironment, 0},
      {{"--status"}, "", "/usr", kStatus, "/usr", DirSource::kBuiltIn, 0},
      {{"--status"}, nullptr, "/usr", kStatus, "/usr", DirSource::kBuiltIn, 0},
      {{"--status"}, nullptr, "", kStatus, "", DirSource::kProgram, 0},
      {{"run.log", "2:200/17", "2", "f"}, "/", "", kRelease, "/", DirSource::kEnvironment, 0},
      {{"--status"},
       "/no/such/dir",
       "/usr",
       kUsageError,
       "/no/such/dir",
       DirSource::kEnvironment,
       0},
      {{"--help"}, "/no/such/dir", "", kUsageError, "/no/such/dir", DirSource::kEnvironment, 0},
      {{"--dir", "/", "--status"}, "/no/such/dir", "", kStatus, "/", DirSource::kOption, 2},
      {{}, nullptr, "/no/such/dir", kUsageError, "/no/such/dir", DirSource::kBuiltIn, 0},
      {{"--help"}, nullptr, "/no/such/dir", kHelp, "/no/such/dir", DirSource::kBuiltIn, 0},
      {{"--version"}, nullptr, "/no/such/dir", kVersion, "/no/such/dir", DirSource::kBuiltIn, 0},
  };
  for (const Case& c : cases) {
    const CommandLine line = ParseWith(c.args, c.variable, c.builtIn);
    // The null test is needed: appending a null char pointer to a std::string is undefined.
    const std::string label = ::testing::PrintToString(c.args) +
                              " VARDMOL_DIR=" + (c.variable ? c.variable : "(unset)") +
                              " built in " + c.builtIn;
    EXPECT_STREQ(ModeName(line.mode), ModeName(c.mode)) << label << " " << line.error;
    EXPECT_EQ(line.instanceDir, c.instanceDir) << label;
    EXPECT_EQ(line.dirSource, c.source) << label;
    EXPECT_EQ(line.optionArgs, c.optionArgs) << label;
  }
  EXPECT_EQ(ParseWith({}, "/no/such/dir", "").error,
            "VARDMOL_DIR: no such directory: /no/such/dir");
  // Only the built-in directory's message goes on to name the ways to choose another.
  EXPECT_EQ(ParseWith({}, nullptr, "/no/such/dir").error,
            "no such directory: /no/such/dir (the built-in instance directory; --dir DIR or "
            "VARDMOL_DIR=DIR names another)");
}

// An option after the words of another says where it belongs.
TEST(ParseCommandLine, AnOptionAfterTheWordsSaysWhereItBelongs) {
  // The advice repeats the option as typed, -C or --dir, and shortens "--dir=/tmp" to "--dir DIR".
  // "takes no further words" leads only for runs that accept none, so --set, /SETUP and a log file
  // go straight to the advice. A plain extra word such as "x" gets no advice.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--status", "--dir", "/tmp"},
       "--status takes no further words; --dir DIR goes first, before --status: vardmol --dir "
       "DIR --status"},
      {{"--check", "--dir=/tmp"},
       "--check takes no further words; --dir DIR goes first, before --check: vardmol --dir DIR "
       "--check"},
      {{"--set", "Main AKA=2:200/1", "-C", "/tmp"},
       "-C DIR goes first, before --set: vardmol -C DIR --set NAME=VALUE..."},
      {{"run.log", "2:200/17", "2", "flag", "--dir", "/tmp"},
       "--dir DIR goes first, before run.log: vardmol --dir DIR run.log ..."},
      {{"/SETUP", "-C", "/tmp"}, "-C DIR goes first, before /SETUP: vardmol -C DIR /SETUP"},
      {{"--status", "--check"},
       "--status takes no further words; --check is a run of its own: vardmol --check"},
      {{"--set", "--show-settings"},
       "--show-settings is a run of its own: vardmol --show-settings"},
      {{"--status", "x"}, "--status takes no further words"},
      {{"--recover", "--dir", "/tmp"},
       "--recover takes no further words; --dir DIR goes first, before --recover: vardmol --dir "
       "DIR --recover"},
      {{"--check", "--recover"},
       "--check takes no further words; --recover is a run of its own: vardmol --recover"},
  };
  for (const auto& [args, error] : cases) {
    // With no variable and no built-in directory, the error can come only from the words.
    const CommandLine line = ParseWith(args, nullptr, "");
    // The literal must match ModeName's text for kUsageError.
    EXPECT_STREQ(ModeName(line.mode), "usage error") << ::testing::PrintToString(args);
    EXPECT_EQ(line.error, error) << ::testing::PrintToString(args);
  }
}

}  // namespace
}  // namespace vardmol
