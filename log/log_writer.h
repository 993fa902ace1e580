// The log writer: one line per event in the FidoNet log format
// "L DD Mon HH:MM:SS VRDM text" ending in LF, appended to the file named by
// LogPath (open, write, close for every line), the text echoed on the
// console unless the level is '+'.
#pragma once

#include <string>

#include "services/counted_string.h"
#include "services/text.h"

namespace vardmol {

inline constexpr std::size_t kLogPrefixLength = 23;
inline constexpr std::size_t kLogLineMax = 255;

// The current log file in the system's form (a command-line word as it came,
// or the setting's UTF-8 copy); empty means no log file is written.
extern std::string LogPath;

// The 23-character prefix for the level and the present moment (date and
// time from one reading of the clock).
Text LogPrefix(char level);
// The same for a given moment.
Text LogPrefixAt(char level, const DateParts& date, const TimeParts& time);
// Echoes text (unless level is '+') and appends prefix + text + LF to
// LogPath. A line longer than 255 characters is cut in its text; the LF
// always ends it. A line that cannot be written is lost silently.
void LogLine(char level, const Text& text);
// Appends LF alone to LogPath; nothing goes to the console.
void LogBlankLine();

// Called once per process, with LogPath and the errno value, the first time
// the log file cannot be opened; the lines stay lost as before.
using LogOpenFailureProc = void (*)(const std::string& path, int error);
extern LogOpenFailureProc LogOpenFailed;

}  // namespace vardmol
