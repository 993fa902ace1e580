/*
 * Drives a program in a detached tmux session and turns what its pane shows into cells a test can
 * compare. The TmuxServer methods here each run one shell command built on Command(), so they
 * reach the same private server; Start() comes first, because the capture, cursor and key calls
 * address the session t it makes. ParseCapture() walks the coloured text byte by byte while
 * ApplySgr() keeps the current colours, which are stamped on each new cell.
 */
#include "tmux_pane.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace vardmol::e2e {

bool HaveTmux() {
  return std::system("command -v tmux >/dev/null 2>&1") == 0;
}

// A single quote cannot be escaped between single quotes, so it closes the string, adds an escaped
// quote and opens the string again: it's becomes 'it'\''s'.
std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string Capture(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

namespace {

// fg, bg and bold carry over from one sequence to the next. An empty parameter counts as 0, so a
// bare ESC[m resets all three.
void ApplySgr(const std::string& body, int& fg, int& bg, bool& bold) {
  std::vector<int> params;
  std::size_t at = 0;
  do {
    std::size_t semi = body.find(';', at);
    std::string part = body.substr(at, semi == std::string::npos ? semi : semi - at);
    params.push_back(part.empty() ? 0 : std::stoi(part));
    at = semi == std::string::npos ? semi : semi + 1;
  } while (at != std::string::npos);
  for (std::size_t k = 0; k < params.size(); ++k) {
    int p = params[k];
    if (p == 0) {
      fg = bg = -1;
      bold = false;
    } else if (p == 1) {
      bold = true;
    } else if (p == 22) {
      bold = false;
    } else if (p >= 30 && p <= 37) {
      fg = p - 30;
    } else if (p == 39) {
      fg = -1;
    } else if (p >= 40 && p <= 47) {
      bg = p - 40;
    } else if (p == 49) {
      bg = -1;
    } else if (p >= 90 && p <= 97) {
      fg = p - 90 + 8;
    } else if (p >= 100 && p <= 107) {
      bg = p - 100 + 8;
    } else if ((p == 38 || p == 48) && k + 2 < params.size() && params[k + 1] == 5) {
      (p == 38 ? fg : bg) = params[k + 2];
      k += 2;
    }
  }
}

}  // namespace

// Reads the output of capture-pane -e: UTF-8 text with SGR sequences.
Grid ParseCapture(const std::string& text) {
  Grid grid(1);
  int fg = -1, bg = -1;
  bool bold = false;
  for (std::size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == 0x1B && i + 1 < text.size() && text[i + 1] == '[') {
      std::size_t end = text.find_first_of("ABCDEFGHJKSTfmnsu", i + 2);
      if (end == std::string::npos) break;
      if (text[end] == 'm') ApplySgr(text.substr(i + 2, end - i - 2), fg, bg, bold);
      i = end + 1;
      continue;
    }
    if (c == '\n') {
      grid.emplace_back();
      ++i;
      continue;
    }
    char32_t cp = c;
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    // The first byte keeps its low bits and each later byte adds six: E2 95 98 gives 2, then 0x95,
    // then 0x2558.
    if (extra) cp = c & (0x3F >> extra);
    for (int k = 1; k <= extra && i + k < text.size(); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    i += 1 + extra;
    // Bold is added here and not in fg itself, so 1;31 and 31;1 both give 9 and a later 22 takes
    // the brightness off again.
    grid.back().push_back({cp, (bold && fg >= 0 && fg < 8) ? fg + 8 : fg, bg});
  }
  return grid;
}

// ANSI colour of a VGA colour (VGA and ANSI order red and blue differently).
int AnsiOf(int vga) {
  static const int base[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  return base[vga & 7] + (vga & 8);
}

TmuxServer::~TmuxServer() {
  std::system((Command() + " kill-server >/dev/null 2>&1").c_str());
}

bool TmuxServer::Start(const std::string& dir, const std::string& script, int cols,
                       int rows) const {
  std::string cmd = Command() + " new-session -d -s t -x " + std::to_string(cols) + " -y " +
                    std::to_string(rows) + " -c " + Quote(dir) + " " + Quote("sh " + script);
  return std::system(cmd.c_str()) == 0;
}

std::string TmuxServer::PaneText() const {
  return Capture(Command() + " capture-pane -p -t t");
}

std::string TmuxServer::PaneWithColours() const {
  return Capture(Command() + " capture-pane -e -p -t t");
}

std::string TmuxServer::CursorPos() const {
  return Capture(Command() + " display-message -p -t t '#{cursor_x},#{cursor_y}'");
}

// keys reaches the shell unquoted, so several key names separated by spaces are sent in turn.
void TmuxServer::Keys(const std::string& keys) const {
  std::system((Command() + " send-keys -t t " + keys).c_str());
}

}  // namespace vardmol::e2e
