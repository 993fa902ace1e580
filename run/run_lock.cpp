#include "run/run_lock.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/console.h"
#include "services/runtime.h"

namespace vardmol {
namespace {

constexpr int kRetryMs = 100;

bool TryLock(int fd) {
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

}  // namespace

bool TryTossRunLock(const Text& dir) {
  const std::string path = dir.empty() ? std::string(".") : dir.CStr();
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return true;
  if (TryLock(fd)) return true;  // kept open until the process ends
  const bool held = errno == EWOULDBLOCK;
  close(fd);
  return !held;
}

void TakeTossRunLock(const Text& dir) {
  const std::string path = dir.empty() ? std::string(".") : dir.CStr();
  // Close-on-exec: the processor must not carry the lock beyond the run.
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  if (TryLock(fd)) return;  // kept open until the process ends
  if (errno != EWOULDBLOCK) {
    close(fd);
    return;
  }
  ConsoleWrite("Waiting for another run to end");
  ConsoleNewLine();
  ActiveConsole().Flush();  // seen now, not when the wait is over
  // flock cannot wait with a time limit, and the signal handlers restart
  // system calls: try again at short intervals, waking at once for a signal.
  do {
    pollfd wake{SignalWakeFd(), POLLIN, 0};
    poll(&wake, wake.fd >= 0 ? 1 : 0, kRetryMs);
    SafePoint();
  } while (!TryLock(fd) && errno == EWOULDBLOCK);
}

}  // namespace vardmol
