#include "outbound/control_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace vardmol {
namespace {

TEST(StripComment, CutsCommentsAndTrailingJunk) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"GROUP 2:200/17", "GROUP 2:200/17"},
      {"; a comment line", ""},
      {"% another comment", ""},
      {"", ""},
      {"   \t  ", ""},
      {"\x1A", ""},
      {"2:200/17 .HLO ; held", "2:200/17 .HLO"},
      {"2:200/17 .HLO % held", "2:200/17 .HLO"},
      // '%' is looked for first: a ';' before it stays.
      {"2:200/17 .HLO ; kept % cut", "2:200/17 .HLO ; kept"},
      {"2:200/17 .HLO;;%", "2:200/17 .HLO"},
      {"END\t\x1A;", "END"},
      {"  2:200/17 .HLO  ", "  2:200/17 .HLO"},  // leading blanks stay
      {"a;b;%c", "a;b"},
  };
  for (const Case& c : cases) {
    Text line(c.in);
    std::size_t n = StripComment(line);
    EXPECT_EQ(line.str(), c.out) << '"' << c.in << '"';
    EXPECT_EQ(n, c.out.size());
  }
}

// A control file in a scratch file, removed with the object.
class ScratchFile {
 public:
  explicit ScratchFile(const std::string& bytes) {
    char pattern[] = "/tmp/vardmol-control-XXXXXX";
    const int fd = ::mkstemp(pattern);
    path_ = pattern;
    if (fd != -1) {
      written_ = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
      ::close(fd);
    }
  }
  ~ScratchFile() { ::unlink(path_.c_str()); }
  Text path() const { return Text(path_); }
  bool written() const { return written_; }

 private:
  std::string path_;
  bool written_ = false;
};

std::string Describe(const ControlStatement& s) {
  static const char* const kKinds[] = {"group", "end", "aka", "cut-empty"};
  return std::to_string(s.line) + (s.cut ? " cut " : " ") + kKinds[static_cast<int>(s.kind)] +
         " [" + s.text.str() + "] [" + s.first.str() + "] [" + s.second.str() + "]";
}

// Line numbers count every line, whatever ends it; comment and blank lines
// give no statement; a cut line gives one even when nothing is left of it.
TEST(ControlFile, StatementsWithTheirLinesKindsAndWords) {
  const std::string longLine = "2:200/19 .hlo " + std::string(260, 'x');
  const std::string longComment = "; " + std::string(300, 'c');
  ScratchFile file(
      "; header\r\n"
      "group 2:200/*\r"
      "\t 2:200/17 .hlo  third words ; held\n"
      "\n"
      "   % only a comment\n" +
      longLine + "\n" + longComment + "\nEnD\x1A");
  ASSERT_TRUE(file.written());
  ControlFile reader;
  int error = -1;
  ASSERT_TRUE(reader.Open(file.path(), error));
  std::vector<std::string> got;
  ControlStatement s;
  while (reader.Next(s)) got.push_back(Describe(s));
  EXPECT_EQ(reader.Error(), 0);
  const std::vector<std::string> want = {
      "2 group [group 2:200/*] [GROUP] [2:200/*]",
      "3 aka [2:200/17 .hlo  third words] [2:200/17] [.HLO]",
      "6 cut aka [" + longLine.substr(0, 255) + "] [2:200/19] [.HLO]",
      "7 cut cut-empty [] [] []",
      "8 end [EnD] [END] []",
  };
  EXPECT_EQ(got, want);
  EXPECT_FALSE(reader.Next(s));  // and stays at the end

  // A second pass gives the same statements with the same line numbers,
  // also after it stopped half way.
  for (std::size_t stopAt : {std::size_t{2}, want.size()}) {
    ASSERT_TRUE(reader.Rewind());
    got.clear();
    while (got.size() < stopAt && reader.Next(s)) got.push_back(Describe(s));
    EXPECT_EQ(got, std::vector<std::string>(want.begin(), want.begin() + stopAt));
  }
}

TEST(ControlFile, OpenFailureIsTold) {
  ControlFile missing;
  int error = 0;
  EXPECT_FALSE(missing.Open(Text("/nonexistent/VARDMOL.CFG"), error));
  EXPECT_EQ(error, ENOENT);
  ControlStatement s;
  EXPECT_FALSE(missing.Next(s));
  EXPECT_FALSE(missing.Rewind());

  // A directory is no control file.
  ControlFile directory;
  EXPECT_FALSE(directory.Open(Text("/"), error));
  EXPECT_EQ(error, EISDIR);
}

}  // namespace
}  // namespace vardmol
