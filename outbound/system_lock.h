// Keeps two runs of the program from renaming or joining the flow files of
// one system at the same moment: every system has a lock of its own, the
// byte of the lock file (services/instance_lock.h) at an offset taken from
// the system's built base name. The mailers never see it (their busy flag
// is another thing: a release run must not wait for the flag that its own
// mailer holds).
#pragma once

#include <cstdint>

#include "services/counted_string.h"

namespace vardmol {

// The key of the system whose flow files have the built base `base`: the
// same for every letter case of its names, below 2^62.
std::uint64_t SystemKey(const Text& base);

}  // namespace vardmol
