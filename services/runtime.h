// Run-time support: memory blocks, command-line words, the console output
// channel, program end through exit handlers, fatal runtime errors, and the
// exception hook through which processor faults and console signals are
// offered to the program. Each job has its own header, included here; this
// header adds the start.
#pragma once

#include "services/command_words.h"
#include "services/console_channel.h"
#include "services/exit_sequence.h"
#include "services/faults.h"
#include "services/memory_blocks.h"
#include "services/signals.h"

namespace vardmol {

// Start of the run-time support: notes argv and the environment, opens
// /dev/null on closed descriptors 0 to 2, installs the fault handlers (on an alternate signal
// stack) and the console-signal handlers that only note a signal in the self-pipe. A return from
// main or a call of exit() after the start still runs the exit sequence (with the exit status as
// ExitCode). Two things are in place before it, from the moment the program is loaded: the run-time
// support's own exit handler at the end of the chain, and the memory handlers, so that memory
// running out before the start ends as runtime error 558 too.
void StartRuntime(int argc, char** argv);

}  // namespace vardmol
