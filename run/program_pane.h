// Test support: the real program on a real terminal. A private tmux server
// runs a shell in an 80 x 25 pane; the shell prints a few lines, leaves the
// cursor in the middle of a row and waits for a go file before it starts the
// program, so that what the pane showed before the program can be compared
// with what it shows after. The program's pid and exit code are written to
// files beside it.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vardmol::testing_support {

class ProgramPane {
 public:
  explicit ProgramPane(std::string dir)
      : dir_(std::move(dir)),
        socket_("vardmol-pane-" + std::to_string(::getpid()) + "-" + std::to_string(++Serial())) {}
  ~ProgramPane() { std::system((Tmux() + " kill-server >/dev/null 2>&1").c_str()); }
  ProgramPane(const ProgramPane&) = delete;
  ProgramPane& operator=(const ProgramPane&) = delete;

  static bool HaveTmux() { return std::system("command -v tmux >/dev/null 2>&1") == 0; }

  // Starts the shell; true once its lines are on the pane. command runs in
  // the directory (e.g. "./vardmol /SETUP") after Go().
  bool Start(const std::string& command) {
    WriteFile("pane.sh",
              "PATH=/usr/local/bin:/usr/bin:/bin; export PATH; unset COMSPEC\n"
              "printf 'before one\\n\\033[32mgreen line\\033[0m\\nprompt> '\n"
              "while [ ! -e go ]; do sleep 0.05; done\n"
              // Ctrl+C and Ctrl+\\ reach the whole foreground group: the shell
              // must outlive them to note the exit code. A trapped signal is
              // back to its default in the program.
              "trap : INT QUIT\n"
              "sh -c 'echo $$ > pid.tmp; mv pid.tmp pid; exec " +
                  command +
                  "'\n"
                  "echo $? > rc.tmp; mv rc.tmp rc\n"
                  "exec sleep 600\n");
    std::string cmd = Tmux() + " new-session -d -s t -x 80 -y 25 -c " + Quote(dir_) +
                      " 'sh pane.sh' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return false;
    return WaitForText("prompt>");
  }
  void Go() { WriteFile("go", ""); }

  std::string Text() const { return Capture(Tmux() + " capture-pane -p -t t 2>/dev/null"); }
  // The text with its colours (SGR sequences), for exact comparisons.
  std::string WithColours() const {
    return Capture(Tmux() + " capture-pane -e -p -t t 2>/dev/null");
  }
  // "column,row" of the pane's cursor.
  std::string Cursor() const {
    return Capture(Tmux() + " display-message -p -t t '#{cursor_x},#{cursor_y}' 2>/dev/null");
  }
  // The pane's rows as code points, one element per cell.
  std::vector<std::u32string> Rows() const {
    std::vector<std::u32string> rows(1);
    std::string text = Text();
    for (std::size_t i = 0; i < text.size();) {
      unsigned char c = static_cast<unsigned char>(text[i]);
      if (c == '\n') {
        rows.emplace_back();
        ++i;
        continue;
      }
      int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
      char32_t cp = extra ? (c & (0x3F >> extra)) : c;
      for (int k = 1; k <= extra && i + k < text.size(); ++k) {
        cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
      }
      rows.back().push_back(cp);
      i += 1 + extra;
    }
    return rows;
  }

  // Keys by tmux name ("Escape", "F1", "C-c").
  void Keys(const std::string& keys) const {
    std::system((Tmux() + " send-keys -t t " + keys + " >/dev/null 2>&1").c_str());
  }
  // Text typed as it stands.
  void Type(const std::string& text) const {
    std::system((Tmux() + " send-keys -t t -l " + Quote(text) + " >/dev/null 2>&1").c_str());
  }

  template <typename Pred>
  static bool WaitFor(Pred done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
  }
  bool WaitForText(const std::string& needle) const {
    return WaitFor([&] { return Text().find(needle) != std::string::npos; });
  }
  bool WaitWithoutText(const std::string& needle) const {
    return WaitFor([&] { return Text().find(needle) == std::string::npos; });
  }
  // The pane with its colours once it has stopped changing: a screen may
  // reach the terminal in more than one write.
  std::string Settled() const {
    std::string last = WithColours();
    WaitFor([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      std::string now = WithColours();
      bool same = now == last;
      last = now;
      return same;
    });
    return last;
  }
  // True once the pane shows exactly these colours and this cursor; tmux
  // reads the program's last output on its own time.
  bool WaitForPane(const std::string& colours, const std::string& cursor) const {
    return WaitFor([&] { return WithColours() == colours && Cursor() == cursor; });
  }

  // The program's process id, or -1 when it has not started.
  int ProgramPid() const {
    if (!WaitFor([&] { return Exists("pid"); })) return -1;
    return std::atoi(ReadFile("pid").c_str());
  }
  // The program's exit code, or -1 when it has not ended in time.
  int ExitCode() const {
    if (!WaitFor([&] { return Exists("rc"); }, std::chrono::seconds(20))) return -1;
    return std::atoi(ReadFile("rc").c_str());
  }

 private:
  static int& Serial() {
    static int serial = 0;
    return serial;
  }
  static std::string Quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
  }
  static std::string Capture(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (p == nullptr) return out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
    return out;
  }
  std::string Tmux() const { return "tmux -L " + socket_ + " -f /dev/null"; }
  bool Exists(const std::string& name) const { return std::filesystem::exists(dir_ + "/" + name); }
  std::string ReadFile(const std::string& name) const {
    std::ifstream in(dir_ + "/" + name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  void WriteFile(const std::string& name, const std::string& bytes) const {
    std::ofstream(dir_ + "/" + name, std::ios::binary) << bytes;
  }

  std::string dir_;
  std::string socket_;
};

}  // namespace vardmol::testing_support
