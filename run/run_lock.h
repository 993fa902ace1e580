// One toss run at a time on one VARDMOL.CFG: a second toss run (cron and a
// mailer's hook starting one each) would hide flow files under the first
// run's processor. Release runs take no lock and never wait.
#pragma once

#include "services/counted_string.h"

namespace vardmol {

// Takes the exclusive lock of toss runs: flock on the directory dir (opened
// read-only; no file is made), held until the process ends, when the kernel
// drops it however the process ends. While another run holds it, writes
// "Waiting for another run to end" to the console once and waits, with the
// signals answered as at any safe point. A directory that cannot be opened
// or locked is not waited for.
void TakeTossRunLock(const Text& dir);

// Takes the same lock only when no toss run holds it, without waiting
// (a release run or --recover that finds a pending record). True when it
// was taken (held until the process ends) or when the directory cannot be
// opened or locked at all, false while a toss run holds it.
bool TryTossRunLock(const Text& dir);

}  // namespace vardmol
