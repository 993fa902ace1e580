// A program on a real terminal: a private tmux server runs a shell in a
// pane; the shell prints a few lines, leaves the cursor in the middle of a
// row and waits for a go file before it starts the program, so that what
// the pane showed before the program can be compared with what it shows
// after. The program's pid and exit code are written to files beside it.
// Shared by every test that drives a program under tmux.
#pragma once

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/scratch_dir.h"

namespace vardmol::e2e {

bool HaveTmux();
// The text quoted for the shell.
std::string Quote(const std::string& s);
// What a shell command writes on its standard output.
std::string Capture(const std::string& command);

// One cell of the pane as tmux shows it: a code point and ANSI colours
// (0 to 15, -1 for the default; a bold base colour counts as bright).
struct Cell {
  char32_t ch = U' ';
  int fg = -1;
  int bg = -1;
};
using Grid = std::vector<std::vector<Cell>>;

// Reads the output of capture-pane -e: UTF-8 text with SGR sequences.
Grid ParseCapture(const std::string& text);
// ANSI colour of a VGA colour (VGA and ANSI order red and blue differently).
int AnsiOf(int vga);

// Polls pred every 50 ms until it holds or the time is up; its last answer.
template <typename Pred>
bool WaitFor(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return pred();
}

// A pane of cols x rows whose shell runs in dir; the private server (its
// own socket, no configuration) is killed when the object goes.
class ProgramPane {
 public:
  explicit ProgramPane(std::string dir, int cols = 80, int rows = 25);
  ~ProgramPane();
  ProgramPane(const ProgramPane&) = delete;
  ProgramPane& operator=(const ProgramPane&) = delete;

  // Starts the shell; true once its lines are on the pane. command is a
  // shell command run in dir after Go() (e.g. "./vardmol /SETUP" or
  // "./vardmol > run.txt").
  bool Start(const std::string& command);
  void Go() const;

  std::string Text() const;
  // The text with its colours (SGR sequences), for exact comparisons.
  std::string WithColours() const;
  // "column,row" of the pane's cursor.
  std::string Cursor() const;
  // The pane's rows as code points, one element per cell.
  std::vector<std::u32string> Rows() const;

  // Keys by tmux name ("Escape", "F1", "C-c").
  void Keys(const std::string& keys) const;
  // Text typed as it stands.
  void Type(const std::string& text) const;

  bool WaitForText(const std::string& needle) const;
  bool WaitWithoutText(const std::string& needle) const;
  // The pane with its colours once it has stopped changing: a screen may
  // reach the terminal in more than one write.
  std::string Settled() const;
  // True once the pane shows exactly these colours and this cursor (tmux
  // reads the program's last output on its own time).
  bool WaitForPane(const std::string& colours, const std::string& cursor,
                   std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

  // The program's process id, or -1 when it has not started.
  int ProgramPid() const;
  // The program's exit code, or -1 when it has not ended in 20 s.
  int ExitCode() const;

 private:
  std::string Tmux() const;
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  std::string dir_;
  int cols_;
  int rows_;
  // The server's socket lives here rather than in tmux's own directory
  // below /tmp, which it would leave behind.
  test::ScratchDir socketDir_{"vardmol-pane"};
  std::string socket_;
};

}  // namespace vardmol::e2e
