/*
 * Finds the executable's path and joins the arguments into one text that is split into words at
 * blanks and control characters. SetCommandLine stores both once at the start; CommandWord reads
 * them afterwards and finds only empty strings before that.
 */
#include "services/command_words.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace vardmol {

namespace {

// The command line as noted at start.
struct CommandLine {
  std::string programPath;
  std::string arguments;
};
CommandLine NotedCommandLine;

}  // namespace

std::string ExecutablePath(const char* argv0) {
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  // readlink adds no ending zero, so the length must come from n.
  if (n > 0) return std::string(path, static_cast<std::size_t>(n));
  if (argv0 == nullptr) return std::string();
  // With a null buffer realpath allocates the result, which has to be freed here.
  if (char* resolved = realpath(argv0, nullptr)) {
    std::string absolute(resolved);
    free(resolved);
    return absolute;
  }
  return std::string(argv0);
}

std::string ArgumentText(int argc, char** argv) {
  std::string text;
  for (int i = 1; i < argc; ++i) {
    // The joining drops the argument boundaries: one argument "a b" later counts as two words.
    if (i > 1) text += ' ';
    text += argv[i];
  }
  return text;
}

Text WordOf(std::string_view text, std::uint32_t n) {
  std::size_t i = 0;
  std::uint32_t word = 0;
  while (i < text.size()) {
    while (i < text.size() && static_cast<unsigned char>(text[i]) <= ' ') ++i;
    if (i >= text.size()) break;
    std::size_t start = i;
    while (i < text.size() && static_cast<unsigned char>(text[i]) > ' ') ++i;
    // Words count from 1, so n = 0 matches none and gives an empty text.
    if (++word == n) return Text(text.substr(start, i - start));
  }
  return Text();
}

void SetCommandLine(int argc, char** argv) {
  NotedCommandLine.programPath = ExecutablePath(argc > 0 ? argv[0] : nullptr);
  NotedCommandLine.arguments = ArgumentText(argc, argv);
}

Text CommandWord(std::uint32_t n) {
  if (n == 0) return Text(NotedCommandLine.programPath);
  return WordOf(NotedCommandLine.arguments, n);
}

}  // namespace vardmol
