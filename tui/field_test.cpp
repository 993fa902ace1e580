/*
 * Runs scripted edits in a framed box and checks the returned text, the beeps and the cells on
 * screen. A table of key scripts covers the editing rules, while separate tests look at colours,
 * scrolling, window edges and WriteField. Keys are queued before the edit starts, and the screen
 * stores a shot each time one is read, so shots[i] shows the field just before key i takes effect.
 * The settled field is read from the live screen instead, as it is drawn after the last key.
 */
#include "tui/field.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tui/edit_fixture.h"

namespace vardmol {
namespace {

constexpr KeyCode kKeyEscape = kKeyEsc;
// The field sits at window column 12, row 2 of the setup box: the left
// marker on screen (12, 21), the text from column 22 on.
constexpr int kRow = 12, kMarkerCol = 21, kTextCol = 22;

// Gives each test an open setup box and insert mode on.
class FieldTest : public EditTest {
 protected:
  void SetUp() override {
    EditTest::SetUp();
    // InsertMode is a global that edits switch, so each test sets it instead of relying on the one
    // before.
    InsertMode = true;
    OpenSetupBox();
  }
  void TearDown() override {
    // Keeps a test that ends in overwrite mode from changing the tests that run after it.
    InsertMode = true;
    EditTest::TearDown();
  }
  // Runs one edit at column 12, row 2. The script must end with the key that leaves: the two
  // checks fail when keys are left over or when the editor asks for more than were given.
  std::string Edit(const std::string& start, FieldSpec shape, FieldFlags flags,
                   const std::vector<KeyCode>& keys) {
    for (KeyCode k : keys) screen.PushKeyCode(k);
    Text result = EditAt(12, 2, Text(start), shape, flags);
    EXPECT_EQ(screen.KeysLeft(), 0u) << "the edit ended before the script did";
    EXPECT_EQ(screen.EmptyReads(), 0u) << "the edit went on after the script";
    return result.str();
  }
};

// One scripted edit and its outcome. A plain number as shape, such as 20, is a capacity with
// display width 0, so the field is as wide as its capacity.
struct KeyCase {
  // Also the source of the test's name, so it must differ from the others in letters, digits or
  // length.
  const char* name;
  const char* start;
  FieldSpec shape;
  FieldFlags flags;
  std::vector<KeyCode> keys;
  const char* expected;
  // Counts only tones of 440 Hz for 30 ms, as ShotScreen::Beeps does.
  int beeps;
};

// Each case starts in insert mode with the cursor after the text, since these starting texts fit,
// except the one longer than its capacity. So Left then X on "ABC" goes from 3 to 2 and gives
// "ABXC". The first key is special: a character or Delete clears the text, while Insert or a move
// keeps it, which is why the overwrite cases can press Insert first.
const KeyCase kKeyCases[] = {
    // First-key rules.
    {"enter first keeps the text", "ABC", 20, 0, {kKeyEnter}, "ABC", 0},
    {"character first replaces the text", "ABC", 20, 0, {C('x'), kKeyEnter}, "x", 0},
    {"delete first empties", "ABC", 20, 0, {kKeyDelete, kKeyEnter}, "", 0},
    {"cursor key first keeps the text", "ABC", 20, 0, {kKeyLeft, C('X'), kKeyEnter}, "ABXC", 0},
    {"refused first character leaves it empty",
     "2:200/1",
     20,
     kFieldAddress,
     {C('a'), kKeyEnter},
     "",
     1},
    {"refused first character then Esc leaves at once",
     "2:200/1",
     20,
     kFieldAddress,
     {C('a'), kKeyEscape},
     "2:200/1",
     1},
    {"help key first is only a key", "ABC", 20, 0, {kKeyNone, C('Z'), kKeyEnter}, "ABCZ", 0},
    // Undo.
    {"Esc first leaves", "ABC", 20, 0, {kKeyEscape}, "ABC", 0},
    {"Esc after moves only leaves", "ABC", 20, 0, {kKeyHome, kKeyRight, kKeyEscape}, "ABC", 0},
    {"Esc after a change undoes, second Esc leaves",
     "ABC",
     20,
     0,
     {kKeyBackspace, C('Q'), kKeyEscape, kKeyEscape},
     "ABC",
     0},
    {"editing goes on after the undo, from the end",
     "ABC",
     20,
     0,
     {kKeyBackspace, kKeyEscape, C('Z'), kKeyEnter},
     "ABCZ",
     0},
    // Deletion keys.
    {"backspace", "ABC", 20, 0, {kKeyBackspace, kKeyEnter}, "AB", 0},
    {"backspace at the start does nothing",
     "ABC",
     20,
     0,
     {kKeyHome, kKeyBackspace, kKeyEnter},
     "ABC",
     0},
    {"delete at the cursor", "ABC", 20, 0, {kKeyHome, kKeyDelete, kKeyEnter}, "BC", 0},
    {"delete at the end does nothing", "ABC", 20, 0, {kKeyEnd, kKeyDelete, kKeyEnter}, "ABC", 0},
    {"Ctrl+Y empties", "ABC", 20, 0, {kKeyHome, kKeyCtrlY, C('Q'), kKeyEnter}, "Q", 0},
    {"Ctrl+Delete empties", "ABC", 20, 0, {kKeyLeft, kKeyCtrlDelete, kKeyEnter}, "", 0},
    {"Ctrl+T cuts at the cursor",
     "ABCDEF",
     20,
     0,
     {kKeyHome, kKeyRight, kKeyRight, kKeyCtrlT, kKeyEnter},
     "AB",
     0},
    {"Ctrl+W removes the word and its blanks",
     "one  two",
     20,
     0,
     {kKeyHome, kKeyCtrlW, kKeyEnter},
     "two",
     0},
    {"Ctrl+W on a blank removes only the blanks",
     "one  two",
     20,
     0,
     {kKeyHome, kKeyRight, kKeyRight, kKeyRight, kKeyCtrlW, kKeyEnter},
     "onetwo",
     0},
    {"Ctrl+W in the middle of a word",
     "one two",
     20,
     0,
     {kKeyHome, kKeyRight, kKeyCtrlW, kKeyEnter},
     "otwo",
     0},
    // Word moves.
    {"Ctrl+Left to word starts",
     "one two three",
     20,
     0,
     {kKeyCtrlLeft, kKeyCtrlLeft, C('X'), kKeyEnter},
     "one Xtwo three",
     0},
    {"Ctrl+Left over blanks before a word",
     "one   two",
     20,
     0,
     {kKeyLeft, kKeyLeft, kKeyLeft, kKeyLeft, kKeyCtrlLeft, C('X'), kKeyEnter},
     "Xone   two",
     0},
    {"Ctrl+Right to word starts and the end",
     "one two three",
     20,
     0,
     {kKeyHome, kKeyCtrlRight, kKeyCtrlRight, C('X'), kKeyCtrlRight, C('Y'), kKeyEnter},
     "one two XthreeY",
     0},
    // Insert and overwrite, capacity.
    {"insert mode at capacity beeps", "ABC", 3, 0, {kKeyHome, C('X'), kKeyEnter}, "ABC", 1},
    {"overwrite at capacity replaces",
     "ABC",
     3,
     0,
     {kKeyInsert, kKeyHome, C('X'), kKeyEnter},
     "XBC",
     0},
    {"overwrite at capacity at the end beeps",
     "ABC",
     3,
     0,
     {kKeyInsert, C('X'), kKeyEnter},
     "ABC",
     1},
    {"overwrite replaces, then appends at the end",
     "ABC",
     10,
     0,
     {kKeyInsert, kKeyHome, C('X'), C('Y'), C('Z'), C('W'), kKeyEnter},
     "XYZW",
     0},
    {"typing stops at the capacity",
     "",
     3,
     0,
     {C('a'), C('b'), C('c'), C('d'), kKeyEnter},
     "abc",
     1},
    {"a longer start text stays whole", "ABCDEFGH", 4, 0, {kKeyRight, kKeyEnter}, "ABCDEFGH", 0},
    // Classes and upper-casing.
    {"upper-case flag",
     "",
     20,
     kFieldUpper,
     {C('a'), C('z'), C('1'), C(static_cast<char>(0x84)), kKeyEnter},
     "AZ1\x84",
     0},
    {"address class refuses letters in overwrite mode",
     "2:200",
     20,
     kFieldAddress,
     {kKeyInsert, kKeyHome, C('a'), kKeyEnter},
     "2:200",
     1},
    {"digits class",
     "",
     20,
     kFieldDigits | kFieldPattern,
     {C('1'), C('*'), C(':'), C('.'), C('a'), kKeyEnter},
     "1",
     4},
    {"pattern class",
     "",
     20,
     kFieldPattern | kFieldAddress,
     {C('1'), C('*'), C('?'), C(':'), C('.'), C('/'), C('a'), kKeyEnter},
     "1*?:./",
     1},
    {"address class",
     "",
     20,
     kFieldAddress | kFieldDigitsColon,
     {C('1'), C('*'), C(':'), C('.'), C('/'), kKeyEnter},
     "1:./",
     1},
    {"digits and colon class",
     "",
     20,
     kFieldDigitsColon,
     {C('1'), C(':'), C('.'), C('/'), kKeyEnter},
     "1:",
     2},
    {"other control keys are ignored", "AB", 20, 0, {kKeyTab, C('\x01'), kKeyEnter}, "AB", 0},
    // The separator appended at the end.
    {"separator appended after Esc", "DIR", 20, kFieldDirectory, {kKeyEscape}, "DIR/", 0},
    {"separator not doubled", "DIR/", 20, kFieldDirectory, {kKeyEnter}, "DIR/", 0},
    {"no separator on an empty text", "", 20, kFieldDirectory, {kKeyEnter}, "", 0},
    {"separator may pass the capacity", "ABC", 3, kFieldDirectory, {kKeyEnter}, "ABC/", 0},
};

class FieldKeyTest : public FieldTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(FieldKeyTest, LeavesTheExpectedText) {
  const KeyCase& c = GetParam();
  // The edit has to run before the beeps and the cursor are looked at.
  EXPECT_EQ(Edit(c.start, c.shape, c.flags, c.keys), c.expected);
  EXPECT_EQ(screen.Beeps(), c.beeps);
  EXPECT_TRUE(screen.CursorHidden());
}

// Test names may not hold blanks or punctuation, so these become underscores: "Ctrl+Y empties"
// turns into "Ctrl_Y_empties".
INSTANTIATE_TEST_SUITE_P(Keys, FieldKeyTest, ::testing::ValuesIn(kKeyCases), [](const auto& info) {
  std::string name;
  for (const char* p = info.param.name; *p; ++p) {
    // The cast matters because isalnum is undefined for negative values other than EOF, which a
    // plain char can hold.
    name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  }
  return name;
});

// Three edits in one box: the first switches to overwrite, the second presses no Insert and must
// still overwrite, the third switches back.
TEST_F(FieldTest, InsertModeIsKeptBetweenEdits) {
  Edit("ABC", 20, 0, {kKeyInsert, kKeyEnter});
  EXPECT_FALSE(InsertMode);
  // Overwrite from the first key on, and the cursor shows it.
  EXPECT_EQ(Edit("ABC", 20, 0, {kKeyHome, C('X'), kKeyEnter}), "XBC");
  EXPECT_EQ(screen.shots.back().cursorStart, 1);
  Edit("ABC", 20, 0, {kKeyInsert, kKeyEnter});
  EXPECT_TRUE(InsertMode);
  // Taken after Insert had changed the shape. The first shot of this edit would still show the
  // overwrite cursor.
  EXPECT_EQ(screen.shots.back().cursorStart, 12);
}

// Reads screen columns, not window columns, and always on kRow.
std::string ShotText(const KeyShot& shot, int col, int count) {
  std::string s;
  for (int i = 0; i < count; ++i) s += static_cast<char>(shot.Char(kRow, col + i));
  return s;
}

// Marker cells: the box's background (blue) with a light green foreground.
constexpr std::uint8_t kMarkerAttr = 0x1A;

TEST_F(FieldTest, ShortTextIsDrawnFreshThenInEditingColours) {
  Edit("ABC", 10, 0, {kKeyLeft, kKeyEnter});
  // An assertion that stops the test, because the shots are indexed below.
  ASSERT_EQ(screen.shots.size(), 2u);
  const KeyShot& fresh = screen.shots[0];
  EXPECT_EQ(fresh.Char(kRow, kMarkerCol), ' ');
  EXPECT_EQ(fresh.Attr(kRow, kMarkerCol), kMarkerAttr);
  EXPECT_EQ(ShotText(fresh, kTextCol, 3), "ABC");
  // The editing scheme's colour for text no key has touched yet; after the first key it becomes
  // 0x3F.
  EXPECT_EQ(fresh.Attr(kRow, kTextCol), 0x2E);
  // Capacity 10 less three characters leaves seven fill cells, drawn with the editing scheme's own
  // fill character.
  for (int col = kTextCol + 3; col < kTextCol + 10; ++col) {
    EXPECT_EQ(fresh.Char(kRow, col), 0xB0);
    EXPECT_EQ(fresh.Attr(kRow, col), 0x17);
  }
  EXPECT_EQ(fresh.Char(kRow, kTextCol + 10), ' ');
  EXPECT_EQ(fresh.Attr(kRow, kTextCol + 10), kMarkerAttr);
  // The cursor after the last character, in the insert shape.
  EXPECT_EQ(fresh.cursorRow, kRow);
  EXPECT_EQ(fresh.cursorCol, kTextCol + 3);
  EXPECT_FALSE(fresh.cursorHidden);
  EXPECT_EQ(fresh.cursorStart, 12);

  const KeyShot& editing = screen.shots[1];
  EXPECT_EQ(editing.Attr(kRow, kTextCol), 0x3F);
  // Left moved the position from 3 to 2 without scrolling.
  EXPECT_EQ(editing.cursorCol, kTextCol + 2);
}

TEST_F(FieldTest, SettledFieldUsesTheWindowColours) {
  Edit("ABC", 10, 0, {C('x'), C('y'), kKeyEnter});
  // The first character replaced "ABC". The twelve cells are the left marker, ten text cells and
  // the right marker; the fill is now the window's blank, not 0xB0.
  EXPECT_EQ(screen.TextAt(kRow, kMarkerCol, 12), " xy         ");
  EXPECT_EQ(screen.AttrAt(kRow, kTextCol), 0x1E);
  // The fill cell after "xy", in the window's plain colour, while the text before it has the hot
  // one.
  EXPECT_EQ(screen.AttrAt(kRow, kTextCol + 2), 0x1F);
  EXPECT_TRUE(screen.CursorHidden());
  // The window cursor rests after the text cursor's last place.
  EXPECT_EQ(CurrentWindow->CurCol, 12 + 1 + 2);
}

TEST_F(FieldTest, LongTextScrollsWithMarkers) {
  // Capacity 20, five cells shown.
  Edit("ABCDEFGHIJ", MakeFieldSpec(20, 5), 0,
       {kKeyEnd, kKeyLeft, kKeyLeft, kKeyLeft, kKeyLeft, kKeyLeft, kKeyHome, kKeyEnter});
  const auto& shots = screen.shots;
  // Eight keys, eight shots: End is shot 0, the five Lefts 1 to 5, Home 6 and Enter 7.
  ASSERT_EQ(shots.size(), 8u);
  // A text longer than the view starts with the cursor on its first
  // character and the right marker shown.
  EXPECT_EQ(ShotText(shots[0], kMarkerCol, 7), " ABCDE\x10");
  // Ten characters do not fit in five cells, so the position starts at 0.
  EXPECT_EQ(shots[0].cursorCol, kTextCol);
  // End: the view follows the cursor, the left marker shows.
  EXPECT_EQ(ShotText(shots[1], kMarkerCol, 7), "\x11GHIJ\xB0 ");
  // Position 10 with width 5 gives view 6: four characters, then one fill cell under the cursor.
  EXPECT_EQ(shots[1].cursorCol, kTextCol + 4);
  // Moving left inside the view does not scroll; past its left edge it
  // scrolls one character at a time.
  EXPECT_EQ(ShotText(shots[5], kMarkerCol, 7), "\x11GHIJ\xB0 ");
  // After the fifth Left position 5 lies before view 6, so the view becomes 5. The string is split
  // because F is a hex digit and would be read as part of the \x11 escape.
  EXPECT_EQ(ShotText(shots[6], kMarkerCol, 7),
            "\x11"
            "FGHIJ ");
  EXPECT_EQ(shots[6].cursorCol, kTextCol);
  // Home scrolls back and hides the left marker.
  EXPECT_EQ(ShotText(shots[7], kMarkerCol, 7), " ABCDE\x10");
  // Settled: the start of the text and the right marker.
  EXPECT_EQ(screen.TextAt(kRow, kMarkerCol, 7), " ABCDE\x10");
}

// Position 4 would scroll the view to 1, but at the capacity it steps back to 0, so "A" stays
// visible and the cursor stands on the right marker cell.
TEST_F(FieldTest, FullFieldShowsWholeTextWithCursorOnTheMarker) {
  Edit("ABCD", MakeFieldSpec(4, 4), 0, {kKeyEnter});
  const KeyShot& shot = screen.shots[0];
  EXPECT_EQ(ShotText(shot, kMarkerCol, 6), " ABCD ");
  EXPECT_EQ(shot.cursorCol, kTextCol + 4);
}

TEST_F(FieldTest, TypingToTheCapacityKeepsTheTextInView) {
  // Display width 3, capacity 3: the third character fills the field.
  Edit("", MakeFieldSpec(3, 3), 0, {C('a'), C('b'), C('c'), kKeyEnter});
  // Shot 3 comes after the third character and before Enter. Without the step back it would show
  // the left marker, "bc" and a fill cell.
  EXPECT_EQ(ShotText(screen.shots[3], kMarkerCol, 5), " abc ");
  EXPECT_EQ(screen.shots[3].cursorCol, kTextCol + 3);
}

TEST_F(FieldTest, DisplayWidthIsCutAtTheWindowEdge) {
  // Home column 55 leaves 61 - 55 - 1 = 5 cells before the frame.
  screen.PushKeys({kKeyEnter});
  // Called directly because Edit always uses column 12.
  EditAt(55, 2, Text("ABCDEFGH"), 20, 0);
  // Eight cells from the left marker: five characters, the right marker and then the frame, which
  // must stay intact.
  EXPECT_EQ(screen.TextAt(kRow, 9 + 55, 8), " ABCDE\x10\xB3");
}

TEST_F(FieldTest, EscThatLeavesPutsTheWindowCursorHome) {
  Edit("ABC", 20, 0, {kKeyHome, kKeyEscape});
  // Home had put the window cursor at 13, the first text cell; the leaving Esc moves it back to
  // the marker cell. Enter would have left it at 13.
  EXPECT_EQ(CurrentWindow->CurCol, 12);
  EXPECT_EQ(CurrentWindow->CurRow, 2);
}

TEST_F(FieldTest, WriteFieldClipsWithMarkerOrPadsWithBlanks) {
  // A value shorter than the room: blanks up to the last text column (61).
  WriteField(13, 2, 20, Text("~VALUE"));
  EXPECT_EQ(screen.TextAt(kRow, 9 + 13, 5), "VALUE");
  EXPECT_EQ(screen.AttrAt(kRow, 9 + 13), 0x1E) << "the hot colour of the box";
  // "VALUE" takes window columns 13 to 17, so the blanks run from 18 through the marker cell at
  // 61. The capacity of 20 does not shorten them.
  for (int col = 9 + 18; col <= 9 + 61; ++col) {
    EXPECT_EQ(screen.CharAt(kRow, col), ' ');
    EXPECT_EQ(screen.AttrAt(kRow, col), kMarkerAttr);
  }
  // The cell just right of the padding is the box's frame.
  EXPECT_EQ(screen.CharAt(kRow, 9 + 62), 0xB3);

  // A value longer than the 48 cells: 48 characters and the marker at 61.
  std::string longValue(60, 'x');
  // Index 47 is the 48th character, the last that fits: column 13 + 47 = 60. Its own letter shows
  // that the cut falls exactly there.
  longValue[47] = 'E';
  // The markup character takes no cell, so 49 characters are written to fill 48 cells.
  WriteField(13, 3, 20, Text("~" + longValue));
  EXPECT_EQ(screen.CharAt(kRow + 1, 9 + 60), 'E');
  EXPECT_EQ(screen.CharAt(kRow + 1, 9 + 61), 0x10);
  EXPECT_EQ(screen.AttrAt(kRow + 1, 9 + 61), kMarkerAttr);
  EXPECT_EQ(screen.CharAt(kRow + 1, 9 + 62), 0xB3);
}

TEST_F(FieldTest, WriteFieldWithADisplayWidth) {
  WriteField(13, 2, MakeFieldSpec(20, 4), Text("ABCDEF"));
  // Four characters fill columns 13 to 16 and the marker takes 17, although the window has room
  // for more.
  EXPECT_EQ(screen.TextAt(kRow, 9 + 13, 5), "ABCD\x10");
  WriteField(13, 3, MakeFieldSpec(20, 4), Text("AB"));
  // Two characters and three blanks; the last blank is the marker cell, cleared because nothing is
  // cut.
  EXPECT_EQ(screen.TextAt(kRow + 1, 9 + 13, 5), "AB   ");
  EXPECT_EQ(screen.AttrAt(kRow + 1, 9 + 17), kMarkerAttr);
}

}  // namespace
}  // namespace vardmol
