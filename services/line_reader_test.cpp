#include "services/line_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "services/files.h"

namespace vardmol {
namespace {

// Writes content to a fresh temporary file and reads it back line by line.
class LineReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vardmol_lines_XXXXXX";
    int fd = mkstemp(pattern);
    ASSERT_GE(fd, 0);
    close(fd);
    path_ = pattern;
  }
  void TearDown() override { unlink(path_.c_str()); }

  std::vector<std::string> ReadAll(const std::string& content, std::int32_t* last = nullptr) {
    int fd = open(path_.c_str(), O_WRONLY | O_TRUNC);
    EXPECT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    close(fd);
    std::int32_t handle = FileOpenRead(Text(path_), kModeReadDenyNone);
    EXPECT_GE(handle, 0);
    std::vector<std::string> lines;
    Text line("leftover");
    std::int32_t code;
    while ((code = ReadLine(handle, line)) == 0) {
      lines.push_back(line.str());
      if (lines.size() > 100) break;  // a reader that makes no progress
    }
    EXPECT_TRUE(line.empty());
    if (last) *last = code;
    FileClose(handle);
    return lines;
  }

  std::string path_;
};

using Lines = std::vector<std::string>;

TEST_F(LineReaderTest, LineEndsAndEmptyLines) {
  struct Case {
    const char* name;
    std::string content;
    Lines lines;
  };
  const std::string kNulTabEof("a\0b\x1a\tc", 6);
  const Case cases[] = {
      {"empty file", "", {}},
      {"last line without end", "abc", {"abc"}},
      {"CR LF, LF, CR", "a\r\nb\nc\rd", {"a", "b", "c", "d"}},
      {"empty lines", "a\n\nb\r\n\r\n", {"a", "", "b", ""}},
      {"LF line then CR line in one window", "one\ntwo\rthree\r", {"one", "two", "three"}},
      {"LF CR is two line ends", "x\n\ry", {"x", "", "y"}},
      {"other control bytes are text", kNulTabEof + "\n", {kNulTabEof}},
  };
  for (const Case& c : cases) {
    std::int32_t last = 0;
    EXPECT_EQ(ReadAll(c.content, &last), c.lines) << c.name;
    EXPECT_EQ(last, kEndOfFile) << c.name;
  }
}

TEST_F(LineReaderTest, LongLinesAndTheWindowEdge) {
  const std::string a254(254, 'a'), a255(255, 'a');
  struct Case {
    const char* name;
    std::string content;
    Lines lines;
  };
  const Case cases[] = {
      {"254 + CR LF split by the window", a254 + "\r\nz", {a254, "z"}},
      {"254 + CR at the window's end, then text", a254 + "\rz", {a254, "z"}},
      {"exactly 255 + CR LF", a255 + "\r\nnext", {a255, "next"}},
      {"exactly 255 at the end of the file", a255, {a255}},
      {"300 characters: the rest is skipped", a255 + std::string(45, 'b') + "\nx", {a255, "x"}},
      {"three windows long", a255 + std::string(600, 'b') + "\r\ny", {a255, "y"}},
      {"skipped rest ends with a split CR LF", a255 + a254 + "\r\nv", {a255, "v"}},
      {"long last line without end", a255 + "tail", {a255}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadAll(c.content), c.lines) << c.name;
  }
}

TEST_F(LineReaderTest, ReadErrorGivesTheSystemCode) {
  Text line("x");
  EXPECT_EQ(ReadLine(-1, line), EBADF);
  EXPECT_TRUE(line.empty());
}

TEST(TakeWord, SplitsAtTheFirstDelimiter) {
  struct Case {
    const char* text;
    const char* word;
    const char* rest;
  };
  for (const Case& c : {
           Case{"", "", ""},
           Case{" \t  ", "", ""},
           Case{"  GROUP  name", "GROUP", " name"},
           Case{" name", "name", ""},
           Case{"word\tmore", "word", "more"},
           Case{"word\tmore text", "word\tmore", "text"},  // space looked for first
           Case{"\t2:200/17 HLO", "2:200/17", "HLO"},
       }) {
    Text text(c.text);
    EXPECT_EQ(TakeWord(text), c.word) << '"' << c.text << '"';
    EXPECT_EQ(text, c.rest) << '"' << c.text << '"';
  }
}

TEST(ByteSearch, FindCharAndLeadingBlanks) {
  const char buffer[] = " \t x\tx";
  EXPECT_EQ(FindChar(buffer, 6, 'x'), 3);
  EXPECT_EQ(FindChar(buffer, 3, 'x'), -1);
  EXPECT_EQ(FindChar(buffer, 0, ' '), -1);
  EXPECT_EQ(CountLeadingBlanks(buffer, 6), 3u);
  EXPECT_EQ(CountLeadingBlanks(buffer, 2), 2u);
  EXPECT_EQ(CountLeadingBlanks("x ", 2), 0u);
}

TEST(CompareNoCase, FoldsAsciiLettersOnly) {
  struct Case {
    const char* first;
    const char* second;
    std::size_t count;
    int result;
  };
  for (const Case& c : {
           Case{"comspec=/bin/sh", "COMSPEC", 7, 0},
           Case{"comspecx", "COMSPEC", 8, 'X'},  // the eighth position is the zero
           Case{"ComSpec", "COMSPEC", 8, 0},
           Case{"abc", "xyz", 0, 0},
           Case{"abc", "abd", 3, 'C' - 'D'},
           Case{"ab", "abc", 5, -'C'},
           Case{"\x81", "\x82", 1, 0x81 - 0x82},
           Case{"[", "{", 1, '[' - '{'},
       }) {
    EXPECT_EQ(CompareNoCase(c.first, c.second, c.count), c.result)
        << c.first << " / " << c.second << " / " << c.count;
  }
}

}  // namespace
}  // namespace vardmol
