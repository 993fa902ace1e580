/*
 * Takes, converts, queries and drops byte locks with non-blocking fcntl calls; all waiting is a
 * retry loop in TakeWaiting, shared by the constructor and Convert. The locks belong to the open
 * file description: two InstanceLock objects on one descriptor do not exclude each other, and
 * releasing one frees the byte for both. An object unlocks only while its state is kHeld, so moves
 * and KeepHeld change the state to pass on or give up that duty.
 */
#include "services/instance_lock.h"

#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "services/signals.h"

namespace vardmol {
namespace {

int Lock(int fd, std::uint64_t offset, std::uint64_t length, short type) {
  // The zeroed l_pid is required: the kernel refuses the open file description commands with
  // EINVAL otherwise.
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(offset);
  lock.l_len = static_cast<off_t>(length);
  return fcntl(fd, F_OFD_SETLK, &lock) == 0 ? 0 : errno;
}

short TypeOf(LockKind kind) {
  return kind == LockKind::kShared ? F_RDLCK : F_WRLCK;
}

std::int64_t NowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// POSIX lets a lock conflict be reported as EAGAIN or EACCES, so both count as held by someone
// else, not as a failure.
bool Busy(int err) {
  return err == EAGAIN || err == EACCES || err == EINTR;
}

// Takes (or converts to) the lock of `type` on the byte at offset: one try,
// then the one wait loop: short tries that grow to 20 ms, woken at once by
// a signal, which the safe point answers. 0, or the errno value of the
// last try.
int TakeWaiting(int fd, std::uint64_t offset, short type, const LockWait& wait) {
  int err = Lock(fd, offset, 1, type);
  if (!Busy(err)) return err;
  std::int64_t limit = wait.limitMs;
  // A limit of 10000 with 30 left in the budget waits about 30 ms at most; a spent budget gives 0,
  // which skips onWait and the loop.
  if (wait.budget != nullptr && *wait.budget < limit) limit = *wait.budget;
  if (limit > 0 && wait.onWait != nullptr) wait.onWait();
  const std::int64_t start = NowMs();
  int pauseMs = 1;
  for (std::int64_t waited = 0; Busy(err) && waited < limit; waited = NowMs() - start) {
    pollfd wake{SignalWakeFd(), POLLIN, 0};
    poll(&wake, wake.fd >= 0 ? 1 : 0,
         static_cast<int>(std::min<std::int64_t>(pauseMs, limit - waited)));
    SafePoint();
    // Pauses run 1, 2, 4, 8, 16, 32 and then stay at 32, each cut to the time left.
    if (pauseMs < 20) pauseMs *= 2;
    err = Lock(fd, offset, 1, type);
  }
  if (wait.budget != nullptr) *wait.budget -= std::min(NowMs() - start, *wait.budget);
  return err;
}

}  // namespace

InstanceLock::InstanceLock(int fd, std::uint64_t offset, const LockWait& wait, int error,
                           LockKind kind)
    : offset_(offset), kind_(kind), error_(error) {
  if (fd < 0) return;
  const int err = TakeWaiting(fd, offset, TypeOf(kind), wait);
  if (err == 0) {
    fd_ = fd;
    state_ = LockState::kHeld;
  } else if (Busy(err)) {
    state_ = LockState::kHeldElsewhere;
  } else {
    error_ = err;
  }
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      offset_(other.offset_),
      state_(std::exchange(other.state_, LockState::kNoLockFile)),
      kind_(other.kind_),
      error_(other.error_) {}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
  if (this != &other) {
    Release();
    fd_ = std::exchange(other.fd_, -1);
    offset_ = other.offset_;
    state_ = std::exchange(other.state_, LockState::kNoLockFile);
    kind_ = other.kind_;
    error_ = other.error_;
  }
  return *this;
}

void InstanceLock::Release() {
  if (state_ != LockState::kHeld) return;
  Lock(fd_, offset_, 1, F_UNLCK);
  fd_ = -1;
  state_ = LockState::kNoLockFile;
}

bool InstanceLock::Convert(LockKind kind, const LockWait& wait) {
  if (state_ != LockState::kHeld) return false;
  if (kind == kind_) return true;
  // The kernel changes a held lock's kind in place: a shared one taken back
  // from exclusive is never free in between.
  if (TakeWaiting(fd_, offset_, TypeOf(kind), wait) != 0) return false;
  kind_ = kind;
  return true;
}

void InstanceLock::KeepHeld() {
  fd_ = -1;
  state_ = LockState::kNoLockFile;
}

void ReleaseSystemLocks(int fd) {
  // The range is bytes 0 to 2^62 - 1, which ends just before the toss run's byte.
  if (fd >= 0) Lock(fd, 0, kTossRunLockOffset, F_UNLCK);
}

bool LockHeldElsewhere(int fd, std::uint64_t offset) {
  if (fd < 0) return false;
  struct flock lock {};
  // Asked as an exclusive lock, so that a shared holder conflicts too; the kernel sets l_type to
  // F_UNLCK when nothing does. Locks taken through fd itself are not reported.
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(offset);
  lock.l_len = 1;
  if (fcntl(fd, F_OFD_GETLK, &lock) != 0) return false;
  return lock.l_type != F_UNLCK;
}

}  // namespace vardmol
