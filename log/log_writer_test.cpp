/*
 * Runs the log writer against a real file in a scratch directory and checks both what lands in
 * that file and what reaches the console. The fixture points the global LogPath at the file and
 * swaps the global ConsoleWriter for a function that collects the characters in a string. Console
 * text is compared only after ConsoleFlush. Lines from LogLine carry the present time, so the
 * tests either mask the stamp or skip the prefix by its fixed length.
 */
#include "log/log_writer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>

#include "services/runtime.h"
#include "tests/support/scratch_dir.h"

namespace vardmol {
namespace {

namespace fs = std::filesystem;

// At namespace level because CaptureConsole is handed only characters and a count, with no fixture
// to store them in.
std::string CapturedConsole;
void CaptureConsole(const char* chars, std::size_t count) {
  CapturedConsole.append(chars, count);
}

// The log with each line's date and time replaced by "DD Mon HH:MM:SS"
// once they are checked to be well formed; a malformed stamp stays as is.
std::string MaskStamps(const std::string& log) {
  std::string out;
  std::size_t start = 0;
  while (start < log.size()) {
    std::size_t end = log.find('\n', start);
    // The LF stays with its line, so the result differs from the log only in the stamps. A last
    // line without LF runs to the end of the text.
    end = end == std::string::npos ? log.size() : end + 1;
    std::string line = log.substr(start, end - start);
    start = end;
    // A blank line is a lone LF; the fixed offsets below would run past its end.
    if (line.size() >= kLogPrefixLength) {
      bool ok = true;
      // Day at 2-3, hour at 9-10, minute at 12-13, second at 15-16; the month name at 5-7 is
      // compared separately.
      for (std::size_t i : {2, 3, 9, 10, 12, 13, 15, 16})
        ok = ok && std::isdigit(static_cast<unsigned char>(line[i]));
      ok = ok && line[1] == ' ' && line[4] == ' ' && line[8] == ' ' && line[11] == ':' &&
           line[14] == ':' && line[17] == ' ';
      bool month = false;
      for (const char* m : MonthNames) month = month || line.compare(5, 3, m) == 0;
      if (ok && month) line.replace(2, 15, "DD Mon HH:MM:SS");
    }
    out += line;
  }
  return out;
}

class LogWriter : public ::testing::Test {
 protected:
  void SetUp() override {
    LogPath = (dir_ / "vardmol.log").string();
    saved_ = ConsoleWriter;
    ConsoleWriter = CaptureConsole;
    CapturedConsole.clear();
  }
  void TearDown() override {
    // Flushed while the capture is still installed, so that held-back text does not go to the
    // restored writer.
    ConsoleFlush();
    ConsoleWriter = saved_;
    LogPath.clear();
  }
  std::string LogContent() const {
    std::ifstream in(LogPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Must be declared before dir_, whose initializer calls scratch_.path().
  test::ScratchDir scratch_{"vardmol-log"};
  fs::path dir_ = scratch_.path();
  ConsoleWriterProc saved_ = nullptr;
};

// The year and the last field of each date and time, such as the 99, do not show in the prefix.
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
  // The text's own LF is kept and the writer adds another, hence the two at the end of the
  // expected log.
  LogLine('+', "End Vardmol\n");
  ConsoleFlush();
  // Lines end in LF alone, the blank line too: no CR anywhere.
  EXPECT_EQ(MaskStamps(LogContent()),
            "+ DD Mon HH:MM:SS VRDM Begin Vardmol v0.90b\n"
            "% DD Mon HH:MM:SS VRDM Processing AKA 2:200/17\n"
            "\n"
            "+ DD Mon HH:MM:SS VRDM End Vardmol\n\n");
  EXPECT_EQ(CapturedConsole, "Processing AKA 2:200/17\r\n");
}

TEST_F(LogWriter, AppendsToAnExistingLogAndCreatesAMissingOne) {
  LogLine('&', "first");
  EXPECT_EQ(LogContent().substr(kLogPrefixLength), "first\n");
  { std::ofstream(LogPath, std::ios::app) << "other program\n"; }
  LogLine('&', "second");
  const std::string log = LogContent();
  EXPECT_EQ(log.substr(log.size() - 7), "second\n");
  // The foreign line still stands between the two entries, so the second write neither truncated
  // nor overwrote the file.
  EXPECT_NE(log.find("first\nother program\n& "), std::string::npos);
  const auto before = log.size();
  LogBlankLine();
  EXPECT_EQ(LogContent().substr(before), "\n");
}

TEST_F(LogWriter, EmptyPathOnlyEchoes) {
  LogPath.clear();
  LogLine('?', "echoed");
  LogBlankLine();
  ConsoleFlush();
  EXPECT_EQ(CapturedConsole, "echoed\r\n");
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(LogWriter, UnwritableLogIsDroppedSilently) {
  // The parent directory is missing, so even creating the file fails. The echo comes before the
  // file is opened and is not affected.
  LogPath = (dir_ / "no-such-dir" / "vardmol.log").string();
  LogLine('!', "lost");
  LogBlankLine();
  ConsoleFlush();
  EXPECT_EQ(CapturedConsole, "lost\r\n");
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(LogWriter, LongTextIsCutButKeepsItsLineEnd) {
  // The text has room for 255 - 23 - 1 = 231 characters, so 24 of these are cut.
  const std::string text(255, 'x');
  LogLine('%', Text(text));
  LogLine('%', Text(std::string(231, 'y')));  // exactly fits: 23 + 231 + 1
  const std::string log = LogContent();
  ASSERT_EQ(log.size(), 255u + 255u);
  EXPECT_EQ(log.substr(kLogPrefixLength, 232), std::string(231, 'x') + "\n");
  // The second line starts at 255, right after the first line's LF, and its text at 278.
  EXPECT_EQ(log.substr(255 + kLogPrefixLength), std::string(231, 'y') + "\n");
  ConsoleFlush();
  EXPECT_EQ(CapturedConsole.substr(0, 257), text + "\r\n");  // the console gets it whole
}

}  // namespace
}  // namespace vardmol
