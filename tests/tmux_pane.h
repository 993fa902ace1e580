// Reading a tmux pane back: its text with colours, as a grid of cells.
// Shared by the tests that run a program under a real terminal in tmux.
#pragma once

#include <chrono>
#include <string>
#include <thread>
#include <vector>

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

// A private tmux server (its own socket, no configuration) with one session
// "t"; the server is killed when the object goes.
class TmuxServer {
 public:
  explicit TmuxServer(std::string socket) : socket_(std::move(socket)) {}
  ~TmuxServer();
  TmuxServer(const TmuxServer&) = delete;
  TmuxServer& operator=(const TmuxServer&) = delete;

  std::string Command() const { return "tmux -L " + socket_ + " -f /dev/null"; }
  // Starts the session, cols x rows, in dir, running `sh script`.
  bool Start(const std::string& dir, const std::string& script, int cols, int rows) const;
  std::string PaneText() const;
  std::string PaneWithColours() const;
  // "x,y" of the pane's cursor.
  std::string CursorPos() const;
  void Keys(const std::string& keys) const;

 private:
  std::string socket_;
};

}  // namespace vardmol::e2e
