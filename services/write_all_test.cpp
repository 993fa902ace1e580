#include "services/write_all.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace vardmol {
namespace {

// A non-blocking pipe far smaller than the data: the writer meets short
// writes and EAGAIN, and must still hand over every byte in order.
TEST(WriteAll, GoesOnThroughShortWritesAndAFullNonBlockingPipe) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
  ASSERT_GT(fcntl(fds[1], F_SETPIPE_SZ, 4096), 0);
  std::string data;
  for (int i = 0; data.size() < 256 * 1024; ++i) data += std::to_string(i) + ',';

  std::string received;
  std::thread reader([&] {
    int flags = fcntl(fds[0], F_GETFL);
    fcntl(fds[0], F_SETFL, flags & ~O_NONBLOCK);
    char buffer[1000];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) {
      received.append(buffer, static_cast<std::size_t>(n));
      usleep(50);  // slower than the writer, so that the pipe fills up
    }
  });
  bool written = WriteAll(fds[1], data);
  close(fds[1]);
  reader.join();
  close(fds[0]);
  EXPECT_TRUE(written);
  EXPECT_EQ(received, data);
}

TEST(WriteAll, AFailingDescriptorIsReportedNotRetried) {
  int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  EXPECT_FALSE(WriteAll(full, "lost"));
  close(full);
  EXPECT_FALSE(WriteAll(-1, "lost"));
  EXPECT_TRUE(WriteAll(-1, "")) << "nothing to write is no failure";
}

}  // namespace
}  // namespace vardmol
