// The program's exit handlers: the report of a fatal runtime error (a red
// box with a beep, and a line appended to the error file beside the
// program), and behind it the closing of all windows at every end, so that
// the screen comes back as it was.
#pragma once

#include <cstdint>

#include "services/counted_string.h"
#include "services/runtime.h"

namespace vardmol {

// Chains both in front of the present exit chain. Called once by the main
// program at its start.
void ChainFatalExitHandler();

// Shows text in the fatal error box (beep and pause on a terminal) and
// appends the error-file line; on a headless console the line also goes to
// standard error.
void ErrorReport(const Text& text);
// The same with the error file given, in the system's form.
void ErrorReportTo(const Text& text, const Text& errorFile);

// "Runtime error <code> at Addr <8 upper-case hex digits>".
Text ErrorText(std::int32_t code, std::uintptr_t address);
// The error file of the program at exePath: the path without its
// extension, followed by ".ERR". The usage text names it from this too.
Text ErrorFileOf(const Text& exePath);
// The error file of the running program: the name of ErrorFileOf(CommandWord(0))
// in ProgramDir() (the instance directory when one is set).
Text ErrorFile();

}  // namespace vardmol
