// The command-line information requests a Linux user expects (-h, --help,
// --version): answered before the program starts a run, touching no file.
#pragma once

#include <string>
#include <string_view>

#include "run/command_line.h"

namespace vardmol {

enum class InfoRequest { kNone, kHelp, kVersion };

// What the first word of the argument text asks for, the word split as the
// run itself splits it (WordOf of ArgumentText, services/command_words.h).
InfoRequest InfoRequestOf(int argc, char** argv);

// The usage text; exePath is the executable's absolute path; instanceDir the
// instance directory in use and source where it came from (empty and
// kProgram when the files are beside the program).
std::string UsageText(std::string_view exePath, std::string_view instanceDir = {},
                      DirSource source = DirSource::kOption);
// "vardmol <version>" and a line end.
std::string VersionText();

// Writes the answer to standard output, the usage text for the path that
// the run itself would use (ExecutablePath, services/command_words.h) and
// the instance directory in use; the process exit code: 0, or 1 when the
// text could not be written.
int AnswerInfoRequest(InfoRequest request, const char* argv0, std::string_view instanceDir = {},
                      DirSource source = DirSource::kOption);

// Writes the error line (ErrorLine: control characters escaped) and a
// pointer to --help to standard error; the exit code of a usage error, 2.
int AnswerUsageError(const std::string& error);

}  // namespace vardmol
