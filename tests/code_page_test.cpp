// Code pages at the system's boundary: the log and standard output are
// UTF-8, settings typed in CP437 name their paths and commands in UTF-8,
// command-line words reach the system byte for byte.
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "services/cp437.h"
#include "tests/support/sandbox.h"

namespace vardmol::e2e {
namespace {

using Lines = std::vector<std::string>;

const char* const kControlFile = "GROUP 2:200/17\r\n2:200/17 .HLO\r\nEND\r\n";

// The lines of a text, without CR.
Lines SplitLines(const std::string& text) {
  Lines lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  return lines;
}

std::string Shell(const std::string& command) {
  std::string out;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return out;
  char buf[4096];
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  pclose(pipe);
  return out;
}

class CodePageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    box_.Write("VARDMOL.CFG", kControlFile);
    box_.MakeDir("out");
    box_.Write("out/00c80011.hid", "");
    box_.WriteSettings(
        Settings{"2:200/1", box_.Path("out"), box_.Path("toss.log"), ".HID", "true"});
  }

  Sandbox box_;
};

TEST_F(CodePageTest, TheLogIsUtf8AndHoldsTheTextStandardOutputShows) {
  RunResult run = box_.Run({});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const Lines log = LogEntries(box_.Read("toss.log"));
  const Lines shown = SplitLines(WithoutCr(run.out));
  // Every logged line but the begin and end lines and the processor's
  // (logged while the screen is given away) is echoed, in order.
  std::size_t next = 0;
  for (const std::string& entry : log) {
    if (entry.empty() || entry[0] == '+' || entry[0] == '=') continue;
    const std::string text = entry.substr(2);
    while (next < shown.size() && shown[next] != text) ++next;
    EXPECT_LT(next, shown.size()) << "not on standard output: " << text << "\n" << run.out;
  }
  const std::string changed = "\u2558\u2550 Changed: " + box_.Path("out/00c80011.hlo");
  EXPECT_NE(std::find(log.begin(), log.end(), "& " + changed), log.end());
  // grep reads the log as text.
  EXPECT_EQ(Shell("grep -c Changed " + box_.Path("toss.log")), "2\n");
}

TEST_F(CodePageTest, SettingsTypedInCp437NameTheirPathsAndCommandsInUtf8) {
  // "ausgänge" as the form stores it (0x84) and as the directory is named.
  const std::string cp437 = box_.Path("ausg\x84nge");
  const std::string utf8 = box_.Path("ausg\u00E4nge");
  box_.MakeDir("ausg\u00E4nge");
  box_.Write("ausg\u00E4nge/00c80011.hid", "");
  const std::string settings =
      SettingsBytes(Settings{"2:200/1", cp437, box_.Path("protokoll-\x84.log"), ".HID",
                             "ls " + cp437 + " > " + box_.Path("gesehen-\x84")});
  box_.Write("VARDMOL.INI", settings);

  RunResult run = box_.Run({});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(box_.Read("gesehen-\u00E4"), "00c80011.hlo\n") << run.out;
  EXPECT_EQ(box_.Files("ausg\u00E4nge"), Lines{"00c80011.hid"});
  const Lines log = LogEntries(box_.Read("protokoll-\u00E4.log"));
  EXPECT_NE(std::find(log.begin(), log.end(), "& \u2558\u2550 Changed: " + utf8 + "/00c80011.hlo"),
            log.end())
      << run.out;
  EXPECT_NE(std::find(log.begin(), log.end(),
                      "= Shell: ls " + utf8 + " > " + box_.Path("gesehen-\u00E4")),
            log.end());
  EXPECT_NE(run.out.find("Changed: " + utf8 + "/00c80011.hid"), std::string::npos);
  // The settings file keeps the CP437 bytes it was written with.
  EXPECT_EQ(box_.Read("VARDMOL.INI"), settings);
}

// The tools find and read the files of a CP437 outbound by their UTF-8
// names and print those names in UTF-8.
TEST_F(CodePageTest, StatusReadsAndShowsTheFilesOfACp437Outbound) {
  box_.MakeDir("ausg\u00E4nge");
  box_.Write("ausg\u00E4nge/00c80011.hid", "a\r\nb\r\n");
  box_.Write("ausg\u00E4nge/00c80011.bsy", "4242\n");
  box_.Write("VARDMOL.INI",
             SettingsBytes(Settings{"2:200/1", box_.Path("ausg\x84nge"), "", ".HID", "true"}));
  RunResult run = box_.Run({"--status"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const Lines rows = SplitLines(run.out);
  ASSERT_EQ(rows.size(), 3u) << run.out;
  EXPECT_NE(rows[1].find(" pid 4242 "), std::string::npos) << rows[1];
  EXPECT_NE(rows[1].find("\t2\t" + box_.Path("ausg\u00E4nge/00c80011.hid")), std::string::npos)
      << rows[1];
}

TEST_F(CodePageTest, CommandLineWordsReachTheSystemByteForByte) {
  // Log paths in Cyrillic and with a byte that is not UTF-8 at all.
  for (const std::string name : {"\u043B\u043E\u0433.log", "bad-\xFF.log"}) {
    RunResult run = box_.Run({box_.Path(name)});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(box_.Read(name).find("Changed: "), std::string::npos) << name;
  }
  // A release file in a directory with a non-ASCII name.
  box_.MakeDir("\u0444\u043B\u0430\u0433");
  RunResult release = box_.Run({box_.Path("release.log"), "2:200/17", "2",
                                box_.Path("\u0444\u043B\u0430\u0433/release.flag")});
  ASSERT_EQ(release.exitCode, 0) << release.err;
  EXPECT_TRUE(box_.Exists("\u0444\u043B\u0430\u0433/release.flag"));
  EXPECT_EQ(box_.Files("out"), Lines{"00c80011.hlo"});

  // Instance directories: shown with a stand-in where CP437 lacks a
  // character, used under their own names.
  struct Case {
    std::string dir, shown;
  } cases[] = {
      {"\u043B\u043E\u0433-etc", std::string(3, kStandIn) + "-etc"},
      {"ausg\u00E4nge-etc", "ausg\u00E4nge-etc"},
  };
  for (const Case& c : cases) {
    box_.MakeDir(c.dir);
    box_.Write(c.dir + "/VARDMOL.CFG", kControlFile);
    box_.Write(c.dir + "/VARDMOL.INI", box_.Read("VARDMOL.INI"));
    RunResult run = box_.Run({"--dir", box_.Path(c.dir)});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("Processing ctlfile " + box_.Path(c.shown) + "/VARDMOL.CFG\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("1 File changed"), std::string::npos) << run.out;
  }
}

}  // namespace
}  // namespace vardmol::e2e
