/*
 * Checks boxes, buttons and the selection bar on a simulated screen, down to single characters and
 * attributes. Keys are queued before a box is opened, since the call returns only once it has its
 * answer. The screen keeps a shot for each key read, which lets a test look at a box after it has
 * closed. Snapshots taken before and after show whether the cells underneath were put back.
 */
#include "tui/dialogs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tui/edit_fixture.h"
#include "tui/toolkit.h"

namespace vardmol {
namespace {

class DialogTest : public EditTest {
 protected:
  void SetUp() override {
    EditTest::SetUp();
    // Over a patterned background, a cell that a closing box fails to put back shows up in the
    // snapshot comparison.
    screen.FillPattern();
  }
};

struct GeometryCase {
  const char* name;
  std::string text;
  const ButtonList* buttons;
  int col, row, width, height;  // 1-based outer corner, outer size
};

const std::string kLongLine(100, 'x');
// Thirty breaks make 31 lines, which would need a height of 37 with buttons and so reach the limit
// of 20.
std::string ManyLines() {
  std::string s;
  for (int i = 0; i < 30; ++i) s += "line\r\n";
  return s;
}

// The wider of text and button row decides: the save question has 20 characters, but its three
// buttons take 33, so the box is 33 + 5 = 38 wide. The markup literal is split because b and c
// would otherwise be read as further digits of the hex escapes before them.
const GeometryCase kGeometry[] = {
    {"abort question", kAbortQuestion, &YesNoButtons, 22, 10, 38, 7},
    {"save question", "\x03Save configuration ?", &YesNoCancelButtons, 22, 10, 38, 7},
    {"help box", "\x03~No help available", &OkButtons, 30, 10, 22, 7},
    {"two lines", "first line\r\nthe second, longer line", &OkButtons, 27, 9, 28, 8},
    {"markup takes no room",
     "\x03~a~\x7F"
     "b\x7F\xED"
     "c\xED\x12",
     &OkButtons, 33, 10, 15, 7},
    {"width limit", kLongLine, &OkButtons, 3, 10, 76, 7},
    {"height limit", ManyLines(), &OkButtons, 33, 3, 15, 20},
};

class BoxGeometryTest : public DialogTest, public ::testing::WithParamInterface<GeometryCase> {};

TEST_P(BoxGeometryTest, SizesAndCentresTheBox) {
  const GeometryCase& c = GetParam();
  auto before = screen.Snapshot();
  screen.PushKeys({kKeyEnter});
  MessageBox(3, Text(), c.text, c.buttons, 0);
  ASSERT_EQ(screen.shots.size(), 1u);
  // Read from the shot, because the box has closed by now and CurrentWindow is null.
  const WindowRec& box = *screen.shots[0].window;
  // The table counts from 1, the window record from 0.
  EXPECT_EQ(box.Left, c.col - 1);
  EXPECT_EQ(box.Top, c.row - 1);
  EXPECT_EQ(box.Width, c.width);
  EXPECT_EQ(box.Height, c.height);
  EXPECT_EQ(box.Frame, 3);
  EXPECT_EQ(CurrentWindow, nullptr);
  EXPECT_EQ(screen.Snapshot(), before) << "the box is closed again";
}

INSTANTIATE_TEST_SUITE_P(Boxes, BoxGeometryTest, ::testing::ValuesIn(kGeometry),
                         [](const auto& info) {
                           std::string name;
                           // GoogleTest does not accept blanks in test names.
                           for (const char* p = info.param.name; *p; ++p) {
                             name += (*p == ' ') ? '_' : *p;
                           }
                           return name;
                         });

// The keys to play, the button selected at the start and the index expected back, -1 for Esc.
struct AnswerCase {
  std::vector<KeyCode> keys;
  std::int16_t preselected;
  std::int16_t answer;
};

class BoxAnswerTest : public DialogTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(BoxAnswerTest, YesNoCancel) {
  const AnswerCase& c = GetParam();
  for (KeyCode k : c.keys) screen.PushKeyCode(k);
  EXPECT_EQ(MessageBox(3, Text(), "\x03Save configuration ?", &YesNoCancelButtons, c.preselected),
            c.answer);
  // No key left over means that the box did not answer early; no empty read means that it did not
  // wait for more keys than the case supplies.
  EXPECT_EQ(screen.KeysLeft(), 0u);
  EXPECT_EQ(screen.EmptyReads(), 0u);
}

// The cases cover Enter, Esc, hotkeys in both letter cases and wrapping at both ends. In the last
// one, keys without a meaning here leave the selection at 1.
INSTANTIATE_TEST_SUITE_P(
    Keys, BoxAnswerTest,
    ::testing::Values(
        AnswerCase{{kKeyEnter}, 0, 0}, AnswerCase{{kKeyEnter}, 2, 2}, AnswerCase{{kKeyEsc}, 0, -1},
        AnswerCase{{C('Y')}, 2, 0}, AnswerCase{{C('y')}, 2, 0}, AnswerCase{{C('N')}, 0, 1},
        AnswerCase{{C('n')}, 0, 1}, AnswerCase{{C('C')}, 0, 2}, AnswerCase{{C('c')}, 0, 2},
        AnswerCase{{kKeyRight, kKeyEnter}, 0, 1}, AnswerCase{{kKeyTab, kKeyTab, kKeyEnter}, 0, 2},
        AnswerCase{{kKeyLeft, kKeyEnter}, 0, 2}, AnswerCase{{kKeyRight, kKeyEnter}, 2, 0},
        AnswerCase{{C('x'), kKeyDown, kKeyNone, kKeyEnter}, 1, 1}),
    [](const auto& info) {
      const AnswerCase& c = info.param;
      // A minus sign is not allowed in a test name, so -1 is spelled out. The index keeps names
      // unique where start and answer are the same.
      return "Case" + std::to_string(info.index) + "_From" + std::to_string(c.preselected) +
             (c.answer < 0 ? std::string("_Cancelled") : "_Answer" + std::to_string(c.answer));
    });

// With two buttons, right from 1 gives 0 and left from 0 gives 1.
TEST_F(DialogTest, TwoButtonsWrapBothWays) {
  screen.PushKeys({kKeyRight, kKeyEnter});
  EXPECT_EQ(MessageBox(3, Text(), kAbortQuestion, &YesNoButtons, 1), 0);
  screen.PushKeys({kKeyLeft, kKeyEnter});
  EXPECT_EQ(MessageBox(3, Text(), kAbortQuestion, &YesNoButtons, 0), 1);
}

TEST_F(DialogTest, AbortQuestionIsDrawnAsTheBoxOfScheme3) {
  screen.PushKeys({kKeyEnter});
  MessageBox(3, Text(), kAbortQuestion, &YesNoButtons, 1);
  const KeyShot& shot = screen.shots[0];
  // Box: Left 21, Top 9, text area 35 x 4.
  EXPECT_EQ(shot.Char(9, 21), 0xD5);
  // The outer width of 38 includes the shadow column, so the right frame edge is at 21 + 36 = 57.
  // Likewise the bottom edge is at 9 + 5 = 14.
  EXPECT_EQ(shot.Char(9, 57), 0xB8);
  EXPECT_EQ(shot.Char(14, 21), 0xD4);
  EXPECT_EQ(shot.Attr(9, 21), 0x71);
  // The question, centred on the first text row.
  std::string question;
  for (int col = 23; col < 23 + 33; ++col) question += static_cast<char>(shot.Char(10, col));
  EXPECT_EQ(question, "Do you want abbort this session ?");
  EXPECT_EQ(shot.Attr(10, 23), 0x70);
  // Buttons on text row 3 from window column (38 - 17) / 2 = 10: Yes at
  // screen column 31, No 11 columns later, No selected.
  std::string yes, no;
  for (int col = 31; col < 38; ++col) yes += static_cast<char>(shot.Char(12, col));
  for (int col = 42; col < 48; ++col) no += static_cast<char>(shot.Char(12, col));
  EXPECT_EQ(yes, "  Yes  ");
  EXPECT_EQ(no, "  No  ");
  // No is preselected, so Yes has the plain colour pair and No the selected one.
  EXPECT_EQ(shot.Attr(12, 31), 0x20);
  EXPECT_EQ(shot.Attr(12, 33), 0x21) << "hot letter of a plain button";
  EXPECT_EQ(shot.Attr(12, 42), 0x2F);
  EXPECT_EQ(shot.Attr(12, 44), 0x2E) << "hot letter of the selected button";
  // Shadows: a lower half block after each caption, upper half blocks one
  // row lower and one column right, black on the box's grey.
  EXPECT_EQ(shot.Char(12, 38), 0xDC);
  EXPECT_EQ(shot.Attr(12, 38), 0x70);
  EXPECT_EQ(shot.Char(13, 31), ' ');
  for (int col = 32; col < 39; ++col) {
    EXPECT_EQ(shot.Char(13, col), 0xDF);
    EXPECT_EQ(shot.Attr(13, col), 0x70);
  }
  EXPECT_EQ(shot.Char(13, 39), ' ');
}

TEST_F(DialogTest, MovingTheSelectionRedrawsTheButtons) {
  screen.PushKeys({kKeyLeft, kKeyEnter});
  MessageBox(3, Text(), kAbortQuestion, &YesNoButtons, 1);
  // Shot 1 is taken at the second key read, after Left has moved the selection from No to Yes and
  // the row was drawn again.
  EXPECT_EQ(screen.shots[1].Attr(12, 31), 0x2F);
  EXPECT_EQ(screen.shots[1].Attr(12, 42), 0x20);
}

TEST_F(DialogTest, TitleIsCentredInTheTopFrameRow) {
  screen.PushKeys({kKeyEnter});
  MessageBox(3, Text("Title"), kAbortQuestion, &YesNoButtons, 1);
  const KeyShot& shot = screen.shots[0];
  // " Title " (7 cells) centred in 35 columns: from window column 15.
  std::string title;
  for (int col = 21 + 15; col < 21 + 22; ++col) title += static_cast<char>(shot.Char(9, col));
  EXPECT_EQ(title, " Title ");
  EXPECT_EQ(shot.Attr(9, 21 + 16), 0x71);
  // The cell just before the title still holds the frame character, so the title covers its own
  // cells only.
  EXPECT_EQ(shot.Char(9, 21 + 14), 0xCD);
}

// Does nothing; its address is what the tests compare HelpProc with after a box.
void SentinelHelp(KeyCode) {}

TEST_F(DialogTest, F1InABoxOpensTheHelpBoxOnTopAndTheWaitGoesOn) {
  HelpProc = SentinelHelp;
  auto before = screen.Snapshot();
  // F1 goes to the question, Enter closes the help box, and n then answers the question with No,
  // index 1.
  screen.PushKeys({kKeyF1, kKeyEnter, C('n')});
  EXPECT_EQ(MessageBox(3, Text(), "\x03Save configuration ?", &YesNoCancelButtons, 0), 1);
  // One shot per key: the question, the help box over it, and the question again.
  ASSERT_EQ(screen.shots.size(), 3u);
  const WindowRec& help = *screen.shots[1].window;
  EXPECT_EQ(help.Left, 29);
  EXPECT_EQ(help.Top, 9);
  EXPECT_EQ(help.Width, 22);
  EXPECT_EQ(help.Height, 7);
  EXPECT_EQ(help.Scheme, 4);
  std::string line;
  for (int col = 31; col < 48; ++col) line += static_cast<char>(screen.shots[1].Char(10, col));
  EXPECT_EQ(line, "No help available");
  EXPECT_EQ(screen.shots[1].Attr(10, 31), 0x3E);
  // Back in the first box, which looks as it did before F1.
  EXPECT_EQ(screen.shots[2].window->Width, 38);
  EXPECT_EQ(screen.shots[2].cells, screen.shots[0].cells);
  EXPECT_EQ(HelpProc, SentinelHelp) << "the help procedure is put back after the box";
  EXPECT_EQ(screen.Snapshot(), before);
}

TEST_F(DialogTest, HelpKeysInsideTheHelpBoxNestAgain) {
  // Each help key opens another box inside the current one, so three boxes are open and three
  // Enters are needed to close them.
  screen.PushKeys({kKeyShiftF1, kKeyAltF1, kKeyEnter, kKeyEnter, kKeyEnter});
  NoHelpBox(kKeyF1);
  EXPECT_EQ(screen.KeysLeft(), 0u);
  EXPECT_EQ(screen.EmptyReads(), 0u);
  EXPECT_EQ(CurrentWindow, nullptr);
}

TEST_F(DialogTest, TimedBoxClosesAndSwallowsTypedKeys) {
  auto before = screen.Snapshot();
  // Queued before the box opens, so they stand for keys typed during the wait.
  screen.PushKeys({C('a'), kKeyF1, kKeyEnter});
  MessageBox(8, Text(), " Runtime error 216 at Addr 00010ABC", nullptr, 500);
  EXPECT_EQ(screen.SleptMs(), 500u);
  EXPECT_EQ(screen.KeysLeft(), 0u);
  EXPECT_EQ(CurrentWindow, nullptr);
  EXPECT_EQ(screen.Snapshot(), before);
  // These reads happen after the box has closed, so a shot with a window would mean that a key had
  // opened a new box.
  for (const KeyShot& shot : screen.shots) {
    EXPECT_FALSE(shot.window.has_value()) << "the swallowed F1 opened a help box";
  }
}

TEST_F(DialogTest, BoxWithoutButtonsAndWaitStaysOpen) {
  HelpProc = SentinelHelp;
  auto before = screen.Snapshot();
  MessageBox(8, Text(), " Runtime error 216 at Addr 00010ABC", nullptr, 0);
  ASSERT_NE(CurrentWindow, nullptr);
  // The text has 35 characters, giving a width of 40 and column (82 - 40) / 2 = 21, or 20 counted
  // from 0.
  EXPECT_EQ(CurrentWindow->Left, 20);
  EXPECT_EQ(CurrentWindow->Top, 10);
  EXPECT_EQ(CurrentWindow->Width, 40);
  EXPECT_EQ(CurrentWindow->Height, 4);
  // The text starts with a blank at column 21, so its first letter is one further right.
  EXPECT_EQ(screen.CharAt(11, 22), 'R');
  EXPECT_EQ(screen.AttrAt(11, 22), 0x4E);
  EXPECT_EQ(HelpProc, SentinelHelp);
  // Closing a box that was left standing is up to the caller.
  CloseWindow();
  EXPECT_EQ(screen.Snapshot(), before);
}

TEST(Buttons, MeasureCountsUpToTheFirstEmptyReference) {
  ButtonMeasure yesNo = MeasureButtons(YesNoButtons);
  EXPECT_EQ(yesNo.last, 1);
  EXPECT_EQ(yesNo.rowWidth, 21);
  ButtonMeasure three = MeasureButtons(YesNoCancelButtons);
  EXPECT_EQ(three.last, 2);
  EXPECT_EQ(three.rowWidth, 33);
  // The entry after the gap is not reached, so one button counts and last is 0.
  ButtonList gap = {&OkButton, nullptr, &CancelButton};
  EXPECT_EQ(MeasureButtons(gap).last, 0);
  ButtonList full = {&OkButton, &OkButton, &OkButton, &OkButton, &OkButton, &OkButton};
  EXPECT_EQ(MeasureButtons(full).last, 4) << "a list holds at most five buttons";
}

TEST_F(DialogTest, HighlightBarInvertsUpToTheBlankAndRestoreBarPutsItBack) {
  OpenSetupBox();
  WriteAt(2, 3, Text("Outbound  "));
  auto before = screen.Snapshot();
  // The search stops at the first blank, after the 8 letters of the word.
  EXPECT_EQ(HighlightBar(2, 3, -1), 8);
  // White on blue becomes blue on light grey; the blank after stays.
  for (int col = 11; col < 19; ++col) EXPECT_EQ(screen.AttrAt(13, col), 0x71);
  EXPECT_EQ(screen.AttrAt(13, 19), 0x1F);
  RestoreBar();
  EXPECT_EQ(screen.Snapshot(), before);

  // Length 0 takes the whole text width, 61 cells from screen column 10 to 70.
  EXPECT_EQ(HighlightBar(1, 1, 0), 61);
  // Works out to 0x08 | 0x71 = 0x79.
  EXPECT_EQ(screen.AttrAt(11, 10), (~0x17 & 0x0F) | 0x71);
  EXPECT_EQ(screen.AttrAt(11, 70), (~0x17 & 0x0F) | 0x71);
  EXPECT_EQ(screen.CharAt(11, 71), 0xB3) << "the frame stays";
  RestoreBar();
  EXPECT_EQ(screen.Snapshot(), before);
}

TEST_F(DialogTest, RestoreBarBeforeAnyBarWritesNothing) {
  OpenSetupBox();
  auto before = screen.Snapshot();
  // A newly opened window has no saved bar, so the call must return without writing.
  RestoreBar();
  EXPECT_EQ(screen.Snapshot(), before);
}

}  // namespace
}  // namespace vardmol
