#include "services/standard_output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "services/runtime.h"

namespace vardmol {
namespace {

// Standard output and error on pipes for the length of a test.
class StandardOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FlushStandardOutput();
    for (int fd : {1, 2}) {
      int p[2];
      ASSERT_EQ(pipe2(p, O_NONBLOCK), 0);
      saved_[fd] = dup(fd);
      dup2(p[1], fd);
      close(p[1]);
      read_[fd] = p[0];
    }
  }
  void TearDown() override {
    for (int fd : {1, 2}) {
      dup2(saved_[fd], fd);
      close(saved_[fd]);
      close(read_[fd]);
    }
  }
  // What has reached the descriptor so far.
  std::string Taken(int fd) {
    std::string got;
    char buf[4096];
    ssize_t n;
    while ((n = read(read_[fd], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
    return got;
  }

  int saved_[3] = {-1, -1, -1};
  int read_[3] = {-1, -1, -1};
};

// Texts go out whole and in order: a text that does not fit sends the
// buffer first, one longer than the buffer goes out at once, and a write to
// standard error sends what was gathered before it.
TEST_F(StandardOutputTest, GatheredTextsGoOutWholeAndInOrder) {
  const std::string a(3000, 'a'), b(3000, 'b'), c(kStandardOutputBufferSize + 1, 'c');
  BufferedStandardOutput(a);
  EXPECT_EQ(Taken(1), "");
  BufferedStandardOutput(b);
  EXPECT_EQ(Taken(1), a);
  BufferedStandardOutput(c);
  EXPECT_EQ(Taken(1), b + c);
  BufferedStandardOutput("line\n");
  StandardErrorWrite("error\n");
  EXPECT_EQ(Taken(1), "line\n");
  EXPECT_EQ(Taken(2), "error\n");
  BufferedStandardOutput("last\n");
  FlushStandardOutput();
  EXPECT_EQ(Taken(1), "last\n");
}

}  // namespace
}  // namespace vardmol
