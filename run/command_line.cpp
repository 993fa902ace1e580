#include "run/command_line.h"

#include <cstdint>
#include <string>

#include "run/usage.h"
#include "services/command_words.h"
#include "services/text.h"

namespace vardmol {

namespace {

// Word 3 that turns LOGFILE ADDRESS 2 FILE into a release run.
constexpr std::int32_t kReleaseModeWord = 2;

}  // namespace

CommandLine ParseCommandLine(int argc, char** argv) {
  const std::string text = ArgumentText(argc, argv);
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
  }
  return line;
}

}  // namespace vardmol
