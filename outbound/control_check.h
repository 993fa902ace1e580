// The control file read statement by statement as the run reads it, for the
// tools that look at it without acting on it (--check, --status), and the
// lint rules for its lines.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "services/counted_string.h"

namespace vardmol {

struct ControlStatement {
  int line = 0;        // 1-based line number
  bool cut = false;    // the line was longer than 255 characters
  std::string text;    // the line after comment stripping, as written
  Text first, second;  // its first two words, upper-cased
};

// The non-empty statements of the control file at path (its system form).
// False, with the errno value, when the file cannot be opened or read.
bool ReadControlStatements(const Text& path, std::vector<ControlStatement>& out, int& error);

struct LineProblem {
  int line = 0;
  std::string message;
};

// What the run would refuse or misread: AKA lines without an exact address
// or a flow file extension (the run's own refusal rules), AKA lines outside
// a group, END without GROUP, GROUP without END, patterns that do not
// parse, the same address and flavour twice, lines cut at 255 characters.
std::vector<LineProblem> CheckControlStatements(const std::vector<ControlStatement>& statements,
                                                std::string_view flowExt);

}  // namespace vardmol
