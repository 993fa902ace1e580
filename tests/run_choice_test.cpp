// The choice between the setup run and the processing run, made from the
// settings file and the first command-line word.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/sandbox.h"

namespace vardmol::e2e {
namespace {

// Returns the bytes without writing them, so PlaceIni can cut or lengthen the record first. Both
// paths lie inside the sandbox, which is where the tests then look for the log and the flow file.
std::string GoodSettings(const Sandbox& sb) {
  return SettingsBytes({"2:200/1", sb.Path("out"), sb.Path("toss.log"), ".HID", "true"});
}

// States of VARDMOL.INI measured against a full record. The tables below expect kMissing and
// kShort to lead to setup whatever the words are, and kGood to do so only when the first word is
// /SETUP in some mix of case.
enum class Ini { kMissing, kShort, kGood, kLonger };

void PlaceIni(const Sandbox& sb, Ini ini) {
  switch (ini) {
    case Ini::kMissing:
      break;
    case Ini::kShort:
      // The cut must fall inside the record: substr returns the whole text when it has 407 bytes
      // or fewer, and this case would then equal kGood.
      sb.Write("VARDMOL.INI", GoodSettings(sb).substr(0, 407));
      break;
    case Ini::kGood:
      sb.Write("VARDMOL.INI", GoodSettings(sb));
      break;
    case Ini::kLonger:
      // The extra byte comes after the record, so the settings themselves are unchanged and only
      // the file's length differs.
      sb.Write("VARDMOL.INI", GoodSettings(sb) + "X");
      break;
  }
}

struct SetupCase {
  const char* name;
  Ini ini;
  std::vector<std::string> args;
};

// Without a terminal the setup run cannot work: it says so on standard error,
// ends with 1 and touches no file; no processing happens.
TEST(RunChoice, SetupRunWithoutTerminalTouchesNothing) {
  const SetupCase cases[] = {
      {"no settings file", Ini::kMissing, {}},
      {"no settings file, words ignored", Ini::kMissing, {"word1.log", "2:200/17", "2", "f"}},
      {"407-byte settings file", Ini::kShort, {}},
      {"/SETUP", Ini::kGood, {"/SETUP"}},
      {"/setup in lower case", Ini::kGood, {"/setup"}},
      {"/SeTuP in mixed case", Ini::kGood, {"/SeTuP", "more"}},
  };
  for (const SetupCase& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    PlaceIni(sb, c.ini);
    // A missing file is noted as empty text, so one comparison after the run serves the cases with
    // and without a settings file.
    std::string iniBefore = sb.Exists("VARDMOL.INI") ? sb.Read("VARDMOL.INI") : "";
    sb.Write("VARDMOL.CFG", "GROUP *\n2:200/17 .HLO\nEND\n");
    // Work for a processing run to find: 00c8 is 200 and 0011 is 17 in hex, the 2:200/17 of the
    // control file. An untouched upper-case name afterwards shows that no processing took place.
    sb.Write("out/00c80011.HID", "a");

    RunResult r = sb.Run(c.args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_FALSE(r.err.empty());
    EXPECT_EQ(r.out.find("Processing ctlfile"), std::string::npos) << r.out;
    EXPECT_FALSE(sb.Exists("toss.log"));
    EXPECT_FALSE(sb.Exists("word1.log"));
    EXPECT_FALSE(sb.Exists("f"));
    EXPECT_TRUE(sb.Exists("out/00c80011.HID"));
    EXPECT_EQ(sb.Exists("VARDMOL.INI") ? sb.Read("VARDMOL.INI") : "", iniBefore);
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
  }
}

struct ProcessingCase {
  const char* name;
  Ini ini;
  std::vector<std::string> args;
  const char* logFile;  // where the run must log, relative to the sandbox
  // Compared as a whole, so an empty string requires a run that prints nothing there.
  const char* err;      // standard error: why words more than a log path toss
};

TEST(RunChoice, OtherStartsAreProcessingRuns) {
  const ProcessingCase cases[] = {
      {"no words", Ini::kGood, {}, "toss.log", ""},
      {"settings file longer than the record", Ini::kLonger, {}, "toss.log", ""},
      {"another lead character is a log path", Ini::kGood, {"+SETUP"}, "+SETUP", ""},
      {"/SETUP as second word",
       Ini::kGood,
       {"first.log", "/SETUP"},
       "first.log",
       "vardmol: runs as a toss run, logging to first.log: no word 3, so no release run "
       "(LOGFILE ADDRESS 2 FILE)\n"},
      {"word 3 not 2",
       Ini::kGood,
       {"first.log", "2:200/17", "1", "flag"},
       "first.log",
       "vardmol: runs as a toss run, logging to first.log: word 3 is \"1\", not 2, so no "
       "release run (LOGFILE ADDRESS 2 FILE)\n"},
  };
  for (const ProcessingCase& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    PlaceIni(sb, c.ini);
    sb.Write("VARDMOL.CFG", "GROUP *\n2:200/17 .HLO\nEND\n");
    sb.Write("out/00c80011.HID", "a");

    RunResult r = sb.Run(c.args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_NE(WithoutCr(r.out).find("\nDone.\n"), std::string::npos) << r.out;
    std::vector<std::string> log = LogEntries(sb.Read(c.logFile));
    // Must stop the test here, since front() and back() on an empty vector are undefined.
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front(), "+ Begin Vardmol v0.90b");
    EXPECT_EQ(log.back(), "");
    // The file was placed as .HID, so the lower-case name shows that the run really handled it.
    EXPECT_TRUE(sb.Exists("out/00c80011.hid"));
  }
}

}  // namespace
}  // namespace vardmol::e2e
