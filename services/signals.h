// Console signals (SIGINT, SIGQUIT, SIGTERM, SIGHUP, and every other signal
// that would end the process but is no fault: SIGUSR1, SIGUSR2, SIGALRM,
// SIGXCPU, SIGVTALRM, SIGPROF, SIGTRAP, SIGSYS, SIGPWR, SIGSTKFLT) and the
// safe point at which they are handed on. SIGXFSZ is ignored.
#pragma once

namespace vardmol {

// Console signals are only noted by their handlers. SafePoint hands each
// noted one on: SIGINT and SIGQUIT go to the exception hook as the signal
// exception and end the program with 128 + signal when nobody claims them;
// every other one ends the program through the exit sequence with
// 128 + signal.
void SafePoint();
// True when a console signal is noted and not yet handed on.
bool SignalPending();
// The number of a noted signal that SafePoint will end the program for
// (any but SIGINT and SIGQUIT), 0 when none; the note stays. Empties the
// self-pipe, so that a wait that polls it sleeps until the next signal.
int EndingSignalNoted();
// Read end of the self-pipe, for poll() in key waits; -1 before start. It
// becomes readable when a console signal is noted; SafePoint empties it.
int SignalWakeFd();

}  // namespace vardmol
