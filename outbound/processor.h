// Launch of the external TIC processor between the two passes of a toss run.
#pragma once

#include "services/counted_string.h"
#include "services/process.h"

namespace vardmol {

// Takes the two windows of the processing run off the screen, logs
// "Shell: " + command, hands the terminal to COMSPEC (else /bin/sh) run as
// [shell, "-c", command] and waits for it, then puts the windows back with
// the cursor hidden. The processor's result is not used.
// `started` is told the processor's pid once it runs.
void RunProcessor(const Text& command, const ChildStarted& started = nullptr);

// The command processor: COMSPEC when set, else /bin/sh.
Text CommandProcessor();

}  // namespace vardmol
