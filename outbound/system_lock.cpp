#include "outbound/system_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "services/ascii.h"

namespace vardmol {
namespace {

// Open file description locks belong to the descriptor, not the process;
// where the kernel lacks them, the process's own record locks do the same
// for the one descriptor a run keeps.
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

// The lock file stays open from the first lock of a run to its end
// (CloseSystemLockFile): every rename takes a lock, and opening the file
// each time would cost as much as the rest of the lock.
int OpenLockFile = -1;
std::string OpenLockPath;

int LockFile(const std::string& path, int& error) {
  if (OpenLockFile >= 0 && OpenLockPath == path) return OpenLockFile;
  CloseSystemLockFile();
  OpenLockFile = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0644);
  error = OpenLockFile < 0 ? errno : 0;
  if (OpenLockFile >= 0) OpenLockPath = path;
  return OpenLockFile;
}

}  // namespace

std::uint64_t SystemKey(const Text& base) {
  // FNV-1a over the name in lower case, kept to 62 bits: an offset that
  // every off_t holds. Two systems meeting on one key only wait for each
  // other.
  std::uint64_t hash = 14695981039346656037ull;
  for (char c : base.view()) {
    const auto b = static_cast<unsigned char>(AsciiLower(c));
    hash = (hash ^ b) * 1099511628211ull;
  }
  return hash & 0x3FFFFFFFFFFFFFFFull;
}

SystemLock::SystemLock(const std::string& lockPath, std::uint64_t key, bool wait) : key_(key) {
  fd_ = LockFile(lockPath, error_);
  if (fd_ < 0) return;
  // A short wait grows to 20 ms a try; 10 seconds in all.
  timespec pause{0, 1000000};
  for (int waited = 0;;) {
    const int err = Lock(fd_, key_, F_WRLCK);
    if (err == 0) {
      state_ = LockState::kHeld;
      return;
    }
    if (err != EAGAIN && err != EACCES && err != EINTR) {
      error_ = err;
      fd_ = -1;
      return;
    }
    if (!wait || waited >= 10000) {
      fd_ = -1;
      state_ = LockState::kHeldElsewhere;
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
  if (state_ != LockState::kHeld) return;
  Lock(fd_, key_, F_UNLCK);
  fd_ = -1;
  state_ = LockState::kNoLockFile;
}

void CloseSystemLockFile() {
  if (OpenLockFile >= 0) close(OpenLockFile);
  OpenLockFile = -1;
  OpenLockPath.clear();
}

}  // namespace vardmol
