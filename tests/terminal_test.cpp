// The real program under a real terminal: tmux runs it in a pane, and the
// pane's content (with colours) and cursor are read back through tmux.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "sandbox.h"

namespace vardmol::e2e {
namespace {

using namespace std::chrono_literals;

bool HaveTmux() {
  return std::system("command -v tmux >/dev/null 2>&1") == 0;
}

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

// One cell of the pane as tmux shows it: a code point and ANSI colours
// (0 to 15, -1 for the default; a bold base colour counts as bright).
struct Cell {
  char32_t ch = U' ';
  int fg = -1;
  int bg = -1;
};
using Grid = std::vector<std::vector<Cell>>;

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
      if (text[end] == 'm') {
        std::vector<int> params;
        std::string body = text.substr(i + 2, end - i - 2);
        std::size_t at = 0;
        do {
          std::size_t semi = body.find(';', at);
          std::string part = body.substr(at, semi == std::string::npos ? semi : semi - at);
          params.push_back(part.empty() ? 0 : std::stoi(part));
          at = semi == std::string::npos ? semi : semi + 1;
        } while (at != std::string::npos);
        for (std::size_t k = 0; k < params.size(); ++k) {
          int p = params[k];
          if (p == 0)
            fg = bg = -1, bold = false;
          else if (p == 1)
            bold = true;
          else if (p == 22)
            bold = false;
          else if (p >= 30 && p <= 37)
            fg = p - 30;
          else if (p == 39)
            fg = -1;
          else if (p >= 40 && p <= 47)
            bg = p - 40;
          else if (p == 49)
            bg = -1;
          else if (p >= 90 && p <= 97)
            fg = p - 90 + 8;
          else if (p >= 100 && p <= 107)
            bg = p - 100 + 8;
          else if ((p == 38 || p == 48) && k + 2 < params.size() && params[k + 1] == 5) {
            (p == 38 ? fg : bg) = params[k + 2];
            k += 2;
          }
        }
      }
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
    if (extra) cp = c & (0x3F >> extra);
    for (int k = 1; k <= extra && i + k < text.size(); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    i += 1 + extra;
    grid.back().push_back({cp, (bold && fg >= 0 && fg < 8) ? fg + 8 : fg, bg});
  }
  return grid;
}

// ANSI colour of a VGA colour (VGA and ANSI order red and blue differently).
int AnsiOf(int vga) {
  static const int base[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  return base[vga & 7] + (vga & 8);
}

class TmuxPane : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed; terminal tests skipped";
    socket_ = "vardmol-test-" + std::to_string(getpid());
  }
  void TearDown() override {
    if (!socket_.empty()) std::system((Tmux() + " kill-server >/dev/null 2>&1").c_str());
  }
  std::string Tmux() const { return "tmux -L " + socket_ + " -f /dev/null"; }

  // Starts a pane that prints a few lines, leaves the cursor mid-row, waits
  // for the file "go", runs command and then writes its exit code to "rc".
  void Start(const std::string& command) {
    sb.Write("pane.sh",
             "PATH=/usr/local/bin:/usr/bin:/bin; export PATH; unset COMSPEC\n"
             "printf 'before one\\n\\033[32mgreen line\\033[0m\\nprompt> '\n"
             "while [ ! -e go ]; do sleep 0.05; done\n" +
                 command + "\necho $? > rc.tmp; mv rc.tmp rc\nexec sleep 600\n");
    std::string cmd =
        Tmux() + " new-session -d -s t -x 100 -y 30 -c " + Quote(sb.dir()) + " 'sh pane.sh'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    ASSERT_TRUE(WaitFor([&] { return PaneText().find("prompt>") != std::string::npos; }))
        << PaneText();
  }
  std::string PaneText() const { return Capture(Tmux() + " capture-pane -p -t t"); }
  std::string PaneWithColours() const { return Capture(Tmux() + " capture-pane -e -p -t t"); }
  std::string CursorPos() const {
    return Capture(Tmux() + " display-message -p -t t '#{cursor_x},#{cursor_y}'");
  }
  void Keys(const std::string& keys) const {
    std::system((Tmux() + " send-keys -t t " + keys).c_str());
  }
  template <typename Pred>
  static bool WaitFor(Pred pred, std::chrono::milliseconds limit = 10s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (pred()) return true;
      std::this_thread::sleep_for(50ms);
    }
    return pred();
  }
  // tmux reads the program's last output on its own time: allow it a moment.
  void ExpectPaneBack(const std::string& before, const std::string& cursor) const {
    WaitFor([&] { return PaneWithColours() == before && CursorPos() == cursor; }, 5s);
    EXPECT_EQ(PaneWithColours(), before);
    EXPECT_EQ(CursorPos(), cursor);
  }
  int WaitForExit() const {
    if (!WaitFor([&] { return sb.Exists("rc"); }, 20s)) return -1;
    return std::stoi(sb.Read("rc"));
  }

  Sandbox sb;
  std::string socket_;
};

// A toss run on the terminal, with a processor in between, leaves the pane
// and the cursor exactly as they were.
TEST_F(TmuxPane, TossRunGivesThePaneBackUnchanged) {
  sb.WriteSettings({"2:200/1", sb.Path("out"), sb.Path("toss.log"), ".HID", "true"});
  sb.Write("VARDMOL.CFG", "GROUP *\n2:200/17 .HLO\nEND\n");
  sb.Write("out/00c80011.HID", "a");
  Start("./vardmol");
  std::string before = PaneWithColours();
  std::string cursor = CursorPos();

  sb.Write("go", "");
  EXPECT_EQ(WaitForExit(), 0);
  ExpectPaneBack(before, cursor);
  EXPECT_TRUE(sb.Exists("out/00c80011.HID"));
  EXPECT_NE(sb.Read("toss.log").find("Changed: " + sb.Path("out/00c80011.HID")), std::string::npos);
}

// The setup run waits for keys, so its screen can be read: the header window
// is framed in box-drawing characters in the colours of its scheme. F10
// saves and ends, and the pane is as before.
TEST_F(TmuxPane, FramesAreDrawnInBoxCharactersAndColoursAndTheScreenComesBack) {
  sb.WriteSettings({"2:200/1", sb.Path("out"), sb.Path("toss.log"), ".HID", "true"});
  Start("./vardmol /SETUP");
  std::string before = PaneWithColours();
  std::string cursor = CursorPos();

  sb.Write("go", "");
  ASSERT_TRUE(WaitFor([&] { return PaneText().find("VARDMOL v0.90b") != std::string::npos; }))
      << PaneText();
  std::this_thread::sleep_for(200ms);  // let the whole first screen arrive
  Grid g = ParseCapture(PaneWithColours());
  ASSERT_GE(g.size(), 4u);
  ASSERT_GE(g[0].size(), 80u);
  ASSERT_GE(g[1].size(), 80u);

  const int frameFg = AnsiOf(0x1), frameBg = AnsiOf(0x3);  // scheme 7, frame colour 0x31
  EXPECT_EQ(g[0][0].ch, U'\u2552');
  EXPECT_EQ(g[0][40].ch, U'\u2550');
  EXPECT_EQ(g[0][79].ch, U'\u2555');
  EXPECT_EQ(g[1][0].ch, U'\u2502');
  EXPECT_EQ(g[1][79].ch, U'\u2502');
  EXPECT_EQ(g[3][0].ch, U'\u2558');
  EXPECT_EQ(g[3][79].ch, U'\u255B');
  EXPECT_EQ(g[0][0].fg, frameFg);
  EXPECT_EQ(g[0][0].bg, frameBg);
  EXPECT_EQ(g[3][79].fg, frameFg);

  // " VARDMOL v0.90b" from column 1 of the text area, in markup state 6.
  std::u32string name;
  for (int c = 2; c < 16; ++c) name += g[1][c].ch;
  EXPECT_EQ(name, U"VARDMOL v0.90b");
  EXPECT_EQ(g[1][2].fg, AnsiOf(0x1));
  EXPECT_EQ(g[1][2].bg, AnsiOf(0x3));
  // "Fidonet " at the right end of the first row, in the title colour 0x3E.
  std::u32string right;
  for (int c = 71; c < 79; ++c) right += g[1][c].ch;
  EXPECT_EQ(right, U"Fidonet ");
  EXPECT_EQ(g[1][71].fg, AnsiOf(0xE));
  EXPECT_EQ(g[1][71].bg, AnsiOf(0x3));

  Keys("F10");
  EXPECT_EQ(WaitForExit(), 0);
  ExpectPaneBack(before, cursor);
}

// With standard output redirected, the run writes its console lines as plain
// UTF-8 text and leaves the terminal alone.
TEST_F(TmuxPane, RedirectedOutputIsPlainText) {
  sb.WriteSettings({"2:200/1", sb.Path("out"), sb.Path("toss.log"), ".HID", "true"});
  sb.Write("VARDMOL.CFG", "GROUP 2:200/17\n2:200/17 .HLO\nEND\n");
  sb.Write("out/00c80011.HID", "a");
  Start("./vardmol > run.txt");
  std::string before = PaneWithColours();
  std::string cursor = CursorPos();

  sb.Write("go", "");
  EXPECT_EQ(WaitForExit(), 0);
  std::string out = WithoutCr(sb.Read("run.txt"));
  EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
  EXPECT_NE(out.find("Processing ctlfile " + sb.Path("VARDMOL.CFG") + "\n"), std::string::npos)
      << out;
  EXPECT_NE(out.find("\u2558\u2550 Changed: " + sb.Path("out/00c80011.HLO") + "\n"),
            std::string::npos)
      << out;
  EXPECT_TRUE(out.ends_with("Done.\n")) << out;
  ExpectPaneBack(before, cursor);
}

}  // namespace
}  // namespace vardmol::e2e
