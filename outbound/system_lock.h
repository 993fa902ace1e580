// Keeps two runs of the program from renaming or joining the flow files of
// one system at the same moment. Every system has a lock of its own: a
// record lock on one byte of the lock file VARDMOL.LCK in the program's
// directory, at an offset taken from the system's built base name. The
// mailers never see it (their busy flag is another thing: a release run
// must not wait for the flag that its own mailer holds). The kernel drops a
// lock when its run ends, however it ends, so a lock never outlives a kill.
#pragma once

#include <cstdint>
#include <string>

#include "services/counted_string.h"

namespace vardmol {

// The key of the system whose flow files have the built base `base`: the
// same for every letter case of its names.
std::uint64_t SystemKey(const Text& base);

enum class LockState {
  kHeld,
  kHeldElsewhere,  // another run holds it (and did not let go in time)
  kNoLockFile,     // the lock file could not be opened; Error() says why
};

class SystemLock {
 public:
  // Takes the lock of the system with `key` in the lock file at lockPath
  // (made when missing, and kept open until CloseSystemLockFile). With wait, up to 10 seconds pass
  // until the other run lets go; without, one try.
  SystemLock(const std::string& lockPath, std::uint64_t key, bool wait);
  ~SystemLock();
  SystemLock(const SystemLock&) = delete;
  SystemLock& operator=(const SystemLock&) = delete;

  LockState State() const { return state_; }
  int Error() const { return error_; }
  // Lets go before the end of the scope.
  void Release();

 private:
  std::uint64_t key_;
  int fd_ = -1;
  LockState state_ = LockState::kNoLockFile;
  int error_ = 0;
};

// Closes the lock file at the end of a run (its locks are all let go by
// then). The kernel closes it however else the run ends.
void CloseSystemLockFile();

}  // namespace vardmol
