// The controlling terminal as the program holds it: raw mode (keeping the
// signal keys), the alternate screen, and the way back to the state it was
// found in on every end, around a child process and around Ctrl+Z. The
// terminal's own signals (size change, stop, continue) are noted in a pipe.
#pragma once

#include <string_view>

namespace vardmol {

// Takes the terminal: keys are read from inFd, output goes to outFd. Notes
// the terminal's state, switches to raw mode and the alternate screen,
// installs the handlers for SIGWINCH, SIGTSTP and SIGCONT and the runtime's
// platform shutdown. False (nothing changed) when outFd is no terminal.
bool TakeTerminal(int inFd, int outFd);
// Puts the terminal back as it was found (normal screen, cooked mode, cursor
// visible), and takes it again. Both do nothing when already done.
void GiveTerminalBack();
void TakeTerminalAgain();
// Gives the terminal back for good; the handlers stay but do nothing.
void EndTerminal();
bool TerminalTaken();

// Readable when a size change or a continue after a stop was noted.
int TerminalWakeFd();
struct TerminalEvents {
  bool resized = false;
  // The process was stopped and continued: the terminal must be taken again
  // (when it was given back for the stop) and drawn anew.
  bool continued = false;
};
TerminalEvents TakeTerminalEvents();

// Rows and columns of the terminal; 25 x 80 when it does not say.
void TerminalSize(int& rows, int& cols);
// Writes all of bytes to the terminal (a broken terminal drops them).
void WriteTerminal(std::string_view bytes);

}  // namespace vardmol
