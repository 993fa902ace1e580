#include "log/log_writer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "services/runtime.h"

namespace vardmol {
namespace {

namespace fs = std::filesystem;

std::string g_console;
void CaptureConsole(const char* chars, std::size_t count) {
  g_console.append(chars, count);
}

class LogWriter : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "vardmol-log-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir_ = templ;
    LogPath = (dir_ / "vardmol.log").string();
    saved_ = ConsoleWriter;
    ConsoleWriter = CaptureConsole;
    g_console.clear();
  }
  void TearDown() override {
    ConsoleFlush();
    ConsoleWriter = saved_;
    LogPath.Clear();
    fs::remove_all(dir_);
  }
  std::string LogContent() const {
    std::ifstream in(LogPath.str(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path dir_;
  ConsoleWriterProc saved_ = nullptr;
};

TEST(LogPrefixAt, FixedWidthFields) {
  struct Case {
    char level;
    DateParts date;
    TimeParts time;
    const char* prefix;
  } const cases[] = {
      {'!', {2024, 11, 4, 1}, {9, 5, 3, 99}, "! 04 Nov 09:05:03 VRDM "},
      {'+', {2024, 11, 4, 1}, {14, 5, 9, 0}, "+ 04 Nov 14:05:09 VRDM "},
      {'&', {1999, 1, 31, 0}, {0, 0, 0, 0}, "& 31 Jan 00:00:00 VRDM "},
      {'=', {2000, 12, 1, 5}, {23, 59, 59, 0}, "= 01 Dec 23:59:59 VRDM "},
  };
  for (const auto& c : cases) {
    Text p = LogPrefixAt(c.level, c.date, c.time);
    EXPECT_EQ(p.str(), c.prefix);
    EXPECT_EQ(p.size(), kLogPrefixLength);
  }
}

TEST_F(LogWriter, LinesGoToTheFileAndAllButLevelPlusToTheConsole) {
  LogLine('+', "Begin Vardmol v0.90b");
  LogLine('%', "Processing AKA 2:200/17");
  LogBlankLine();
  LogLine('+', "End Vardmol\r\n");
  ConsoleFlush();
  const std::regex line(
      "\\+ \\d\\d [A-Z][a-z][a-z] \\d\\d:\\d\\d:\\d\\d VRDM Begin Vardmol v0\\.90b\r\n"
      "% \\d\\d [A-Z][a-z][a-z] \\d\\d:\\d\\d:\\d\\d VRDM Processing AKA 2:200/17\r\n"
      "\r\n"
      "\\+ \\d\\d [A-Z][a-z][a-z] \\d\\d:\\d\\d:\\d\\d VRDM End Vardmol\r\n\r\n");
  EXPECT_TRUE(std::regex_match(LogContent(), line)) << LogContent();
  EXPECT_EQ(g_console, "Processing AKA 2:200/17\r\n");
}

TEST_F(LogWriter, AppendsToAnExistingLogAndCreatesAMissingOne) {
  LogLine('&', "first");
  EXPECT_EQ(LogContent().substr(kLogPrefixLength), "first\r\n");
  { std::ofstream(LogPath.str(), std::ios::app) << "other program\r\n"; }
  LogLine('&', "second");
  const std::string log = LogContent();
  EXPECT_EQ(log.substr(log.size() - 8), "second\r\n");
  EXPECT_NE(log.find("first\r\nother program\r\n& "), std::string::npos);
  const auto before = log.size();
  LogBlankLine();
  EXPECT_EQ(LogContent().size(), before + 2);
}

TEST_F(LogWriter, EmptyPathOnlyEchoes) {
  LogPath.Clear();
  LogLine('?', "echoed");
  LogBlankLine();
  ConsoleFlush();
  EXPECT_EQ(g_console, "echoed\r\n");
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(LogWriter, UnwritableLogIsDroppedSilently) {
  LogPath = (dir_ / "no-such-dir" / "vardmol.log").string();
  LogLine('!', "lost");
  LogBlankLine();
  ConsoleFlush();
  EXPECT_EQ(g_console, "lost\r\n");
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(LogWriter, LongTextIsCutButKeepsItsLineEnd) {
  const std::string text(255, 'x');
  LogLine('%', Text(text));
  LogLine('%', Text(std::string(230, 'y')));  // exactly fits: 23 + 230 + 2
  const std::string log = LogContent();
  ASSERT_EQ(log.size(), 255u + 255u);
  EXPECT_EQ(log.substr(kLogPrefixLength, 232), std::string(230, 'x') + "\r\n");
  EXPECT_EQ(log.substr(255 + kLogPrefixLength), std::string(230, 'y') + "\r\n");
  ConsoleFlush();
  EXPECT_EQ(g_console.substr(0, 257), text + "\r\n");  // the console gets it whole
}

}  // namespace
}  // namespace vardmol
