// The command line as one value: which run it asks for and the words that
// run takes. The program makes its choice of run from this value alone.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "services/counted_string.h"

namespace vardmol {

enum class RunMode {
  kToss,          // no words, LOGFILE, or words that ask for nothing else
  kRelease,       // LOGFILE ADDRESS 2 FILE
  kSetup,         // /SETUP, in any letter case
  kHelp,          // -h or --help: answered before anything starts
  kVersion,       // --version: answered before anything starts
  kStatus,        // --status: what is held right now, as a table
  kCheck,         // --check: the settings and the control file linted
  kShowSettings,  // --show-settings: the five settings, one line each
  kSet,           // --set NAME=VALUE...: settings written without the form
  kRecover,       // --recover: only the completion of a pending record
  kReleaseAll,    // --release-all: every hidden flow file shown, for good
  kUsageError,    // an unknown option, a word too long, -C / --dir without
                  // an existing directory: exit code 2
};

// Where the instance directory came from, strongest first.
enum class DirSource {
  kOption,       // -C DIR, --dir DIR, --dir=DIR
  kEnvironment,  // VARDMOL_DIR
  kBuiltIn,      // the packaged program's directory (services/build_paths.h)
  kProgram,      // none of these: beside the program
};

// The environment variable that names the instance directory when no
// option does.
inline constexpr const char* kInstanceDirVariable = "VARDMOL_DIR";

struct CommandLine {
  RunMode mode = RunMode::kToss;
  // Toss and release mode: word 1 as typed, the log file of the run; empty =
  // the log file of the settings.
  Text logPath;
  // Release mode only: word 2 in upper case, the remote's address, and word
  // 4 as typed, the release file (the run falls back to toss mode when it
  // cannot be opened).
  Text remote;
  Text releaseFile;
  // The directory of VARDMOL.INI, VARDMOL.CFG and the error file, byte for
  // byte as given: -C DIR, --dir DIR or --dir=DIR before the run's words,
  // else VARDMOL_DIR when set and not empty, else the built-in directory of
  // a packaged program; empty = the program's directory. optionArgs is how
  // many argv entries after argv[0] the option takes; the run's words are
  // those after it.
  std::string instanceDir;
  DirSource dirSource = DirSource::kProgram;
  int optionArgs = 0;
  // kToss with more words than a log path: why they are no release run,
  // for one line on standard error; empty otherwise.
  std::string tossNote;
  // kSet: the NAME=VALUE arguments as given, one argv entry each (a value
  // may hold blanks).
  std::vector<std::string> assignments;
  // kUsageError: what is wrong, for standard error (as typed: the writer
  // escapes control characters).
  std::string error;
};

// The choice read from argv and VARDMOL_DIR, its words split as the run
// itself splits them (services/command_words.h). The information requests
// are the ones InfoRequestOf finds in the run's words. Nothing is noted or
// touched: callable before the start.
CommandLine ParseCommandLine(int argc, char** argv);
// The same with the environment variable's value given (nullptr: unset)
// and the built-in directory given (empty: none).
CommandLine ParseCommandLineWith(int argc, char** argv, const char* dirVariable,
                                 std::string_view builtInDir);

// argv without the optionArgs entries of the instance-directory option after
// argv[0], null-terminated: the run's own words.
std::vector<char*> RunWords(int argc, char** argv, int optionArgs);

}  // namespace vardmol
