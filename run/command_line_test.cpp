#include "run/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vardmol {
namespace {

CommandLine Parse(const std::vector<std::string>& args) {
  std::vector<std::string> store = {"vardmol"};
  store.insert(store.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : store) argv.push_back(a.data());
  argv.push_back(nullptr);
  return ParseCommandLine(static_cast<int>(store.size()), argv.data());
}

struct ChoiceCase {
  std::vector<std::string> args;
  RunMode mode;
  std::string logPath, remote, releaseFile;
};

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
      // An unknown option is no option: it names the log file of a toss run.
      {{"-x"}, kToss, "-x", "", ""},
      {{"--HELP"}, kToss, "--HELP", "", ""},
  };
  for (const ChoiceCase& c : cases) {
    const CommandLine line = Parse(c.args);
    const std::string label = ::testing::PrintToString(c.args);
    EXPECT_STREQ(ModeName(line.mode), ModeName(c.mode)) << label;
    EXPECT_EQ(line.logPath.str(), c.logPath) << label;
    EXPECT_EQ(line.remote.str(), c.remote) << label;
    EXPECT_EQ(line.releaseFile.str(), c.releaseFile) << label;
  }
}

struct DirCase {
  std::vector<std::string> args;
  RunMode mode;
  std::string instanceDir;
  int optionArgs;
  std::string logPath;
};

TEST(ParseCommandLine, TakesTheInstanceDirectoryBeforeTheRunsWords) {
  using enum RunMode;
  const DirCase cases[] = {
      {{"-C", "/", "run.log", "2:200/17", "2", "flag"}, kRelease, "/", 2, "run.log"},
      {{"--dir", "/", "/setup"}, kSetup, "/", 2, ""},
      {{"--dir=/", "--version"}, kVersion, "/", 1, ""},
      {{"--dir", "/"}, kToss, "/", 2, ""},
      // Only the first word is the option.
      {{"-C", "/", "-C", "/"}, kToss, "/", 2, "-C"},
      {{"run.log", "-C", "/"}, kToss, "", 0, "run.log"},
      {{"-c", "/"}, kToss, "", 0, "-c"},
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
    EXPECT_EQ(line.error.empty(), c.mode != kUsageError) << label << " " << line.error;
  }
}

}  // namespace
}  // namespace vardmol
