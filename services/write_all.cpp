/*
 * Calls write() until the buffer is used up, moving the start forward by the bytes each call took.
 */
#include "services/write_all.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace vardmol {

// Async-signal-safe: only write() and poll(), no allocation.
bool WriteAll(int fd, std::string_view data) {
  const char* bytes = data.data();
  std::size_t count = data.size();
  while (count > 0) {
    ssize_t n = write(fd, bytes, count);
    if (n > 0) {
      bytes += n;
      count -= static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};
      // The result is not needed: on readiness or after 100 ms, the next write() decides how to go
      // on.
      poll(&p, 1, 100);
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace vardmol
