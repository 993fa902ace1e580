// A small program that starts the toolkit as the real program does, opens
// the header and processing windows, writes marked-up text and a few hundred
// scrolling lines through the console output channel, and waits for a key.
// The terminal tests and the idle benchmark drive it.
//
//   ui_demo [lines]     lines: how many numbered lines to scroll (300)
#include <cstdio>
#include <cstdlib>
#include <string>

#include "run/main_program.h"
#include "services/runtime.h"
#include "tui/screen.h"
#include "tui/windows.h"

namespace vardmol {
namespace {

constexpr long kDefaultLines = 300;

long LinesWanted() {
  std::string word = CommandWord(1).str();
  if (word.empty()) return kDefaultLines;
  char* end = nullptr;
  long n = std::strtol(word.c_str(), &end, 10);
  return (*end == '\0' && n >= 0) ? n : kDefaultLines;
}

void Line(std::string_view text) {
  ConsoleWrite(text);
  ConsoleNewLine();
}

// One line of each kind of markup, then a line as the log echo writes it. The
// right-aligned run ends at the left-alignment mark and leaves the cursor
// past the last column, so the next character starts the next row.
void WriteMarkup() {
  Line(
      "\x03\xED"
      "VARDMOL toolkit demo"
      "\xED");
  Line(
      "Plain text, ~hot text~, \x7F"
      "frame colour\x7F and \xED"
      "title colour\xED.");
  ConsoleWrite(
      "\x12"
      "right-aligned\x0C");
  Line("\xD4\xCD Changed: out/00c80011.HLO");
}

void WriteNumberedLines(long count) {
  char line[64];
  for (long i = 1; i <= count; ++i) {
    std::snprintf(line, sizeof line, "Line %05ld of %05ld", i, count);
    Line(line);
  }
}

[[noreturn]] void RunDemo(int argc, char** argv) {
  StartProgram(argc, argv);
  OpenProcessingWindow();
  WriteMarkup();
  WriteNumberedLines(LinesWanted());
  ConsoleWrite("Press a key to end.");
  ConsoleFlush();
  GetKey();
  EndProgram(0);
}

}  // namespace
}  // namespace vardmol

int main(int argc, char** argv) {
  vardmol::RunDemo(argc, argv);
}
