// Program launch, environment lookup and path functions ('/' separator).
#pragma once

#include <cstdint>
#include <functional>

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
// Told the pid of a child before its program runs: the child waits at a
// gate until this returns, and runs only when it returns true (false: the
// child ends with 127 at once, having run nothing).
using ChildStarted = std::function<bool(long pid)>;
// The same with argv given whole.
std::int32_t RunProgramArgv(const char* const* argv, const ChildStarted& started = nullptr);

// How a child ended.
struct ChildEnd {
  bool started = false;    // false: it could not be started
  bool signalled = false;  // ended by a signal
  int code = 0;            // its exit code, or the signal that ended it; -1 unknown
};
// How long a child's group has, after a signal that ends this program was
// passed to it, before it is killed.
inline constexpr int kChildGraceMs = 5000;
// Runs argv[0] (looked for along PATH when it has no '/') with argv in a
// process group of its own and waits for it, ignoring SIGINT and SIGQUIT
// meanwhile as system(3) does. When this process has the terminal's
// foreground, the child's group has it while it runs (the keyboard, and
// Ctrl+C, Ctrl+\ and Ctrl+Z, reach it) and it comes back afterwards. A
// signal that ends this program while the child runs is passed to its group
// (SIGTERM and SIGHUP as they are, any other as SIGTERM), which is killed
// when it is still there kChildGraceMs later; the signal stays noted for the
// next SafePoint.
ChildEnd RunChild(const char* const* argv, const ChildStarted& started = nullptr);

}  // namespace vardmol
