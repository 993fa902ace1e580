// AKA lines of the control file, good and bad, through a real toss run: the
// log lines each gives in pass 1 and what the processor sees renamed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/sandbox.h"

namespace vardmol::e2e {
namespace {

using Lines = std::vector<std::string>;

const std::string kMark = "\u2558\u2550 ";

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

struct AkaCase {
  const char* line;
  const char* logged;  // the word after "Processing AKA "
  Lines outcome;       // pass 1 lines after it, "{out}" for the outbound
  Lines seen;          // flow files visible while the processor runs
};

// Hidden flow files for the systems the bad lines would hit if guessed at:
// 2:215/1 for 2:20?/1, 2:0/1 for 2:65536/1 and zone 1 for zone 4097.
const Lines kHidden = {"out/00c80011.HID",    "out/00c80011.pnt/00000003.hid",
                       "out/00c80012.HID",    "out/00d70001.HID",
                       "out/00000001.HID",    "out/00c80012",
                       "out.001/00c80011.HID"};

const AkaCase kCases[] = {
    {"2:200/17 .HLO",
     "2:200/17",
     {"& " + kMark + "Changed: {out}/00c80011.hlo"},
     {"out/00c80011.hlo"}},
    {"2:200/17 .hlo",
     "2:200/17",
     {"& " + kMark + "Changed: {out}/00c80011.hlo"},
     {"out/00c80011.hlo"}},
    {"2:200/17.3 .flo",
     "2:200/17.3",
     {"& " + kMark + "Changed: {out}/00c80011.pnt/00000003.flo"},
     {"out/00c80011.pnt/00000003.flo"}},
    {"2:200/18@fidonet .hlo",
     "2:200/18@FIDONET",
     {"& " + kMark + "Changed: {out}/00c80012.hlo"},
     {"out/00c80012.hlo"}},
    {"1:200/17 .CLO",
     "1:200/17",
     {"& " + kMark + "Changed: {out}.001/00c80011.clo"},
     {"out.001/00c80011.clo"}},
    // Today's guesses: a bare 00c80012, 00c80012HLO, another system's files.
    {"2:200/18", "2:200/18", {"? " + kMark + "Skipped: no flow file extension"}, {}},
    {"2:200/18 HLO", "2:200/18", {"? " + kMark + "Skipped: no flow file extension"}, {}},
    {"2:200/17 .HID", "2:200/17", {"? " + kMark + "Skipped: no flow file extension"}, {}},
    {"2:200/17 .HLOX", "2:200/17", {"? " + kMark + "Skipped: no flow file extension"}, {}},
    {"GROPU 2:200/17", "GROPU", {"? " + kMark + "Skipped: not an address"}, {}},
    {"2:20?/1 .HLO", "2:20?/1", {"? " + kMark + "Skipped: not an address"}, {}},
    {"2:65536/1 .HLO", "2:65536/1", {"? " + kMark + "Skipped: not an address"}, {}},
    {"4097:200/17 .HLO", "4097:200/17", {"? " + kMark + "Skipped: not an address"}, {}},
    {"200/17 .HLO", "200/17", {"? " + kMark + "Skipped: not an address"}, {}},
};

class AkaLineTest : public ::testing::TestWithParam<AkaCase> {};

TEST_P(AkaLineTest, LogsAndRenamesAsTheLineSays) {
  const AkaCase& c = GetParam();
  Sandbox sb;
  sb.WriteSettings({"2:200/1", sb.Path("out"), sb.Path("toss.log"), ".HID",
                    "find out* -type f ! -name '*.HID' ! -name '*.hid' ! -name 00c80012 "
                    "| sort > seen.txt"});
  sb.Write("VARDMOL.CFG", std::string("GROUP *\n") + c.line + "\nEND\n");
  for (const std::string& f : kHidden) sb.Write(f, f + "\n");

  RunResult r = sb.Run({});
  ASSERT_EQ(r.exitCode, 0) << r.err;

  Lines want = {"+ Begin Vardmol v0.90b", "# Processing group for *",
                std::string("% Processing AKA ") + c.logged};
  for (std::string line : c.outcome) {
    std::size_t at = line.find("{out}");
    if (at != std::string::npos) line.replace(at, 5, sb.Path("out"));
    want.push_back(line);
  }
  want.push_back(c.seen.empty() ? "& 0 Files changed" : "& 1 File changed");
  Lines log = LogEntries(sb.Read("toss.log"));
  ASSERT_GE(log.size(), want.size());
  EXPECT_EQ(Lines(log.begin(), log.begin() + static_cast<long>(want.size())), want);

  std::string seen;
  for (const std::string& f : c.seen) seen += f + "\n";
  EXPECT_EQ(sb.Read("seen.txt"), seen);
  // Pass 2 hid again what pass 1 showed (under a name of its own making);
  // nothing else was touched and every list kept its lines.
  Lines after;
  for (const char* dir : {"out", "out.001"}) {
    for (const std::string& f : sb.Files(dir)) {
      const std::string rel = std::string(dir) + "/" + f;
      after.push_back(Lower(rel));
      EXPECT_EQ(Lower(sb.Read(rel)), Lower(rel) + "\n") << rel;
    }
  }
  Lines before;
  for (const std::string& f : kHidden) before.push_back(Lower(f));
  std::sort(before.begin(), before.end());
  std::sort(after.begin(), after.end());
  EXPECT_EQ(after, before);
}

INSTANTIATE_TEST_SUITE_P(Lines, AkaLineTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return "Line" + std::to_string(info.index); });

bool Has(const Lines& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// 2:200/17 is held (.HLO) in one group and written as 2:200/17.0 with .FLO
// in a later one. Its hidden file is the .HLO's: every run skips the .FLO
// line, whichever group the remote matches, so the normal mail the tosser
// writes to .flo is never joined into the held file, nor shown as held.
TEST(AkaLines, ASecondFlavourOfASystemIsSkippedInEveryRun) {
  Sandbox sb;
  sb.WriteSettings({"2:200/1", sb.Path("out"), sb.Path("toss.log"), ".HID",
                    "find out -type f | sort > seen.txt; echo new >> out/00c80011.flo"});
  sb.Write("VARDMOL.CFG",
           "GROUP 2:200/17\n2:200/17 .HLO\nEND\n"
           "GROUP 2:200/*\n2:200/17.0 .FLO\n2:200/18 .FLO\nEND\n");
  sb.Write("out/00c80011.hid", "held\n");
  sb.Write("out/00c80011.flo", "normal\n");
  sb.Write("out/00c80012.hid", "other\n");
  const std::string skipped =
      "? " + kMark + "Skipped: .HLO owns " + sb.Path("out/00c80011.hid") + "; .FLO would share it";
  auto skips = [&](const Lines& log) { return std::count(log.begin(), log.end(), skipped); };

  ASSERT_EQ(sb.Run({}).exitCode, 0);
  EXPECT_EQ(sb.Read("seen.txt"), "out/00c80011.flo\nout/00c80011.hlo\nout/00c80012.flo\n");
  EXPECT_EQ(sb.Files("out"), (Lines{"00c80011.flo", "00c80011.hid", "00c80012.hid"}));
  EXPECT_EQ(sb.Read("out/00c80011.hid"), "held\n");
  EXPECT_EQ(sb.Read("out/00c80011.flo"), "normal\nnew\n");
  Lines log = LogEntries(sb.Read("toss.log"));
  EXPECT_EQ(skips(log), 2) << sb.Read("toss.log");
  const auto at = std::find(log.begin(), log.end(), "% Processing AKA 2:200/17.0");
  ASSERT_NE(at, log.end());
  EXPECT_EQ(*(at + 1), skipped);
  for (const std::string& line : log) EXPECT_EQ(line.find("Joined"), std::string::npos) << line;

  // A remote of the second group only: the line that owns the file is in
  // a group it does not match, and still owns it.
  ASSERT_EQ(sb.Run({"release.log", "2:200/18", "2", "release.flag"}).exitCode, 0);
  EXPECT_EQ(sb.Files("out"), (Lines{"00c80011.flo", "00c80011.hid", "00c80012.flo"}));
  EXPECT_EQ(skips(LogEntries(sb.Read("release.log"))), 1);

  // What --status and --check say about it.
  RunResult status = sb.Run({"--status"});
  EXPECT_NE(status.out.find("2:200/*\t2:200/17.0\t.FLO\trefused: .HLO owns " +
                            sb.Path("out/00c80011.hid") + "; .FLO would share it\t"),
            std::string::npos)
      << status.out;
  RunResult check = sb.Run({"--check"});
  EXPECT_EQ(check.exitCode, 1);
  EXPECT_NE(check.out.find(sb.Path("VARDMOL.CFG") + ":5: 2:200/17.0 .FLO: .HLO of line 2 owns " +
                           sb.Path("out/00c80011.hid") + "; .FLO would share it"),
            std::string::npos)
      << check.out;

  // The completion of a record that a killed toss run left: shown again,
  // the .HLO is hidden and the .flo left as it is.
  ASSERT_EQ(std::rename(sb.Path("out/00c80011.hid").c_str(), sb.Path("out/00c80011.hlo").c_str()),
            0);
  sb.Write("VARDMOL.PND", "VARDMOL pending record\nrun 999999999 1 x\nsince 1\ncovers whole\n");
  sb.Write("toss.log", "");
  RunResult recover = sb.Run({"--recover"});
  EXPECT_EQ(recover.exitCode, 0) << recover.err;
  log = LogEntries(sb.Read("toss.log"));
  EXPECT_TRUE(Has(log, "! Hiding what an interrupted run left shown")) << sb.Read("toss.log");
  EXPECT_EQ(skips(log), 1) << sb.Read("toss.log");
  EXPECT_EQ(sb.Files("out"), (Lines{"00c80011.flo", "00c80011.hid", "00c80012.hid"}));
  EXPECT_EQ(sb.Read("out/00c80011.hid"), "held\n");
  EXPECT_EQ(sb.Read("out/00c80011.flo"), "normal\nnew\n");
}

}  // namespace
}  // namespace vardmol::e2e
