// Start-up of the window toolkit and its answer to Ctrl+C and Ctrl+\.
#pragma once

#include <cstdint>

#include "services/runtime.h"
#include "tui/windows.h"

namespace vardmol {

// The question asked when a console break arrives, centred. "abbort" is
// spelt as the program has always spelt it: keep it.
inline constexpr char kAbortQuestion[] =
    "\x03"
    "Do you want abbort this session ?";
static_assert(kAbortQuestion[0] == kMarkCentre);

// The exception hook found at start; reports other than console breaks are
// handed on to it.
extern ExceptionProc KeptHook;

// Runs once at start: discards keys typed ahead, saves the screen, hides the
// cursor, ties the console output channel to the windows, installs the help
// box and the break handler.
void InitToolkit();
// True once InitToolkit ran: before it there is no screen to draw on (an
// error that early is only written).
bool ToolkitStarted();

// Takes every open window off the screen, the current one first, so that
// the screen shows what was under them (a child gets the terminal);
// ShowAllWindows puts them back in their order. AnyWindowHidden: true
// while one is off the screen.
void HideAllWindows();
void ShowAllWindows();
bool AnyWindowHidden();

// Exception hook. A console break asks the abort question: Yes ends the
// program with exit code 0, No or Esc goes on (-1). Without a terminal there
// is no question: the program ends with 128 + the signal number. Every other
// report is handed on to KeptHook (0).
std::int32_t BreakHandler(const ExceptionReport& report);

}  // namespace vardmol
