#include "run/command_line.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "run/usage.h"
#include "services/build_paths.h"
#include "services/command_words.h"
#include "services/text.h"

namespace vardmol {

namespace {

// Word 3 that turns LOGFILE ADDRESS 2 FILE into a release run.
constexpr std::int32_t kReleaseModeWord = 2;

// Room left in a 255-character path for the longest file name in it.
constexpr std::size_t kInstanceDirMax = 240;

CommandLine ParseRunWords(int argc, char** argv);

// What is wrong with dir as an instance directory; empty when it can be used.
std::string DirProblem(const std::string& dir) {
  struct stat st {};
  if (dir.size() > kInstanceDirMax) return "directory name too long: " + dir;
  if (dir.empty() || stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return "no such directory: " + dir;
  }
  return std::string();
}

// The instance-directory option as argv[1] (and argv[2]), before the
// argument text is split: a directory name may hold blanks.
bool TakeInstanceDir(int argc, char** argv, CommandLine& line) {
  if (argc < 2) return false;
  const std::string_view first = argv[1];
  constexpr std::string_view kJoined = "--dir=";
  if (first == "-C" || first == "--dir") {
    if (argc < 3) {
      line.error = std::string(first) + " needs a directory";
      return true;
    }
    line.instanceDir = argv[2];
    line.optionArgs = 2;
  } else if (first.substr(0, kJoined.size()) == kJoined) {
    line.instanceDir = first.substr(kJoined.size());
    line.optionArgs = 1;
  } else {
    return false;
  }
  line.dirSource = DirSource::kOption;
  line.error = DirProblem(line.instanceDir);
  return true;
}

bool IsDirOption(std::string_view word) {
  return word == "-C" || word == "--dir" || word.substr(0, 6) == "--dir=";
}

// For a word after the run's first word that is one of the options: where
// it belongs instead; empty for any other word.
std::string WhereItBelongs(std::string_view word, std::string_view first) {
  if (IsDirOption(word)) {
    const std::string option(word.substr(0, word.find('=')));
    if (IsDirOption(first)) return "only one " + option + " DIR may be given";
    // The words of a tool or of /SETUP are known; a run's other words are not.
    std::string_view rest = " ...";
    if (first == "--set") {
      rest = " NAME=VALUE...";
    } else if (first.substr(0, 2) == "--" || UpperText(Text(first)) == "/SETUP") {
      rest = "";
    }
    return option + " DIR goes first, before " + std::string(first) + ": vardmol " + option +
           " DIR " + std::string(first) + std::string(rest);
  }
  constexpr std::string_view kRunsOfTheirOwn[] = {"-h",       "--help",    "--version",
                                                  "--status", "--check",   "--show-settings",
                                                  "--set",    "--recover", "--release-all"};
  for (std::string_view option : kRunsOfTheirOwn) {
    if (word == option) {
      return std::string(word) + " is a run of its own: vardmol " + std::string(word) +
             (word == "--set" ? " NAME=VALUE..." : "");
    }
  }
  return std::string();
}

}  // namespace

std::vector<char*> RunWords(int argc, char** argv, int optionArgs) {
  std::vector<char*> words(argv, argv + argc);
  words.erase(words.begin() + 1, words.begin() + 1 + optionArgs);
  words.push_back(nullptr);
  return words;
}

CommandLine ParseCommandLine(int argc, char** argv) {
  return ParseCommandLineWith(argc, argv, std::getenv(kInstanceDirVariable), kBuiltInstanceDir);
}

CommandLine ParseCommandLineWith(int argc, char** argv, const char* dirVariable,
                                 std::string_view builtInDir) {
  CommandLine option;
  if (!TakeInstanceDir(argc, argv, option)) {
    // No option: the environment, else the directory built in, else the
    // program's own.
    if (dirVariable != nullptr && *dirVariable != '\0') {
      option.instanceDir = dirVariable;
      option.dirSource = DirSource::kEnvironment;
      if (std::string problem = DirProblem(option.instanceDir); !problem.empty()) {
        option.error = std::string(kInstanceDirVariable) + ": " + problem;
      }
    } else if (!builtInDir.empty()) {
      option.instanceDir = builtInDir;
      option.dirSource = DirSource::kBuiltIn;
    }
  }
  if (!option.error.empty()) {
    option.mode = RunMode::kUsageError;
    return option;
  }
  std::vector<char*> rest = RunWords(argc, argv, option.optionArgs);
  CommandLine line = ParseRunWords(static_cast<int>(rest.size()) - 1, rest.data());
  line.instanceDir = option.instanceDir;
  line.dirSource = option.dirSource;
  line.optionArgs = option.optionArgs;
  // A packaged program whose directory is missing still answers --help and
  // --version (which name it); a run says what to do.
  if (line.dirSource == DirSource::kBuiltIn && line.mode != RunMode::kHelp &&
      line.mode != RunMode::kVersion && line.mode != RunMode::kUsageError) {
    if (std::string problem = DirProblem(line.instanceDir); !problem.empty()) {
      line.mode = RunMode::kUsageError;
      line.error = problem + " (the built-in instance directory; --dir DIR or " +
                   kInstanceDirVariable + "=DIR names another)";
    }
  }
  return line;
}

namespace {

// The longest word a run takes: a longer one would be cut into another name.
constexpr std::size_t kWordMax = 255;

// The position (1-based) of the first word of text longer than kWordMax,
// split as the run splits it; 0 when there is none.
std::size_t OverlongWord(std::string_view text) {
  std::size_t number = 0;
  for (std::size_t i = 0; i < text.size();) {
    while (i < text.size() && static_cast<unsigned char>(text[i]) <= ' ') ++i;
    if (i == text.size()) break;
    std::size_t start = i;
    while (i < text.size() && static_cast<unsigned char>(text[i]) > ' ') ++i;
    ++number;
    if (i - start > kWordMax) return number;
  }
  return 0;
}

CommandLine UsageError(std::string error) {
  CommandLine line;
  line.mode = RunMode::kUsageError;
  line.error = std::move(error);
  return line;
}

// The sysop's tools: --status, --check, --show-settings, --set, --recover
// and --release-all. Nothing else may follow any but --set; --set takes its
// NAME=VALUE arguments as argv gives them.
bool TakeTool(int argc, char** argv, const Text& word1, const Text& word2, CommandLine& line) {
  struct Tool {
    std::string_view name;
    RunMode mode;
  };
  constexpr Tool kTools[] = {{"--status", RunMode::kStatus},
                             {"--check", RunMode::kCheck},
                             {"--show-settings", RunMode::kShowSettings},
                             {"--set", RunMode::kSet},
                             {"--recover", RunMode::kRecover},
                             {"--release-all", RunMode::kReleaseAll}};
  for (const Tool& tool : kTools) {
    if (word1.view() != tool.name) continue;
    if (tool.mode == RunMode::kSet) {
      for (int i = 2; i < argc; ++i) {
        if (std::string belongs = WhereItBelongs(argv[i], tool.name); !belongs.empty()) {
          line = UsageError(belongs);
          return true;
        }
        line.assignments.emplace_back(argv[i]);
      }
      if (line.assignments.empty()) {
        line = UsageError("--set needs NAME=VALUE");
        return true;
      }
    } else if (!word2.empty()) {
      std::string error = std::string(tool.name) + " takes no further words";
      if (std::string belongs = WhereItBelongs(word2.view(), tool.name); !belongs.empty()) {
        error += "; " + belongs;
      }
      line = UsageError(error);
      return true;
    }
    line.mode = tool.mode;
    return true;
  }
  return false;
}

CommandLine ParseRunWords(int argc, char** argv) {
  const std::string text = ArgumentText(argc, argv);
  if (std::size_t n = OverlongWord(text); n != 0) {
    return UsageError("word " + std::to_string(n) + " is longer than 255 characters");
  }
  CommandLine line;
  switch (InfoRequestOf(argc, argv)) {
    case InfoRequest::kHelp:
      line.mode = RunMode::kHelp;
      return line;
    case InfoRequest::kVersion:
      line.mode = RunMode::kVersion;
      return line;
    case InfoRequest::kNone:
      break;
  }
  const Text word1 = WordOf(text, 1);
  if (TakeTool(argc, argv, word1, WordOf(text, 2), line)) return line;
  if (!word1.empty() && IsDirOption(word1.view())) {
    return UsageError(WhereItBelongs(word1.view(), word1.view()));
  }
  if (!word1.empty() && word1[0] == '-') {
    return UsageError("unknown option " + word1.str() +
                      " (a log file whose name begins with - is written ./" + word1.str() + ")");
  }
  // The instance-directory option after the run's words would be taken as
  // a word and the files looked for elsewhere: say where it goes.
  for (std::uint32_t n = 2;; ++n) {
    const Text word = WordOf(text, n);
    if (word.empty()) break;
    if (IsDirOption(word.view())) return UsageError(WhereItBelongs(word.view(), word1.view()));
  }
  if (UpperText(word1) == "/SETUP") {
    line.mode = RunMode::kSetup;
    return line;
  }
  // Words 1 and 4 name files and are used as typed.
  line.logPath = word1;
  if (!word1.empty() && TextToNumber(WordOf(text, 3), 0) == kReleaseModeWord) {
    line.mode = RunMode::kRelease;
    line.remote = UpperText(WordOf(text, 2));
    line.releaseFile = WordOf(text, 4);
  } else if (!WordOf(text, 2).empty()) {
    // A hook or script that meant a release run would start the processor
    // without a word: say why it did.
    const Text word3 = WordOf(text, 3);
    line.tossNote =
        "runs as a toss run, logging to " + word1.str() + ": " +
        (word3.empty() ? std::string("no word 3") : "word 3 is \"" + word3.str() + "\", not 2") +
        ", so no release run (LOGFILE ADDRESS 2 FILE)";
  }
  return line;
}

}  // namespace

}  // namespace vardmol
