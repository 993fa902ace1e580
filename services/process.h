// Program launch, environment lookup and path functions ('/' separator).
#pragma once

#include <cstdint>

#include "services/counted_string.h"

namespace vardmol {

// Value of an environment variable (name matched ignoring case), or empty.
Text GetEnvVar(const Text& name);
// The directory of VARDMOL.INI, VARDMOL.CFG and the error file, with its
// final '/': the instance directory when one is set, else the executable's.
// Both came from the system and stay in its form.
Text ProgramDir();
// Sets the instance directory (a final '/' is added when missing).
void SetInstanceDir(const Text& dir);
// The path up to and including its last '/', or empty.
Text DirPart(const Text& path);
// The path without the extension after the last dot of its last component.
Text StripExt(const Text& path);
// Runs program with the argument vector [program, args...] and waits;
// returns the child's exit code (128 + signal when killed, -1 when it could
// not be started; nothing is reported).
std::int32_t RunProgram(const Text& program, const Text& arguments);
// Told the pid of a child right after it was started, before the wait.
using ChildStarted = void (*)(long pid);
// POSIX form used by the processor launch: argv given whole.
std::int32_t RunProgramArgv(const char* const* argv, ChildStarted started = nullptr);

}  // namespace vardmol
