#include "outbound/system_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace vardmol {
namespace {

// Open file description locks belong to the descriptor, not the process;
// where the kernel lacks them, the process's own record locks do the same
// for the one lock a run holds at a time.
bool UseOfdLocks = true;

int Lock(int fd, std::uint64_t key, short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(key);
  lock.l_len = 1;
#ifdef F_OFD_SETLK
  if (UseOfdLocks) {
    if (fcntl(fd, F_OFD_SETLK, &lock) == 0) return 0;
    if (errno != EINVAL) return errno;
    UseOfdLocks = false;
  }
#endif
  return fcntl(fd, F_SETLK, &lock) == 0 ? 0 : errno;
}

}  // namespace

std::uint64_t SystemKey(const Text& base) {
  // FNV-1a over the name in lower case, kept to 62 bits: an offset that
  // every off_t holds. Two systems meeting on one key only wait for each
  // other.
  std::uint64_t hash = 14695981039346656037ull;
  for (char c : base.view()) {
    const unsigned char b = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    hash = (hash ^ b) * 1099511628211ull;
  }
  return hash & 0x3FFFFFFFFFFFFFFFull;
}

SystemLock::SystemLock(const std::string& lockPath, std::uint64_t key, bool wait) : key_(key) {
  // Opened for each lock, so that no descriptor outlives the change.
  fd_ = open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0644);
  if (fd_ < 0) {
    error_ = errno;
    return;
  }
  const int fd = fd_;
  // A short wait grows to 20 ms a try; 10 seconds in all.
  timespec pause{0, 1000000};
  for (int waited = 0;;) {
    const int err = Lock(fd, key_, F_WRLCK);
    if (err == 0) {
      state_ = State::kHeld;
      return;
    }
    if (err != EAGAIN && err != EACCES && err != EINTR) {
      error_ = err;
      Release();
      return;
    }
    if (!wait || waited >= 10000) {
      Release();
      state_ = State::kHeldElsewhere;
      return;
    }
    nanosleep(&pause, nullptr);
    waited += static_cast<int>(pause.tv_nsec / 1000000);
    if (pause.tv_nsec < 20000000) pause.tv_nsec *= 2;
  }
}

SystemLock::~SystemLock() {
  Release();
}

void SystemLock::Release() {
  if (fd_ < 0) return;
  // Closing the descriptor drops its lock.
  close(fd_);
  fd_ = -1;
  state_ = State::kNoLockFile;
}

}  // namespace vardmol
