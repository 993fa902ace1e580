#include "services/line_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "services/files.h"

namespace vardmol {
namespace {

// The reader the program had before the buffered one: one read of at most
// 255 bytes per line and a seek back over the bytes the line did not use.
// The buffered reader must give exactly its lines.
std::int32_t SeekingReadLine(std::int32_t handle, Text& line) {
  constexpr std::size_t kWindow = 255;
  char window[kWindow];
  auto lineEnd = [](const char* b, std::size_t n) {
    std::size_t i = 0;
    while (i < n && b[i] != '\r' && b[i] != '\n') ++i;
    return i;
  };
  // Bytes of the line end at b[at]; the LF of a CR LF split by the window
  // is looked for in the file.
  auto consume = [&](const char* b, std::size_t at, std::size_t n) -> std::size_t {
    if (b[at] == '\n') return 1;
    if (at + 1 < n) return b[at + 1] == '\n' ? 2 : 1;
    char next;
    if (read(handle, &next, 1) == 1 && next != '\n') lseek(handle, -1, SEEK_CUR);
    return 1;
  };
  line.Clear();
  ssize_t got = read(handle, window, kWindow);
  if (got == 0) return kEndOfFile;
  if (got < 0) return errno;
  std::size_t n = static_cast<std::size_t>(got);
  std::size_t p = lineEnd(window, n);
  line.Assign(std::string_view(window, p));
  if (p == n) {
    if (n < kWindow) return 0;
    for (;;) {  // skip the rest of an over-long line
      got = read(handle, window, kWindow);
      if (got <= 0) return 0;
      n = static_cast<std::size_t>(got);
      p = lineEnd(window, n);
      if (p < n) break;
    }
  }
  std::size_t used = p + consume(window, p, n);
  if (used < n) lseek(handle, -static_cast<off_t>(n - used), SEEK_CUR);
  return 0;
}

using Lines = std::vector<std::string>;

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

  void Put(const std::string& content) {
    int fd = open(path_.c_str(), O_WRONLY | O_TRUNC);
    EXPECT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    close(fd);
  }

  // The lines and the final code of one reader over the whole file.
  template <typename Read>
  Lines ReadWith(Read read, std::int32_t* last) {
    std::int32_t handle = FileOpenRead(Text(path_), kModeReadDenyNone);
    EXPECT_GE(handle, 0);
    Lines lines;
    Text line("leftover");
    std::int32_t code;
    while ((code = read(handle, line)) == 0) {
      lines.push_back(line.str());
      if (lines.size() > 100000) break;  // a reader that makes no progress
    }
    EXPECT_TRUE(line.empty());
    if (last) *last = code;
    FileClose(handle);
    return lines;
  }

  Lines ReadAll(const std::string& content, std::int32_t* last = nullptr) {
    Put(content);
    std::unique_ptr<LineReader> reader;
    return ReadWith(
        [&](std::int32_t h, Text& line) {
          if (!reader) reader = std::make_unique<LineReader>(h);
          return reader->ReadLine(line);
        },
        last);
  }

  Lines ReadSeeking(std::int32_t* last) { return ReadWith(SeekingReadLine, last); }

  // Both readers over content: the same lines and the same end.
  void ExpectSameLines(const std::string& content, const std::string& name) {
    std::int32_t lastNew = 0, lastOld = 0;
    Lines got = ReadAll(content, &lastNew);
    Lines want = ReadSeeking(&lastOld);
    EXPECT_EQ(got, want) << name;
    EXPECT_EQ(lastNew, lastOld) << name;
  }

  std::string path_;
};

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

// The buffer's edge falls inside a line, inside a skipped rest, and between
// the CR and the LF of one line end: the lines are those of the seeking
// reader all the same.
TEST_F(LineReaderTest, SameLinesAsTheSeekingReaderAtTheBufferEdge) {
  const std::size_t edge = LineReader::kBufferSize;
  const std::string a255(255, 'a');
  // Lines of 99 characters and an LF fill the file up to the byte before
  // the buffer's edge less `back`.
  auto upTo = [&](std::size_t back) {
    std::string s;
    while (s.size() + 100 <= edge - back) s += std::string(99, 'p') + "\n";
    return s + std::string(edge - back - s.size(), 'q');
  };
  for (const std::string& tail :
       {std::string("\r\nnext\n"), std::string("\rnext"), std::string("\n\rnext"),
        std::string("\r"), a255 + "b\r\nlast", a255 + std::string(edge, 'c') + "\r\nz"}) {
    for (std::size_t back : {0u, 1u, 2u, 200u, 256u}) {
      ExpectSameLines(upTo(back) + tail,
                      "back " + std::to_string(back) + " tail " + std::to_string(tail.size()));
    }
  }
}

// Files of random lines made mostly of line ends and of lengths around the
// 255 rule, several buffers long.
TEST_F(LineReaderTest, SameLinesAsTheSeekingReaderOnRandomFiles) {
  std::mt19937 random(13);
  const char kBytes[] = {'\r', '\n', 'x', ' ', '\x1a', '\0'};
  for (int file = 0; file < 200; ++file) {
    std::string content;
    const std::size_t size = random() % (3 * LineReader::kBufferSize);
    while (content.size() < size) {
      std::size_t run = random() % 4 == 0 ? 240 + random() % 40 : random() % 8;
      if (random() % 16 == 0) run = random() % 1200;
      content += std::string(run, static_cast<char>('a' + random() % 26));
      content += kBytes[random() % sizeof kBytes];
    }
    ExpectSameLines(content, "file " + std::to_string(file));
  }
}

// The buffered reader never seeks: a pipe, where a seek fails, gives the
// lines of the file.
TEST_F(LineReaderTest, ReadsAPipeWithoutSeeking) {
  const std::string content = std::string(300, 'l') + "\r\nshort\r\n\nend";
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], content.data(), content.size()), static_cast<ssize_t>(content.size()));
  close(fds[1]);
  LineReader reader(fds[0]);
  Lines lines;
  Text line;
  while (reader.ReadLine(line) == 0) lines.push_back(line.str());
  close(fds[0]);
  EXPECT_EQ(lines, (Lines{std::string(255, 'l'), "short", "", "end"}));
}

TEST_F(LineReaderTest, ReadErrorGivesTheSystemCode) {
  Text line("x");
  LineReader reader(-1);
  EXPECT_EQ(reader.ReadLine(line), EBADF);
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
