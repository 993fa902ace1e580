// The processing run: VARDMOL.CFG read statement by statement, hidden flow
// files shown (and, in toss mode, hidden again after the processor ran),
// every event logged.
#pragma once

#include <cstddef>
#include <cstdint>

#include "run/settings.h"
#include "services/counted_string.h"

namespace vardmol {

// Cuts a '%' comment, or else a ';' comment, off the line, then trailing
// blanks, tabs, Ctrl-Z, ';' and '%'. Works in place; returns the new length.
std::size_t StripComment(Text& line);

// ProgramDir() + "VARDMOL.CFG".
Text ControlFilePath();

// The whole processing run. Reads the settings (the program passes its one
// settings record), the command-line words 1 to 4 and the control file;
// writes the log and the console.
void ProcessControlFile(const SettingsRecord& settings);

// Handle of the release-mode file named by command-line word 4, held open
// until the program ends; -1 when none was opened.
extern std::int32_t ReleaseFileHandle;

}  // namespace vardmol
