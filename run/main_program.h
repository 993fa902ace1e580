// Program entry: start-up order and the choice of run.
#pragma once

#include "services/counted_string.h"
#include "tui/windows.h"

namespace vardmol {

// Screen areas of an 80 x 25 screen: the header window with the banner, and
// the processing window (the desktop of the setup screen).
inline constexpr WinArea kHeaderArea{1, 1, 80, 4};
inline constexpr WinArea kWorkArea{1, 5, 80, 21};

// The banner, with the text writer's markup, for column 1, row 1 of the
// header window (78 x 2 text area).
Text Banner();

// The start-up every run shares, in its order: run-time support, console,
// toolkit, the fatal exit handler, and the header window with the banner.
void StartProgram(int argc, char** argv);
// Opens the processing window, which becomes the current window.
void OpenProcessingWindow();

// Runs the program: makes the choice of run from the command line
// (ParseCommandLine) and the settings file. Returns only the exit code of an
// answer to -h, --help or --version; every run ends through the exit
// sequence.
int MainProgram(int argc, char** argv);

}  // namespace vardmol
