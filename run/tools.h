// The sysop's tools, options of the one program: --status, --check,
// --show-settings and --set. None of them renames a flow file or writes a
// log; only --set writes a file (VARDMOL.INI, as the setup screen does).
#pragma once

#include "run/command_line.h"

namespace vardmol {

// Runs the tool the command line asks for and gives the process exit code.
// The command line must already be noted (SetCommandLine), so that the
// program's directory is known.
int RunTool(const CommandLine& line);

}  // namespace vardmol
