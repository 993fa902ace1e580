// The toolkit demo under a real terminal: tmux runs it in a pane, and the
// pane's content (with colours) and cursor are read back through tmux.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/scratch_dir.h"
#include "tests/support/tmux_pane.h"

namespace vardmol::e2e {
namespace {

using namespace std::chrono_literals;

// The characters of row from column col on, as UTF-32.
std::u32string TextAt(const Grid& g, std::size_t row, std::size_t col, std::size_t len) {
  std::u32string out;
  for (std::size_t c = col; c < col + len; ++c)
    out += (row < g.size() && c < g[row].size()) ? g[row][c].ch : U' ';
  return out;
}

std::u32string U32(const std::string& ascii) {
  return std::u32string(ascii.begin(), ascii.end());
}

// Every cell of a run has the colours of the VGA attribute.
::testing::AssertionResult RunHasAttr(const Grid& g, std::size_t row, std::size_t col,
                                      std::size_t len, int attr) {
  for (std::size_t c = col; c < col + len; ++c) {
    if (row >= g.size() || c >= g[row].size())
      return ::testing::AssertionFailure() << "no cell at row " << row << " col " << c;
    const Cell& cell = g[row][c];
    if (cell.fg != AnsiOf(attr & 0x0F) || cell.bg != AnsiOf(attr >> 4))
      return ::testing::AssertionFailure()
             << "row " << row << " col " << c << ": fg " << cell.fg << " bg " << cell.bg
             << ", wanted attribute " << std::hex << attr;
  }
  return ::testing::AssertionSuccess();
}

std::string DemoPath() {
  const char* bin = std::getenv("UI_DEMO_BIN");
  return bin ? bin : "";
}

class DemoPane : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed (package tmux): terminal tests skipped";
    ASSERT_FALSE(DemoPath().empty()) << "UI_DEMO_BIN is not set";
    // A fresh directory per start: a test may tear down and set up again.
    scratch_.emplace("vardmol-demo");
    dir_ = scratch_->path();
    pane_.emplace(dir_, 100, 30);
  }
  void TearDown() override {
    pane_.reset();
    scratch_.reset();
  }
  std::string Path(const std::string& rel) const { return dir_ + "/" + rel; }
  bool Exists(const std::string& rel) const { return std::filesystem::exists(Path(rel)); }
  std::string Read(const std::string& rel) const {
    std::ifstream in(Path(rel), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  // Starts a pane that prints a few lines, leaves the cursor mid-row, waits
  // for the file "go", runs the demo with args and redirect (its pid goes to
  // "pid"), then writes its exit code to "rc".
  void Start(const std::string& args, const std::string& redirect = "") {
    ASSERT_TRUE(pane_->Start(Quote(DemoPath()) + " " + args + " " + redirect)) << PaneText();
    before_ = PaneWithColours();
    cursor_ = CursorPos();
    pane_->Go();
  }
  std::string PaneText() const { return pane_->Text(); }
  std::string PaneWithColours() const { return pane_->WithColours(); }
  std::string CursorPos() const { return pane_->Cursor(); }
  void Keys(const std::string& keys) const { pane_->Keys(keys); }
  // The demo's screen once it waits for its key and tmux has read all of it.
  Grid WaitingScreen() const {
    std::string last;
    bool settled = WaitFor([&] {
      std::string now = PaneWithColours();
      bool same = now == last;
      last = now;
      return same && now.find("Press a key to end.") != std::string::npos;
    });
    EXPECT_TRUE(settled) << PaneText();
    return ParseCapture(last);
  }
  int WaitForExit() const { return pane_->ExitCode(); }
  // tmux reads the program's last output on its own time: allow it a moment.
  void ExpectPaneBack() const {
    pane_->WaitForPane(before_, cursor_, 5s);
    EXPECT_EQ(PaneWithColours(), before_);
    EXPECT_EQ(CursorPos(), cursor_);
  }

  std::optional<test::ScratchDir> scratch_;
  std::string dir_;
  std::optional<ProgramPane> pane_;
  std::string before_;
  std::string cursor_;
};

// Both windows are framed in box-drawing characters in their schemes' frame
// colours, and of the scrolled lines the last ones fill the text area in
// order, in the plain text colour.
TEST_F(DemoPane, FramesAndScrolledLinesShowInBoxCharactersAndSchemeColours) {
  Start("300");
  Grid g = WaitingScreen();
  ASSERT_GE(g.size(), 25u) << PaneText();

  struct Frame {
    std::size_t top, bottom;
    int attr;
  };
  // Header window: scheme 7 (frame 0x31); processing window: scheme 2 (0x17).
  for (const Frame& f : {Frame{0, 3, 0x31}, Frame{4, 24, 0x17}}) {
    SCOPED_TRACE("frame rows " + std::to_string(f.top) + " to " + std::to_string(f.bottom));
    EXPECT_EQ(TextAt(g, f.top, 0, 80), U"\u2552" + std::u32string(78, U'\u2550') + U"\u2555");
    EXPECT_EQ(TextAt(g, f.bottom, 0, 80), U"\u2558" + std::u32string(78, U'\u2550') + U"\u255B");
    for (std::size_t r = f.top + 1; r < f.bottom; ++r) {
      EXPECT_EQ(TextAt(g, r, 0, 1), U"\u2502") << "row " << r;
      EXPECT_EQ(TextAt(g, r, 79, 1), U"\u2502") << "row " << r;
      EXPECT_TRUE(RunHasAttr(g, r, 0, 1, f.attr));
      EXPECT_TRUE(RunHasAttr(g, r, 79, 1, f.attr));
    }
    EXPECT_TRUE(RunHasAttr(g, f.top, 0, 80, f.attr));
    EXPECT_TRUE(RunHasAttr(g, f.bottom, 0, 80, f.attr));
  }
  // Nothing drawn beyond the 80 x 25 screen.
  EXPECT_EQ(TextAt(g, 10, 80, 20), std::u32string(20, U' '));

  // 19 text rows: lines 283 to 300, then the prompt on the last row.
  for (int i = 0; i < 18; ++i) {
    char want[32];
    std::snprintf(want, sizeof want, "Line %05d of 00300", 283 + i);
    EXPECT_EQ(TextAt(g, 5 + i, 1, 21), U32(want) + U"  ") << "row " << 5 + i;
    EXPECT_TRUE(RunHasAttr(g, 5 + i, 1, 19, 0x1F));
  }
  EXPECT_EQ(TextAt(g, 23, 1, 19), U"Press a key to end.");

  Keys("x");
  EXPECT_EQ(WaitForExit(), 0);
}

// Each kind of markup: a centred title, hot text, the frame colour, the
// title colour, a right-aligned run and CP437 box characters.
TEST_F(DemoPane, MarkupShowsAlignedAndInItsColours) {
  Start("0");
  Grid g = WaitingScreen();
  ASSERT_GE(g.size(), 25u) << PaneText();

  // The title, 20 characters, centred in the 78 columns: from text column 30.
  EXPECT_EQ(TextAt(g, 5, 30, 20), U"VARDMOL toolkit demo");
  EXPECT_EQ(TextAt(g, 5, 1, 29), std::u32string(29, U' '));
  EXPECT_TRUE(RunHasAttr(g, 5, 30, 20, 0x1B));

  EXPECT_EQ(TextAt(g, 6, 1, 52), U"Plain text, hot text, frame colour and title colour.");
  EXPECT_TRUE(RunHasAttr(g, 6, 1, 12, 0x1F));   // "Plain text, "
  EXPECT_TRUE(RunHasAttr(g, 6, 13, 8, 0x1E));   // "hot text"
  EXPECT_TRUE(RunHasAttr(g, 6, 23, 12, 0x17));  // "frame colour"
  EXPECT_TRUE(RunHasAttr(g, 6, 40, 12, 0x1B));  // "title colour"

  // Right-aligned to the frame; what follows starts the next row.
  EXPECT_EQ(TextAt(g, 7, 66, 14), U"right-aligned\u2502");
  EXPECT_EQ(TextAt(g, 8, 1, 28), U"\u2558\u2550 Changed: out/00c80011.HLO");
  EXPECT_EQ(TextAt(g, 9, 1, 19), U"Press a key to end.");

  Keys("Enter");
  EXPECT_EQ(WaitForExit(), 0);
}

// However the demo ends, the pane shows exactly what it showed before and
// the cursor is back where it was.
TEST_F(DemoPane, EveryEndGivesThePaneAndCursorBack) {
  struct Case {
    const char* name;
    const char* keys;  // tmux send-keys arguments, or null
    int signal;        // sent to the demo when not 0
    int exitCode;
  };
  const Case cases[] = {
      {"a letter", "q", 0, 0},
      {"Esc", "Escape", 0, 0},
      {"SIGTERM", nullptr, 15, 128 + 15},
      {"SIGHUP", nullptr, 1, 128 + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    Start("300");
    WaitingScreen();
    if (c.keys) Keys(c.keys);
    if (c.signal) {
      ASSERT_TRUE(WaitFor([&] { return Exists("pid"); }));
      std::system(("kill -" + std::to_string(c.signal) + " " + Read("pid")).c_str());
    }
    EXPECT_EQ(WaitForExit(), c.exitCode);
    ExpectPaneBack();
  }
}

// With standard output redirected to a file the same run writes its console
// lines there as plain UTF-8 text, without markup or escape sequences, ends
// at once (there are no keys) and leaves the pane alone.
TEST_F(DemoPane, RedirectedOutputIsPlainUtf8Lines) {
  Start("3", "> run.txt");
  EXPECT_EQ(WaitForExit(), 0);
  std::string out = Read("run.txt");
  EXPECT_EQ(out,
            "VARDMOL toolkit demo\n"
            "Plain text, hot text, frame colour and title colour.\n"
            "right-aligned\u2558\u2550 Changed: out/00c80011.HLO\n"
            "Line 00001 of 00003\n"
            "Line 00002 of 00003\n"
            "Line 00003 of 00003\n"
            "Press a key to end.");
  EXPECT_EQ(out.find('\x1b'), std::string::npos);
  ExpectPaneBack();
}

}  // namespace
}  // namespace vardmol::e2e
