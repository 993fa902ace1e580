// Launch of the external TIC processor between the two passes of a toss run.
#pragma once

#include "services/counted_string.h"
#include "services/process.h"

namespace vardmol {

// Takes the two windows of the processing run off the screen, logs
// "Shell: " + command, hands the terminal to COMSPEC (else /bin/sh) run as
// [shell, "-c", command] in a process group of its own and waits for it
// (RunChild: a signal that ends the program meanwhile is passed to the
// group, which is killed 5 seconds later), then puts the windows back with
// the cursor hidden. A non-zero exit code or a signal is logged ("!"); the
// result is not used otherwise. A signal noted meanwhile ends the run then,
// at a safe point: the hide-back, 128 + N.
// `started` is told the processor's pid once it runs.
void RunProcessor(const Text& command, const ChildStarted& started = nullptr);

// The command processor: COMSPEC when set, else /bin/sh.
Text CommandProcessor();

}  // namespace vardmol
