// Every lock a run takes is a lock on bytes of one file, VARDMOL.LCK in the
// instance directory (0600): one byte a system (at its key), one for toss
// runs, one for the join journal. They are open file description locks:
// the kernel drops them when the run ends, however it ends, so a lock
// proves its holder alive and never outlives a kill.
#pragma once

#include <cstdint>

namespace vardmol {

// Offsets of the locks that are not a system's (system keys stay below 2^62).
inline constexpr std::uint64_t kTossRunLockOffset = 0x4000000000000000ull;
// The join journal's: a toss pass holds it shared for the whole pass, a run
// that writes a join note holds it exclusive for that join, so that a pass
// sees every note that can exist during it when it begins.
inline constexpr std::uint64_t kJournalLockOffset = kTossRunLockOffset + 1;

enum class LockState {
  kHeld,
  kHeldElsewhere,  // another run holds it (and did not let go in time)
  kNoLockFile,     // the lock file could not be opened or locked; Error() says why
};

// How long a lock may be waited for.
struct LockWait {
  // Milliseconds; 0: one try. Taken from, and given back to, *budget when
  // set, so that all the waits of a run together stay within it.
  std::int64_t limitMs = 0;
  std::int64_t* budget = nullptr;
  // Called once before the first wait ("Waiting for ..."), may be null.
  void (*onWait)() = nullptr;
};

enum class LockKind { kExclusive, kShared };

class InstanceLock {
 public:
  InstanceLock() = default;
  // Takes the lock of the byte at `offset` of the lock file fd (-1: no lock
  // file, `error` says why), exclusive unless kind says shared. The wait
  // answers a pending Ctrl+C or SIGTERM (SafePoint) between tries.
  InstanceLock(int fd, std::uint64_t offset, const LockWait& wait, int error = 0,
               LockKind kind = LockKind::kExclusive);
  ~InstanceLock() { Release(); }
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  InstanceLock(InstanceLock&& other) noexcept;
  InstanceLock& operator=(InstanceLock&& other) noexcept;

  LockState State() const { return state_; }
  int Error() const { return error_; }
  LockKind Kind() const { return kind_; }
  void Release();
  // Turns the held lock into one of the other kind in one step (it is never
  // let go in between), waiting as the constructor does; false, with the
  // lock kept as it was, when it cannot be had in time.
  bool Convert(LockKind kind, const LockWait& wait);
  // The lock stays held when this object goes: ReleaseSystemLocks lets it
  // go, with every other system lock of the descriptor.
  void KeepHeld();

 private:
  int fd_ = -1;
  std::uint64_t offset_ = 0;
  LockState state_ = LockState::kNoLockFile;
  LockKind kind_ = LockKind::kExclusive;
  int error_ = 0;
};

// Lets go of every system lock held through the lock file fd with one call:
// the bytes below kTossRunLockOffset. The locks above it stay as they are.
void ReleaseSystemLocks(int fd);

// Whether another process holds the byte at offset (the lock is not taken).
bool LockHeldElsewhere(int fd, std::uint64_t offset);

}  // namespace vardmol
