// The instance directory (-C DIR, --dir DIR): the settings, the control
// file and the error file are looked for and written there, for every kind
// of run, and nothing appears beside the program.
#include <cstdio>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/support/sandbox.h"

namespace vardmol::e2e {
namespace {

class InstanceDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    box_.MakeDir("etc");
    box_.MakeDir("out");
    box_.Write("out/00c80011.HID", "");
    box_.Write("etc/VARDMOL.CFG", "GROUP 2:200/17\r\n2:200/17 .HLO\r\nEND\r\n");
    Configure("true");
  }
  void Configure(const std::string& execute) {
    box_.Write("etc/VARDMOL.INI", SettingsBytes(Settings{"2:200/1", box_.Path("out"),
                                                         box_.Path("toss.log"), ".HID", execute}));
  }
  // Nothing but the program itself beside the program.
  void ExpectNothingBesideTheProgram() {
    for (const char* name : {"VARDMOL.INI", "VARDMOL.CFG", "vardmol.ERR"})
      EXPECT_FALSE(box_.Exists(name)) << name;
  }

  Sandbox box_;
};

TEST_F(InstanceDirTest, EveryRunReadsItsFilesFromTheDirectory) {
  struct Case {
    std::vector<std::string> words;  // after the option
    std::string hlo;                 // the flow file's name on disk afterwards
    std::string log;                 // the log it writes to
  };
  const Case cases[] = {
      {{}, "00c80011.hid", "toss.log"},
      {{box_.Path("manual.log")}, "00c80011.hid", "manual.log"},
      {{box_.Path("release.log"), "2:200/17", "2", box_.Path("release.flag")},
       "00c80011.hlo",
       "release.log"},
  };
  for (const char* option : {"-C", "--dir"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(option) + " " + ::testing::PrintToString(c.words));
      box_.Write("out/00c80011.hid", "");
      std::vector<std::string> args = {option, box_.Path("etc")};
      args.insert(args.end(), c.words.begin(), c.words.end());
      RunResult run = box_.Run(args);
      EXPECT_EQ(run.exitCode, 0) << run.err;
      EXPECT_EQ(box_.Files("out"), std::vector<std::string>{c.hlo}) << run.out;
      EXPECT_NE(run.out.find("Processing ctlfile " + box_.Path("etc/VARDMOL.CFG")),
                std::string::npos)
          << run.out;
      EXPECT_NE(box_.Read(c.log).find("Changed: "), std::string::npos) << run.out;
      box_.Write(c.log, "");
      if (box_.Exists("out/00c80011.hlo")) {
        box_.Write("out/00c80011.hid", "");
        std::remove(box_.Path("out/00c80011.hlo").c_str());
      }
    }
  }
  ExpectNothingBesideTheProgram();
}

TEST_F(InstanceDirTest, HelpSetupAndTheErrorFileUseTheDirectory) {
  RunResult help = box_.Run({"--dir", box_.Path("etc"), "--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("in the instance directory (" + box_.Path("etc") + "/)"),
            std::string::npos)
      << help.out;
  EXPECT_EQ(box_.Run({"-C", box_.Path("etc"), "--version"}).exitCode, 0);

  // Without a terminal the setup screen refuses, naming the settings there.
  const std::string settings = box_.Read("etc/VARDMOL.INI");
  RunResult setup = box_.Run({"-C", box_.Path("etc"), "/setup"});
  EXPECT_EQ(setup.exitCode, 1);
  EXPECT_NE(setup.err.find(box_.Path("etc/VARDMOL.INI")), std::string::npos) << setup.err;
  EXPECT_EQ(box_.Read("etc/VARDMOL.INI"), settings);

  // A processor fault ends the run with a fatal error, reported there.
  Configure(FaultCommand("SEGV", "$PPID"));
  RunResult fault = box_.Run({"--dir", box_.Path("etc")});
  EXPECT_EQ(fault.exitCode, 216) << fault.err;
  EXPECT_NE(box_.Read("etc/vardmol.ERR").find("Runtime error 216"), std::string::npos);
  ExpectNothingBesideTheProgram();
}

// VARDMOL_DIR names the directory when no option does; --dir wins over it;
// --help says which one is in use and where it came from.
TEST_F(InstanceDirTest, TheEnvironmentNamesTheDirectoryAndTheOptionWins) {
  box_.MakeDir("other");
  const std::string env = "VARDMOL_DIR=" + box_.Path("etc");
  RunResult toss = box_.Run({}, {env});
  EXPECT_EQ(toss.exitCode, 0) << toss.err;
  EXPECT_NE(toss.out.find("Processing ctlfile " + box_.Path("etc/VARDMOL.CFG")), std::string::npos)
      << toss.out;
  EXPECT_NE(box_.Read("toss.log").find("Changed: "), std::string::npos);

  // The option's directory has no control file: the run says so there.
  RunResult option = box_.Run({"--dir", box_.Path("other"), "--show-settings"}, {env});
  EXPECT_EQ(option.exitCode, 1) << option.out;
  EXPECT_NE(option.err.find(box_.Path("other/VARDMOL.INI")), std::string::npos) << option.err;

  struct HelpCase {
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string shown;
  };
  const HelpCase cases[] = {
      {{"--help"}, {env}, "(" + box_.Path("etc") + "/),\nfrom VARDMOL_DIR"},
      {{"--dir", box_.Path("other"), "--help"},
       {env},
       "(" + box_.Path("other") + "/),\nfrom --dir"},
      {{"--help"}, {}, "(" + box_.dir() + "/),\nbeside the program (--dir DIR or VARDMOL_DIR"},
  };
  for (const HelpCase& c : cases) {
    RunResult help = box_.Run(c.args, c.env);
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find(c.shown), std::string::npos) << c.shown << "\n" << help.out;
  }

  RunResult missing = box_.Run({"--status"}, {"VARDMOL_DIR=" + box_.Path("missing")});
  EXPECT_EQ(missing.exitCode, 2);
  EXPECT_NE(missing.err.find("VARDMOL_DIR: no such directory: " + box_.Path("missing")),
            std::string::npos)
      << missing.err;
  ExpectNothingBesideTheProgram();
}

TEST_F(InstanceDirTest, ADirectoryThatDoesNotExistIsAUsageError) {
  box_.Write("plain-file", "");
  const std::vector<std::vector<std::string>> cases = {
      {"--dir", box_.Path("missing")},
      {"-C", box_.Path("plain-file"), "/SETUP"},
      {"--dir", ""},
      {"-C"},
  };
  for (const auto& args : cases) {
    RunResult run = box_.Run(args);
    EXPECT_EQ(run.exitCode, 2) << ::testing::PrintToString(args);
    EXPECT_NE(run.err.find("--help"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
  }
  EXPECT_EQ(box_.Files("out"), std::vector<std::string>{"00c80011.HID"});
  EXPECT_FALSE(box_.Exists("toss.log"));
  ExpectNothingBesideTheProgram();
}

}  // namespace
}  // namespace vardmol::e2e
