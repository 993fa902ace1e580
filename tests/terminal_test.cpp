// The real program under a real terminal: tmux runs it in a pane, and the
// pane's content (with colours) and cursor are read back through tmux.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/sandbox.h"
#include "tests/support/tmux_pane.h"

namespace vardmol::e2e {
namespace {

using namespace std::chrono_literals;

class TmuxPane : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed (package tmux): terminal tests skipped";
    pane_.emplace(sb.dir(), 100, 30);
  }

  // Starts a pane that prints a few lines, leaves the cursor mid-row, waits
  // for the file "go", runs command and then writes its exit code to "rc".
  void Start(const std::string& command) { ASSERT_TRUE(pane_->Start(command)) << PaneText(); }
  std::string PaneText() const { return pane_->Text(); }
  std::string PaneWithColours() const { return pane_->WithColours(); }
  std::string CursorPos() const { return pane_->Cursor(); }
  void Keys(const std::string& keys) const { pane_->Keys(keys); }
  // tmux reads the program's last output on its own time: allow it a moment.
  void ExpectPaneBack(const std::string& before, const std::string& cursor) const {
    pane_->WaitForPane(before, cursor, 5s);
    EXPECT_EQ(PaneWithColours(), before);
    EXPECT_EQ(CursorPos(), cursor);
  }
  int WaitForExit() const { return pane_->ExitCode(); }

  Sandbox sb;
  std::optional<ProgramPane> pane_;
};

// A toss run on the terminal, with a processor in between, gives the pane
// back as it was, the cursor where it was, and adds one line there: the
// run's counts and its log, as the log window went with the screen.
TEST_F(TmuxPane, TossRunGivesThePaneBackWithItsCountsOnOneLine) {
  sb.WriteSettings({"2:200/1", sb.Path("out"), sb.Path("toss.log"), ".HID", "true"});
  sb.Write("VARDMOL.CFG", "GROUP *\n2:200/17 .HLO\n2:200/17 .FLO\nEND\n");
  sb.Write("out/00c80011.HID", "a");
  Start("./vardmol");
  std::string before = PaneWithColours();

  sb.Write("go", "");
  EXPECT_EQ(WaitForExit(), 0);
  ASSERT_TRUE(pane_->WaitForText("refused; log:")) << PaneText();
  const std::string after = pane_->Settled();
  // The rows above as they were, colours and all, up to the cursor.
  const std::string kept = before.substr(0, before.find("prompt>") + 7);
  EXPECT_EQ(after.substr(0, kept.size()), kept);
  std::string text = PaneText();
  std::erase(text, '\n');
  const std::string line =
      "prompt> vardmol: 1 shown, 1 hidden, 0 joined, 0 busy, 1 refused; log: " +
      sb.Path("toss.log");
  const std::size_t at = text.find(line);
  ASSERT_NE(at, std::string::npos) << PaneText();
  EXPECT_EQ(text.find_first_not_of(' ', at + line.size()), std::string::npos) << PaneText();
  EXPECT_TRUE(CursorPos().starts_with("0,")) << CursorPos();
  EXPECT_TRUE(sb.Exists("out/00c80011.hid"));
  EXPECT_NE(sb.Read("toss.log").find("Changed: " + sb.Path("out/00c80011.hid")), std::string::npos);
}

// Settings the form could not have written, on a terminal: a box names the
// file and the setting, Enter closes it, the run ends with 1 and nothing is
// renamed or run.
TEST_F(TmuxPane, DamagedSettingsAreRefusedInABox) {
  std::string ini =
      SettingsBytes({"2:200/1", sb.Path("out"), sb.Path("toss.log"), ".HID", "touch ran"});
  ini[274] = '\xC8';  // Flow Ext's length byte
  sb.Write("VARDMOL.INI", ini);
  sb.Write("VARDMOL.CFG", "GROUP *\n2:200/17 .HLO\nEND\n");
  sb.Write("out/00c80011.HID", "a");
  Start("./vardmol");
  std::string before = PaneWithColours();
  std::string cursor = CursorPos();
  sb.Write("go", "");
  ASSERT_TRUE(pane_->WaitForText("Flow Ext: length byte 200 is more than the field's 4 characters"))
      << PaneText();
  EXPECT_NE(PaneText().find(sb.Path("VARDMOL.INI")), std::string::npos) << PaneText();
  Keys("Enter");
  EXPECT_EQ(WaitForExit(), 1);
  ExpectPaneBack(before, cursor);
  EXPECT_TRUE(sb.Exists("out/00c80011.HID"));
  EXPECT_FALSE(sb.Exists("ran"));
  EXPECT_FALSE(sb.Exists("toss.log"));
}

// The setup run waits for keys, so its screen can be read: the header window
// is framed in box-drawing characters in the colours of its scheme. F10
// saves and ends, and the pane is as before.
TEST_F(TmuxPane, FramesAreDrawnInBoxCharactersAndColoursAndTheScreenComesBack) {
  sb.WriteSettings({"2:200/1", sb.Path("out"), sb.Path("toss.log"), ".HID", "true"});
  sb.MakeDir("out");  // the form saves only an outbound that exists
  Start("./vardmol /SETUP");
  std::string before = PaneWithColours();
  std::string cursor = CursorPos();

  sb.Write("go", "");
  // The first screen is there once the frame's last corner and both ends of
  // the first row are.
  Grid g;
  ASSERT_TRUE(WaitFor([&] {
    g = ParseCapture(PaneWithColours());
    if (g.size() < 4 || g[1].size() < 80 || g[3].size() < 80 || g[3][79].ch != U'\u255B')
      return false;
    std::u32string row(g[1].size(), U' ');
    for (std::size_t c = 0; c < g[1].size(); ++c) row[c] = g[1][c].ch;
    return row.find(U"VARDMOL v0.90b") != std::u32string::npos &&
           row.find(U"Fidonet") != std::u32string::npos;
  })) << PaneText();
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
  EXPECT_NE(out.find("\u2558\u2550 Changed: " + sb.Path("out/00c80011.hlo") + "\n"),
            std::string::npos)
      << out;
  EXPECT_TRUE(out.ends_with("Done.\n")) << out;
  ExpectPaneBack(before, cursor);
}

}  // namespace
}  // namespace vardmol::e2e
