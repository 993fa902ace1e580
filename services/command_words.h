// The command line: the executable's absolute path and the argument text
// (argv[1..] joined by single blanks), split into words at blanks and
// control characters, without quoting.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "services/counted_string.h"

namespace vardmol {

// Notes the command line (program path and argument text); part of
// StartRuntime, and usable alone where nothing else should be installed.
void SetCommandLine(int argc, char** argv);

// 0: absolute path of the running executable; n >= 1: n-th word of the
// argument text, cut at 255.
Text CommandWord(std::uint32_t n);

// The pieces of the above as functions of argv alone, for what is answered
// before the start (-h, --help, --version):
// Absolute path of the running executable: /proc/self/exe, else argv0 made
// absolute, else argv0 as given (empty for none).
std::string ExecutablePath(const char* argv0);
// argv[1..argc-1] joined by single blanks.
std::string ArgumentText(int argc, char** argv);
// The n-th word (n >= 1) of text, cut at 255; empty when there is none.
Text WordOf(std::string_view text, std::uint32_t n);

}  // namespace vardmol
