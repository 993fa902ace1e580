/*
 * Runs a program inside a private tmux server and lets a test type into it and read its screen.
 * Start opens a session whose script prints some lines and then waits; Go creates the file that
 * lets the script start the program. The scripts and the test share state through the files go,
 * pid and rc. Screen reads go through Capture, and ParseCapture turns captured text into cells
 * with colours. As the screen changes on its own time, tests wait for a text, a stable picture or
 * an exact one before they compare.
 */
#include "tests/support/tmux_pane.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace vardmol::e2e {

bool HaveTmux() {
  return std::system("command -v tmux >/dev/null 2>&1") == 0;
}

// Within single quotes only the quote itself is special, so it closes the string, adds an escaped
// quote and reopens it: it's becomes 'it'\''s'.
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

// Changes only what the parameters name, so colours and bold carry over between sequences. "1;32"
// sets bold and foreground 2; -1 stands for the default colour.
void ApplySgr(const std::string& body, int& fg, int& bg, bool& bold) {
  std::vector<int> params;
  std::size_t at = 0;
  // The body is split at least once, so an empty one gives the single parameter 0, a full reset.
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
      // Skips the 5 and the colour index, which would otherwise be read as codes of their own: in
      // "38;5;1" the last 1 is a colour, not bold.
      k += 2;
    }
  }
}

}  // namespace

// Reads the output of capture-pane -e: UTF-8 text with SGR sequences.
Grid ParseCapture(const std::string& text) {
  // There is always at least one row, and a newline at the end of the text leaves an empty last
  // row.
  Grid grid(1);
  int fg = -1, bg = -1;
  bool bold = false;
  for (std::size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == 0x1B && i + 1 < text.size() && text[i + 1] == '[') {
      // Finds the letter that ends the sequence. Those ending in anything but m are dropped
      // without making a cell.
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
    // The lead byte tells how many continuation bytes follow, and each adds six bits: E2 94 80 has
    // two, starts from 2 and gives 0x2500.
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    if (extra) cp = c & (0x3F >> extra);
    for (int k = 1; k <= extra && i + k < text.size(); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    i += 1 + extra;
    // Bold turns the colours 0 to 7 into their bright forms, so bold green, 2, is stored as 10.
    // The default colour and those from 8 up stay as they are.
    grid.back().push_back({cp, (bold && fg >= 0 && fg < 8) ? fg + 8 : fg, bg});
  }
  return grid;
}

// ANSI colour of a VGA colour (VGA and ANSI order red and blue differently).
int AnsiOf(int vga) {
  // Swaps the red and blue bits and keeps the brightness bit: 1 becomes 4, and 12 becomes 1 + 8 =
  // 9.
  static const int base[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  return base[vga & 7] + (vga & 8);
}

namespace {

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

ProgramPane::ProgramPane(std::string dir, int cols, int rows)
    : dir_(std::move(dir)), cols_(cols), rows_(rows), socket_(socketDir_.Path("tmux")) {}

ProgramPane::~ProgramPane() {
  // Ends only this pane's server, since Tmux() names its own socket.
  std::system((Tmux() + " kill-server >/dev/null 2>&1").c_str());
}

std::string ProgramPane::Tmux() const {
  // The empty configuration file keeps the user's tmux settings from changing the screen or the
  // keys.
  return "tmux -S " + Quote(socket_) + " -f /dev/null";
}

// exec keeps the shell's process id, so the number written to pid is the program's own. Both pid
// and rc are written under another name and then moved, so a reader that sees the file finds it
// complete.
bool ProgramPane::Start(const std::string& command) {
  // The command runs from a script of its own so that it needs no quoting.
  WriteFile(Path("program.sh"), "echo $$ > pid.tmp; mv pid.tmp pid\nexec " + command + "\n");
  // The wait for go lets a test capture the screen before the program touches it, and the final
  // sleep keeps the pane open for captures after it has ended.
  WriteFile(Path("pane.sh"),
            "PATH=/usr/local/bin:/usr/bin:/bin; export PATH; unset COMSPEC\n"
            "printf 'before one\\n\\033[32mgreen line\\033[0m\\nprompt> '\n"
            "while [ ! -e go ]; do sleep 0.05; done\n"
            // Ctrl+C and Ctrl+\ reach the whole foreground group: the shell
            // must outlive them to note the exit code. A trapped signal is
            // back to its default in the program.
            "trap : INT QUIT\n"
            "sh program.sh\n"
            "echo $? > rc.tmp; mv rc.tmp rc\n"
            "exec sleep 600\n");
  std::string cmd = Tmux() + " new-session -d -s t -x " + std::to_string(cols_) + " -y " +
                    std::to_string(rows_) + " -c " + Quote(dir_) + " 'sh pane.sh' >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) return false;
  // Once the prompt shows, the script has printed its lines and a capture will hold them.
  return WaitForText("prompt>");
}

void ProgramPane::Go() const {
  WriteFile(Path("go"), "");
}

std::string ProgramPane::Text() const {
  return Capture(Tmux() + " capture-pane -p -t t 2>/dev/null");
}

std::string ProgramPane::WithColours() const {
  return Capture(Tmux() + " capture-pane -e -p -t t 2>/dev/null");
}

std::string ProgramPane::Cursor() const {
  // The text keeps tmux's final newline, so compare it with an earlier result of this method.
  return Capture(Tmux() + " display-message -p -t t '#{cursor_x},#{cursor_y}' 2>/dev/null");
}

std::vector<std::u32string> ProgramPane::Rows() const {
  std::vector<std::u32string> rows;
  for (const auto& row : ParseCapture(Text())) {
    rows.emplace_back();
    for (const Cell& cell : row) rows.back().push_back(cell.ch);
  }
  return rows;
}

void ProgramPane::Keys(const std::string& keys) const {
  // The keys are not quoted, so the shell splits "C-c Enter" into two key names. Type sends its
  // text literally instead.
  std::system((Tmux() + " send-keys -t t " + keys + " >/dev/null 2>&1").c_str());
}

void ProgramPane::Type(const std::string& text) const {
  std::system((Tmux() + " send-keys -t t -l " + Quote(text) + " >/dev/null 2>&1").c_str());
}

bool ProgramPane::WaitForText(const std::string& needle) const {
  return WaitFor([&] { return Text().find(needle) != std::string::npos; });
}

bool ProgramPane::WaitWithoutText(const std::string& needle) const {
  return WaitFor([&] { return Text().find(needle) == std::string::npos; });
}

std::string ProgramPane::Settled() const {
  std::string last = WithColours();
  // Compares captures taken 150 ms apart and stops when two in a row are equal. last is updated
  // each time, so the newest capture is returned even if the screen never settles.
  WaitFor([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    std::string now = WithColours();
    bool same = now == last;
    last = now;
    return same;
  });
  return last;
}

bool ProgramPane::WaitForPane(const std::string& colours, const std::string& cursor,
                              std::chrono::milliseconds limit) const {
  // Text, colours and cursor must all match in the same attempt.
  return WaitFor([&] { return WithColours() == colours && Cursor() == cursor; }, limit);
}

int ProgramPane::ProgramPid() const {
  if (!WaitFor([&] { return std::filesystem::exists(Path("pid")); })) return -1;
  return std::atoi(ReadFile(Path("pid")).c_str());
}

int ProgramPane::ExitCode() const {
  // rc appears only after the program has ended. A program killed by a signal gives the shell's
  // 128 + signal, so SIGTERM reads as 143.
  if (!WaitFor([&] { return std::filesystem::exists(Path("rc")); }, std::chrono::seconds(20)))
    return -1;
  return std::atoi(ReadFile(Path("rc")).c_str());
}

}  // namespace vardmol::e2e
