/*
 * Opens windows on an in-memory screen and compares the character and colour cells, the window
 * cursor and the list pointers with expected values written out in the tests. Windows are opened
 * with 1-based areas, while the screen is read with 0-based rows and columns, so an area at {10,
 * 5} starts at row 4, column 9. The window functions share CurrentWindow and WindowList and draw
 * on the active console, so the order of opening, selecting and closing decides which window a
 * call acts on. The later tests also redirect the process's standard output to check what a
 * headless console writes there.
 */
#include "tui/windows.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "services/standard_output.h"
#include "tui/screen_fixture.h"

namespace vardmol {
namespace {

class WindowTest : public ScreenTest {
 protected:
  // The text area rows of a framed window, as characters.
  std::vector<std::string> AreaRows(const WindowRec& w) {
    std::vector<std::string> rows;
    // r counts from 1 because the frame takes row Top and column Left. Without a frame the text
    // starts at Top and Left themselves, so this would read one cell too far down and right.
    for (int r = 1; r <= w.InnerHeight; ++r) {
      rows.push_back(screen.TextAt(w.Top + r, w.Left + 1, w.InnerWidth));
    }
    return rows;
  }
};

// The area is 20 x 6 outside. A frame takes one cell on each side, which leaves 18 x 4 for text on
// screen rows 5 to 8.
TEST_F(WindowTest, FramedWindowDrawsFrameAndInside) {
  screen.FillPattern();
  EXPECT_EQ(OpenWindow({10, 5, 20, 6}, kFrame, 2), 1);
  const WindowRec& w = *CurrentWindow;
  EXPECT_EQ(w.Left, 9);
  EXPECT_EQ(w.Top, 4);
  EXPECT_EQ(w.InnerWidth, 18);
  EXPECT_EQ(w.InnerHeight, 4);
  // The frame bytes are code page 437 line drawing: double lines across, single lines down.
  const std::string top = "\xD5" + std::string(18, '\xCD') + "\xB8";
  const std::string middle = "\xB3" + std::string(18, ' ') + "\xB3";
  const std::string bottom = "\xD4" + std::string(18, '\xCD') + "\xBE";
  EXPECT_EQ(screen.TextAt(4, 9, 20), top);
  for (int row = 5; row <= 8; ++row) EXPECT_EQ(screen.TextAt(row, 9, 20), middle);
  EXPECT_EQ(screen.TextAt(9, 9, 20), bottom);
  // Frame and empty inside share 0x17, entry 2 of scheme 2. Plain text written later uses entry 0,
  // which is 0x1F.
  for (int row = 4; row <= 9; ++row) {
    for (int col = 9; col < 29; ++col)
      ASSERT_EQ(screen.AttrAt(row, col), 0x17) << row << "," << col;
  }
  // Nothing around the window changed.
  StrictScreen reference;
  // The same pattern on a second screen supplies the expected cells for the rows just above and
  // below the window and the columns just beside it.
  reference.FillPattern();
  for (int col = 0; col < 80; ++col) {
    EXPECT_EQ(screen.CharAt(3, col), reference.CharAt(3, col));
    EXPECT_EQ(screen.CharAt(10, col), reference.CharAt(10, col));
  }
  EXPECT_EQ(screen.CharAt(5, 8), reference.CharAt(5, 8));
  EXPECT_EQ(screen.CharAt(5, 29), reference.CharAt(5, 29));
}

// A shadow costs one more column and row than a plain frame: 10 - 3 = 7 and 5 - 3 = 2 text cells.
// It lies inside the outer size, so shadowCol 19 is also Left + Width - 1.
TEST_F(WindowTest, ShadowIsOffsetAndThinsTheDesktopPattern) {
  screen.Fill(0xB2, 0x78);
  // This cell is at row 6, column 18, which is in the shadow row. It shows that the shadow
  // recolours an ordinary character but keeps it, whereas the desktop's 0xB2 becomes the thinner
  // 0xB0.
  screen.WriteNCell('X', 0x1F, 1, 6, 18);       // under the right shadow column
  OpenWindow({11, 3, 10, 5}, kFrameShadow, 3);  // Left 10, Top 2, inner 7 x 2
  const WindowRec& w = *CurrentWindow;
  EXPECT_EQ(w.InnerWidth, 7);
  EXPECT_EQ(w.InnerHeight, 2);
  const int shadowCol = 10 + 7 + 2, shadowRow = 2 + 5 - 1;
  // The top row has no shadow cell.
  EXPECT_EQ(screen.CharAt(2, shadowCol), 0xB2);
  EXPECT_EQ(screen.AttrAt(2, shadowCol), 0x78);
  for (int row = 3; row <= 5; ++row) {
    EXPECT_EQ(screen.CharAt(row, shadowCol), 0xB0) << row;
    EXPECT_EQ(screen.AttrAt(row, shadowCol), 0x08) << row;
  }
  // The shadow row starts one column right and ends at the window's last column.
  EXPECT_EQ(screen.AttrAt(shadowRow, 10), 0x78);
  for (int col = 11; col <= shadowCol; ++col) {
    EXPECT_EQ(screen.CharAt(shadowRow, col), col == 18 ? 'X' : 0xB0) << col;
    EXPECT_EQ(screen.AttrAt(shadowRow, col), 0x08) << col;
  }
  EXPECT_EQ(screen.AttrAt(shadowRow, shadowCol + 1), 0x78);
  EXPECT_EQ(screen.CharAt(shadowRow, shadowCol + 1), 0xB2);
}

TEST_F(WindowTest, WindowWithoutFrameIsFilledAndTextStartsAtItsCorner) {
  OpenWindow({3, 2, 6, 2}, kFrameNone, 0);
  for (int row = 1; row <= 2; ++row) {
    EXPECT_EQ(screen.TextAt(row, 2, 6), std::string(6, '\xB2'));
    EXPECT_EQ(screen.AttrAt(row, 2), 0x78);
  }
  // Without a frame the first character lands on the outer corner, row 1, column 2, and the third
  // cell still shows the scheme's fill character.
  WriteText("ab");
  EXPECT_EQ(screen.TextAt(1, 2, 3), "ab\xB2");
  EXPECT_EQ(screen.AttrAt(1, 2), 0x78);
}

TEST_F(WindowTest, ClosingPutsBackTheCellsUnderEveryKindOfWindow) {
  const struct {
    const char* name;
    WinArea area;
    std::uint8_t frame;
    bool drawn;
  } cases[] = {
      {"plain", {5, 5, 10, 4}, kFrameNone, true},
      {"framed", {1, 1, 80, 25}, kFrame, true},
      {"shadowed", {30, 10, 20, 8}, kFrameShadow, true},
      {"frame too narrow", {5, 5, 2, 6}, kFrame, false},
      {"frame too low", {5, 5, 10, 2}, kFrame, false},
      {"shadow too small", {5, 5, 3, 8}, kFrameShadow, false},
      {"past the right edge", {75, 3, 10, 4}, kFrameShadow, true},
      {"past the bottom", {70, 23, 10, 6}, kFrameShadow, true},
      {"left of the screen", {0, 1, 6, 4}, kFrame, true},
  };
  // drawn is false where the frame leaves no text area: 2 - 2 = 0 columns or rows with a frame, 3
  // - 3 = 0 columns with a shadow. Opening then leaves the screen as it was, yet the window still
  // joins the list and needs its CloseWindow.
  for (const auto& c : cases) {
    screen.FillPattern();
    const auto start = screen.Snapshot();
    OpenWindow(c.area, c.frame, 2);
    EXPECT_EQ(screen.Snapshot() != start, c.drawn) << c.name;
    // Text goes in before closing, so the restore has to cover written cells as well as the ones
    // drawn on opening.
    WriteText("some text to write\r\ninto the window");
    CloseWindow();
    EXPECT_EQ(screen.Snapshot(), start) << c.name;
    EXPECT_EQ(WindowList, nullptr) << c.name;
    EXPECT_EQ(CurrentWindow, nullptr) << c.name;
  }
}

TEST_F(WindowTest, RowPastTheRightEdgeContinuesOnTheNextRow) {
  screen.Fill('.', 0x07);
  // Left is 77, so the four cells are columns 77 to 80. Column 80 does not exist and its cell is
  // the first of row 1; the dot after it is untouched.
  OpenWindow({78, 1, 4, 1}, kFrameNone, 1);
  EXPECT_EQ(screen.TextAt(0, 77, 3), "   ");
  EXPECT_EQ(screen.TextAt(1, 0, 2), " .");
}

TEST_F(WindowTest, CloseAllWindowsGivesBackTheStartScreen) {
  screen.FillPattern();
  screen.SetCursor(12, 40);
  const auto start = screen.Snapshot();
  // SaveScreen has to come after the pattern and the cursor are set and before the first window
  // opens, because this is the state CloseAllWindows ends on.
  SaveScreen();
  OpenWindow({1, 1, 80, 3}, kFrame, 7);
  OpenWindow({1, 4, 80, 22}, kFrame, 2);
  OpenWindow({20, 8, 40, 8}, kFrameShadow, 3);
  WriteText("question");
  // The cursor is moved away from (12, 40) so that the checks below pass only if the saved
  // position is put back.
  MoveScreenCursor(0, 0);
  CloseAllWindows();
  EXPECT_EQ(screen.Snapshot(), start);
  int row, col;
  screen.GetCursor(row, col);
  EXPECT_EQ(row, 12);
  EXPECT_EQ(col, 40);
  EXPECT_EQ(WindowList, nullptr);
  EXPECT_EQ(CurrentWindow, nullptr);
}

TEST_F(WindowTest, WindowListNumbersSelectionAndClosing) {
  CloseWindow();  // nothing open: nothing happens
  EXPECT_EQ(OpenWindow({1, 1, 10, 5}, kFrame, 2), 1);
  WindowRec* first = CurrentWindow;
  EXPECT_EQ(OpenWindow({1, 6, 10, 5}, kFrame, 2), 2);
  WindowRec* second = CurrentWindow;
  SelectWindow(1);
  // The third window opens while the first is current. It still goes to the end of the list, so
  // Prev is the second window, but ReturnTo is the first.
  EXPECT_EQ(OpenWindow({1, 11, 10, 5}, kFrame, 2), 3);
  WindowRec* third = CurrentWindow;
  EXPECT_EQ(third->ReturnTo, first);
  EXPECT_EQ(third->Prev, second);
  EXPECT_EQ(second->Next, third);

  const struct {
    std::uint16_t n;
    WindowRec* expected;
  } selections[] = {{0, first}, {1, first}, {2, second}, {3, third}, {9, third}};
  // Numbers outside the list are clamped: 0 gives the first window and 9 the last. The loop ends
  // with the third window current, which the next CloseWindow relies on.
  for (const auto& s : selections) {
    SelectWindow(s.n);
    EXPECT_EQ(CurrentWindow, s.expected) << s.n;
  }
  // Closing the last window makes the one current when it opened current again.
  CloseWindow();
  EXPECT_EQ(CurrentWindow, first);
  EXPECT_EQ(second->Next, nullptr);
  // The second window is now the last one opened, but the first is current. It has to be selected
  // before closing, since CloseWindow acts on the current window.
  SelectWindow(2);
  CloseWindow();
  CloseWindow();
  EXPECT_EQ(WindowList, nullptr);
  EXPECT_EQ(CurrentWindow, nullptr);
}

TEST_F(WindowTest, HidingAllAndShowingAllPutsBackTheSameCells) {
  screen.FillPattern();
  const auto start = screen.Snapshot();
  OpenWindow({1, 1, 80, 3}, kFrame, 7);
  WriteText("\x03header");
  OpenWindow({5, 4, 60, 18}, kFrameShadow, 2);
  WriteText("processing line\r\n");
  const auto shown = screen.Snapshot();
  WindowRec* top = CurrentWindow;

  // Hiding goes from the top of the stack down: the window before the hidden one becomes current,
  // and none is current after the first window is hidden.
  HideWindow();
  EXPECT_EQ(top->Hidden, 1);
  HideWindow();
  EXPECT_EQ(CurrentWindow, nullptr);
  EXPECT_EQ(screen.Snapshot(), start);
  HideWindow();  // nothing current: nothing happens

  // With no window current, showing starts at the first window of the list and moves up one window
  // per call.
  ShowWindow();
  EXPECT_EQ(CurrentWindow, WindowList);
  ShowWindow();
  EXPECT_EQ(CurrentWindow, top);
  EXPECT_EQ(top->Hidden, 0);
  EXPECT_EQ(screen.Snapshot(), shown);

  // Showing while the topmost window is current redraws it from its image.
  WriteText("more");
  // The image dates from the hiding, so "more" is lost and the screen matches the snapshot taken
  // before it was written.
  ShowWindow();
  EXPECT_EQ(CurrentWindow, top);
  EXPECT_EQ(screen.Snapshot(), shown);
}

TEST_F(WindowTest, GotoXYAndPlaceCursor) {
  OpenWindow({11, 6, 20, 8}, kFrame, 2);
  // The cursor goes from (4, 3) to (4, 5) to (7, 5), as a negative argument leaves its coordinate
  // alone.
  GotoXY(4, 3);
  GotoXY(-1, 5);
  GotoXY(7, -1);
  EXPECT_EQ(CurrentWindow->CurCol, 7);
  EXPECT_EQ(CurrentWindow->CurRow, 5);
  PlaceCursor();
  int row, col;
  screen.GetCursor(row, col);
  // Top is 5 and Left is 10. Adding the 1-based window cursor skips the frame cell without a
  // further correction.
  EXPECT_EQ(row, 5 + 5);
  EXPECT_EQ(col, 10 + 7);
}

// A framed window with a text area of 10 x 3 at screen row 1, column 1.
struct TextCase {
  const char* name;
  std::vector<std::string> writes;  // one WriteText call each
  std::vector<std::string> rows;    // the text area afterwards
  // Both are 1-based. col may be 11, one past the text area, when a run has filled the row and the
  // wrap is still to come.
  int col, row;                     // the window cursor afterwards
};

// The wrap waits for the next character, even a control character. In "abcdefghij\r\nx" the cursor
// rests at column 11, CR first wraps to row 2, and LF then moves to row 3. A CR that itself ends a
// right aligned run in the same call returns to column 1 of the same row, while one sent in a new
// call wraps first.
TEST_F(WindowTest, TextWriterLayout) {
  const std::string blank(10, ' ');
  // Alignment applies to the next run, within the rest of the row. "abcd" centred in 10 columns
  // gets (10 - 4) / 2 = 3 blanks before it. After "ab", 8 columns remain, so "cd" gets (8 - 2) / 2
  // = 3 blanks and starts at column 6.
  const TextCase cases[] = {
      {"plain", {"abc"}, {"abc       ", blank, blank}, 4, 1},
      {"wraps at the right edge", {"abcdefghijkl"}, {"abcdefghij", "kl        ", blank}, 3, 2},
      {"full row then CR LF leaves an empty row",
       {"abcdefghij\r\nx"},
       {"abcdefghij", blank, "x         "},
       2,
       3},
      {"LF keeps the column", {"ab\ncd"}, {"ab        ", "  cd      ", blank}, 5, 2},
      {"CR goes to column 1", {"abc\rX"}, {"Xbc       ", blank, blank}, 2, 1},
      {"right aligned",
       {"\x12"
        "ab"},
       {"        ab", blank, blank},
       11,
       1},
      {"after a right aligned run the next character wraps",
       {"\x12"
        "ab",
        "\r"},
       {"        ab", blank, blank},
       1,
       2},
      {"two-line banner",
       {"\x12"
        "top"
        "\x12"
        "next"},
       {"       top", "      next", blank},
       11,
       2},
      {"centred",
       {"\x03"
        "abcd"},
       {"   abcd   ", blank, blank},
       8,
       1},
      {"centred in the rest of the row",
       {"ab\x03"
        "cd"},
       {"ab   cd   ", blank, blank},
       8,
       1},
      {"left alignment cancels a pending one",
       {"\x12\x0C"
        "ab"},
       {"ab        ", blank, blank},
       3,
       1},
      {"alignment resets after a run",
       {"\x12"
        "ab\rcd"},
       {"cd      ab", blank, blank},
       3,
       1},
      {"alignment does not carry into the next call",
       {"\x12", "ab"},
       {"ab        ", blank, blank},
       3,
       1},
      {"LF on the last row scrolls and keeps the column",
       {"r1\r\nr2\r\nr3", "\nX"},
       {"r2        ", "r3        ", "  X       "},
       4,
       3},
      {"wrap on the last row scrolls",
       {"0123456789abcdefghijABCDEFGHIJxy"},
       {"abcdefghij", "ABCDEFGHIJ", "xy        "},
       3,
       3},
      {"markup takes no cell",
       {"a~b~c\x7F"
        "d\xED"
        "e"},
       {"abcde     ", blank, blank},
       6,
       1},
      {"other control characters are cells", {"a\tb"}, {"a\tb       ", blank, blank}, 4, 1},
  };
  for (const TextCase& c : cases) {
    OpenWindow({1, 1, 12, 5}, kFrame, 2);
    // The split into calls matters: a pending alignment ends with its call, so "\x12" followed by
    // a separate "ab" is written at the left.
    for (const std::string& text : c.writes) WriteText(text);
    EXPECT_EQ(AreaRows(*CurrentWindow), c.rows) << c.name;
    EXPECT_EQ(CurrentWindow->CurCol, c.col) << c.name;
    EXPECT_EQ(CurrentWindow->CurRow, c.row) << c.name;
    CloseWindow();
  }
}

// The markup bits form the index into Attr: '~' adds 1, 0x7F adds 2 and 0xED adds 4. With '~' and
// 0x7F on, the index is 3 and the colour 0x71; with all three it is 7 and 0x14. Toggles inside a
// run keep the state, but an alignment mark that ends a written run resets it.
TEST_F(WindowTest, TextWriterColours) {
  // Scheme 2: Attr = 1F 1E 17 71 1B 74 1A 14.
  const struct {
    const char* name;
    std::string text;
    std::vector<std::uint8_t> attrs;  // of the cells from column 1 on
  } cases[] = {
      {"hot toggles inside a run", "a~b~c", {0x1F, 0x1E, 0x1F}},
      {"each markup bit",
       "\x7F"
       "a\x7F\xED"
       "b\xED~\x7F"
       "c",
       {0x17, 0x1B, 0x71}},
      {"all three bits",
       "~\x7F\xED"
       "a",
       {0x14}},
      {"markup resets after a run is written",
       "~ab\x0C"
       "cd",
       {0x1E, 0x1E, 0x1F, 0x1F}},
  };
  for (const auto& c : cases) {
    OpenWindow({1, 1, 12, 5}, kFrame, 2);
    WriteText(c.text);
    std::vector<std::uint8_t> attrs;
    for (std::size_t i = 0; i < c.attrs.size(); ++i) {
      attrs.push_back(screen.AttrAt(1, 1 + static_cast<int>(i)));
    }
    EXPECT_EQ(attrs, c.attrs) << c.name;
    CloseWindow();
  }
}

TEST_F(WindowTest, CentredHotRunAndScrolledRowColours) {
  OpenWindow({1, 1, 12, 5}, kFrame, 2);
  // The alignment mark follows '~' before any character has been written, so the hot state
  // survives it.
  WriteText(
      "~\x03"
      "abcd");  // centred and hot: columns 4 to 7
  for (int col = 4; col <= 7; ++col) EXPECT_EQ(screen.AttrAt(1, col), 0x1E) << col;
  // Column 3 lies in the gap before the centred run. The gap is skipped, not written, so it keeps
  // the fill colour.
  EXPECT_EQ(screen.AttrAt(1, 3), 0x17);
  // The cursor is on row 1 of 3: two line feeds reach row 3 and the third one scrolls.
  WriteText("\r\n\r\n\r\n");  // scrolls once
  for (int col = 1; col <= 10; ++col) {
    EXPECT_EQ(screen.CharAt(3, col), ' ');
    EXPECT_EQ(screen.AttrAt(3, col), 0x1F) << "the new row is plain text colour";
  }
  EXPECT_EQ(screen.CharAt(4, 0), 0xD4) << "the frame does not scroll";
  EXPECT_EQ(screen.CharAt(0, 1), 0xCD);
}

TEST_F(WindowTest, OneRowWindowDropsTheExcess) {
  OpenWindow({1, 1, 12, 3}, kFrame, 2);  // text area 10 x 1
  // With a single row there is nowhere to scroll to. The first ten characters stay, the later ones
  // and the line ends are dropped, and the cursor rests at column 11.
  WriteText("abcdefghijklmnop\r\n\r\nzz");
  EXPECT_EQ(screen.TextAt(1, 1, 10), "abcdefghij");
  EXPECT_EQ(screen.CharAt(2, 0), 0xD4);
  EXPECT_EQ(screen.TextAt(2, 1, 10), std::string(10, '\xCD'));
  EXPECT_EQ(CurrentWindow->CurCol, 11);
  EXPECT_EQ(CurrentWindow->CurRow, 1);
}

TEST_F(WindowTest, TextIsClippedAtTheScreenEdge) {
  screen.FillPattern();
  const auto start = screen.Snapshot();
  OpenWindow({60, 22, 30, 6}, kFrame, 2);  // reaches past the bottom right
  // The text area is 28 x 4 and each line has 41 characters, so every call takes two rows and the
  // window scrolls many times while partly off the screen.
  for (int i = 0; i < 30; ++i) WriteText("a line that is long enough to wrap around\r\n");
  EXPECT_EQ(screen.CharAt(21, 59), 0xD5);
  CloseWindow();
  EXPECT_EQ(screen.Snapshot(), start);
}

TEST_F(WindowTest, WriteAtAndWriteStatus) {
  OpenWindow({1, 25, 80, 1}, kFrameNone, 1);  // status line, no frame
  OpenWindow({11, 6, 20, 8}, kFrame, 2);
  WindowRec* work = CurrentWindow;
  WriteAt(3, 2, Text("here"));
  EXPECT_EQ(screen.TextAt(5 + 2, 10 + 3, 4), "here");
  WriteStatus(1, Text("old status text"));
  // The second text is shorter than the first. Comparing 16 cells shows that the 15 characters of
  // the old one are gone, and the call leaves the working window current.
  WriteStatus(1, Text("~F1~ Help"));
  EXPECT_EQ(CurrentWindow, work);
  EXPECT_EQ(screen.TextAt(24, 0, 16), "F1 Help         ");
  EXPECT_EQ(screen.AttrAt(24, 0), 0x74);
  EXPECT_EQ(screen.AttrAt(24, 2), 0x70);
  EXPECT_EQ(screen.AttrAt(24, 79), 0x70);
}

// Captures what is written to standard output while it lives.
class StdoutCapture {
 public:
  // Flushing first keeps earlier output out of the capture. The descriptor itself is redirected,
  // so output that bypasses stdio is caught too; saved_ keeps the real one for Stop.
  StdoutCapture() {
    std::fflush(stdout);
    file_ = std::tmpfile();
    saved_ = dup(STDOUT_FILENO);
    dup2(fileno(file_), STDOUT_FILENO);
  }
  ~StdoutCapture() {
    // Puts standard output back if the test has not called Stop itself. After an earlier call,
    // saved_ is -1 and the descriptor is left alone.
    Stop();
    std::fclose(file_);
  }
  // What the program would write at its end goes out first.
  std::string Stop() {
    // This must run while the descriptor still points at the file, otherwise the gathered text
    // would go to the real standard output.
    FlushStandardOutput();
    if (saved_ >= 0) {
      dup2(saved_, STDOUT_FILENO);
      close(saved_);
      saved_ = -1;
    }
    std::string text;
    // The duplicated descriptor shares its file position with file_, so the position is at the end
    // of the output and has to go back to the start.
    std::rewind(file_);
    for (int ch; (ch = std::fgetc(file_)) != EOF;) text.push_back(static_cast<char>(ch));
    return text;
  }

 private:
  std::FILE* file_ = nullptr;
  int saved_ = -1;
};

// Keeps its cells but reports itself headless, so WindowDevice both draws in the window and writes
// to standard output.
class HeadlessScreen : public StrictScreen {
 public:
  bool Headless() const override { return true; }
};

TEST_F(WindowTest, WindowDeviceWritesToTheCurrentWindowOnly) {
  const auto start = screen.Snapshot();
  WindowDevice("lost\r\n", 6);
  EXPECT_EQ(screen.Snapshot(), start);
  OpenWindow({1, 1, 12, 5}, kFrame, 2);
  WindowDevice("Done.\r\n", 7);
  // The CR LF of the previous call has already moved the window cursor, so a new call carries on
  // at row 2, column 1.
  WindowDevice("x", 1);
  EXPECT_EQ(screen.TextAt(1, 1, 5), "Done.");
  EXPECT_EQ(screen.TextAt(2, 1, 1), "x");
}

TEST_F(WindowTest, HeadlessWindowDeviceAlsoWritesPlainUtf8Lines) {
  HeadlessScreen headless;
  SetActiveConsole(&headless);
  StdoutCapture capture;
  // With no window current the text is dropped from standard output as well, so it is absent from
  // the expected output below.
  WindowDevice("dropped\r\n", 9);
  OpenWindow({1, 1, 40, 10}, kFrame, 2);
  const std::string lines[] = {"Processing ctlfile /etc/ftn/VARDMOL.CFG\r\n",
                               "\xD4\xCD Shown ~hot~ \x03text\r\n",
                               "\x10 \x7F"
                               "alt\x7F\r\n",
                               "Done.\r\n", "partial"};
  for (const std::string& line : lines) WindowDevice(line.data(), line.size());
  // Standard output shares the open file with the capture, so seeking to its end gives the number
  // of bytes written so far.
  EXPECT_EQ(lseek(STDOUT_FILENO, 0, SEEK_END), 0) << "lines are gathered, not written one by one";
  // Code page 437 bytes become Unicode: 0xD4 0xCD turn into U+2558 U+2550 and 0x10 into U+25BA.
  // Markup disappears, and "partial" comes out through the flush in Stop although it has no line
  // end.
  EXPECT_EQ(capture.Stop(),
            "Processing ctlfile /etc/ftn/VARDMOL.CFG\n"
            "\u2558\u2550 Shown hot text\n"
            "\u25BA alt\n"
            "Done.\n"
            "partial");
  // "Done." is the fourth line but sits on row 5: the first line has 39 characters and wraps in
  // the 38 columns of the window. Standard output gets that line unwrapped.
  EXPECT_EQ(headless.TextAt(5, 1, 5), "Done.");
  // The window is closed while the headless screen is still active, because its saved cells belong
  // there. The fixture's screen is made active again before headless goes out of scope.
  CloseWindow();
  SetActiveConsole(&screen);
  EXPECT_EQ(headless.outside, 0);
}

}  // namespace
}  // namespace vardmol
