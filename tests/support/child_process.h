// Starting the sandbox's copy of the program as a child that the test can
// watch, signal and measure while it runs (Sandbox::Run waits for the end).
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/sandbox.h"

namespace vardmol::e2e {

struct ChildOptions {
  std::vector<std::string> args;
  std::vector<std::string> env;  // added to PATH, HOME, LC_ALL and TERM=dumb
  std::string outputPath;        // standard output and error, below the sandbox
  int terminal = -1;             // a pty slave: the child's controlling terminal
  // Runs in the child right before exec; false ends it with exit code 99.
  std::function<bool()> prepare;
};

inline constexpr int kPrepareFailed = 99;

// Starts the sandbox's copy of the program in its directory; the pid, or -1.
pid_t StartProgram(const Sandbox& sb, const ChildOptions& options);

struct ChildEnd {
  int exitCode = -1;  // 128 + signal when killed
  rusage usage{};
};

ChildEnd WaitProgram(pid_t pid);

// Waits (up to 30 s) until the file holds at least `count` occurrences of
// text; false on timeout.
bool WaitForText(const Sandbox& sb, const std::string& rel, const std::string& text, int count);

}  // namespace vardmol::e2e
