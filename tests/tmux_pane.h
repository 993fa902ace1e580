// Reading a tmux pane back: its text with colours, as a grid of cells.
// Shared by the tests that run a program under a real terminal in tmux.
#pragma once

#include <string>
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

}  // namespace vardmol::e2e
