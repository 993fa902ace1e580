#include "run/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vardmol {
namespace {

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
    std::vector<std::string> store = {"vardmol"};
    store.insert(store.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    for (auto& a : store) argv.push_back(a.data());
    argv.push_back(nullptr);
    const CommandLine line = ParseCommandLine(static_cast<int>(store.size()), argv.data());
    const std::string label = ::testing::PrintToString(c.args);
    EXPECT_STREQ(ModeName(line.mode), ModeName(c.mode)) << label;
    EXPECT_EQ(line.logPath.str(), c.logPath) << label;
    EXPECT_EQ(line.remote.str(), c.remote) << label;
    EXPECT_EQ(line.releaseFile.str(), c.releaseFile) << label;
  }
}

}  // namespace
}  // namespace vardmol
