/*
 * Checks AnsiWriter on two levels: the exact bytes for a few attributes and cell changes, and what
 * a terminal makes of such bytes. For the second, Render turns a cell buffer into a string, an
 * in-process libvterm emulator takes that string, and its cells or cursor are compared with what
 * was asked for. Render appends and the writer remembers what it sent, so a string is cleared
 * before it is used again, and each output goes to the emulator that got the ones before, unless
 * Invalidate forces a full redraw. Without libvterm only the byte checks run.
 */
#include "platform/ansi_writer.h"

#include <gtest/gtest.h>

#include "platform/cell_buffer.h"
#include "services/cp437.h"

#ifdef VARDMOL_HAVE_VTERM
#include <vterm.h>
#endif

namespace vardmol {
namespace {

TEST(AnsiWriter, SgrOfAttributes) {
  // In 0x1E the foreground 14 gives 90 + 3 = 93 and the background 1 gives 40 + 4 = 44. In 0x9F
  // bit 7 lifts that same background to 104.
  struct {
    std::uint8_t attr;
    const char* sgr;
  } cases[] = {
      {0x07, "37;40"}, {0x1E, "93;44"},  {0x4F, "97;41"},  {0x08, "90;40"},
      {0x70, "30;47"}, {0x9F, "97;104"}, {0xF1, "34;107"}, {0x36, "33;46"},
  };
  for (const auto& c : cases) EXPECT_EQ(AttrToSgr(c.attr), c.sgr) << int(c.attr);
}

TEST(AnsiWriter, SendsOnlyChangedCells) {
  std::uint8_t cells[kScreenBufferBytes];
  FillBlankCells(cells);
  AnsiWriter writer;
  std::string out;
  writer.Render(cells, CursorState{}, out);
  EXPECT_NE(out.find("\x1B[2J"), std::string::npos);

  out.clear();
  // The default cursor is hidden and the first Render has already sent that, so not even a cursor
  // sequence is due.
  writer.Render(cells, CursorState{}, out);
  EXPECT_EQ(out, "") << "nothing changed, nothing to send";

  FillCellRun(cells, 'X', 0x1F, 1, 10, 20);
  FillCellRun(cells, 'Y', 0x1F, 1, 10, 22);
  writer.Render(cells, CursorState{}, out);
  // The unchanged blank at column 21 is a gap of one, short enough to bridge: it is sent again in
  // its own colours instead of a second cursor move. Row 10, column 20 becomes 11;21 because the
  // terminal counts from 1.
  EXPECT_EQ(out, "\x1B[11;21H\x1B[97;44mX\x1B[37;40m \x1B[97;44mY");
}

#ifdef VARDMOL_HAVE_VTERM

// Swapping red and blue is its own inverse (1 becomes 4, 4 becomes 1), so this table equals the
// writer's.
constexpr int kAnsiToVga[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// A screen that holds every character byte and every attribute byte.
void FillEveryByte(std::uint8_t* cells) {
  // Both bytes wrap at 256. As 7 is odd, 256 cells in a row go through all attribute values before
  // one repeats; cell 37 gets 259 - 256 = 3.
  for (int i = 0; i < kScreenRows * kScreenCols; ++i) {
    cells[i * 2] = static_cast<std::uint8_t>(i);
    cells[i * 2 + 1] = static_cast<std::uint8_t>(i * 7);
  }
}

// An in-process terminal emulator that the writer's output is fed into.
class Emulator {
 public:
  Emulator(int rows, int cols) : vt_(vterm_new(rows, cols)), rows_(rows), cols_(cols) {
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    callbacks_.settermprop = &Emulator::OnProp;
    // libvterm keeps the pointers to callbacks_ and to this object, which is why an Emulator must
    // not be copied. They are set before the reset so that the properties it sets reach OnProp.
    vterm_screen_set_callbacks(screen_, &callbacks_, this);
    vterm_screen_reset(screen_, 1);
  }
  ~Emulator() { vterm_free(vt_); }
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  void Feed(const std::string& bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }

  VTermScreenCell Cell(int row, int col) const {
    VTermScreenCell cell;
    vterm_screen_get_cell(screen_, VTermPos{row, col}, &cell);
    return cell;
  }
  VTermPos Cursor() const {
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return pos;
  }
  int rows() const { return rows_; }
  int cols() const { return cols_; }
  // Starts as visible, so a test that expects false passes only if a hide sequence arrived.
  bool cursorVisible = true;
  int cursorShape = VTERM_PROP_CURSORSHAPE_BLOCK;

 private:
  static int OnProp(VTermProp prop, VTermValue* val, void* user) {
    auto* self = static_cast<Emulator*>(user);
    if (prop == VTERM_PROP_CURSORVISIBLE) self->cursorVisible = val->boolean;
    if (prop == VTERM_PROP_CURSORSHAPE) self->cursorShape = val->number;
    // 1 accepts the property, also one not noted here; libvterm takes 0 as a refusal.
    return 1;
  }
  VTerm* vt_;
  VTermScreen* screen_;
  VTermScreenCallbacks callbacks_{};
  int rows_, cols_;
};

// The VGA colour the emulator shows, or -1 when it is not an indexed one.
int VgaColour(const VTermColor& c) {
  if (!VTERM_COLOR_IS_INDEXED(&c)) return -1;
  int idx = c.indexed.idx;
  // Bit 3 means bright in both orders, so only the low three bits are mapped: SGR 93 is index 11,
  // and 8 | 6 gives VGA 14.
  return (idx & 8) | kAnsiToVga[idx & 7];
}

// Compares every cell the emulator shows with the buffer (top-left placed).
void ExpectShows(const Emulator& emu, const std::uint8_t* cells) {
  int mismatches = 0;
  for (int row = 0; row < emu.rows(); ++row) {
    for (int col = 0; col < emu.cols(); ++col) {
      VTermScreenCell cell = emu.Cell(row, col);
      // Must come before the buffer is read: CellOffset gives -1 out here. A terminal larger than
      // the screen has to stay blank in the margin.
      if (row >= kScreenRows || col >= kScreenCols) {
        bool blank = cell.chars[0] == 0 || cell.chars[0] == ' ';
        EXPECT_TRUE(blank) << "outside the screen at " << row << "," << col;
        continue;
      }
      int at = CellOffset(row, col);
      std::uint8_t attr = cells[at + 1];
      char32_t expected = Cp437ToUnicode(cells[at]);
      // An erased cell holds 0 and counts as a space.
      char32_t shown = cell.chars[0] == 0 ? U' ' : cell.chars[0];
      // Bit 7 has to arrive as a bright background and not as blink; a width of 2 would push the
      // rest of the row aside.
      bool ok = shown == expected && cell.width == 1 && VgaColour(cell.fg) == (attr & 0x0F) &&
                VgaColour(cell.bg) == (((attr >> 4) & 7) | ((attr & 0x80) ? 8 : 0)) &&
                !cell.attrs.blink;
      // Describes the first five wrong cells only, but counts them all for the check at the end.
      if (!ok && ++mismatches <= 5) {
        ADD_FAILURE() << "cell " << row << "," << col << " byte " << int(cells[at]) << " attr "
                      << int(attr) << " shows U+" << std::hex << std::uint32_t(shown) << " fg "
                      << std::dec << VgaColour(cell.fg) << " bg " << VgaColour(cell.bg);
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(AnsiWriterOnEmulator, ShowsEveryCharacterAndColour) {
  std::uint8_t cells[kScreenBufferBytes];
  FillEveryByte(cells);
  // The screen's own size, one with a margin around it, and one that cuts it.
  for (auto [rows, cols] : {std::pair{25, 80}, std::pair{30, 100}, std::pair{20, 60}}) {
    SCOPED_TRACE(testing::Message() << rows << "x" << cols);
    Emulator emu(rows, cols);
    AnsiWriter writer;
    writer.SetTerminalSize(rows, cols);
    std::string out;
    writer.Render(cells, CursorState{}, out);
    emu.Feed(out);
    ExpectShows(emu, cells);
  }
}

TEST(AnsiWriterOnEmulator, ChangesKeepTheEmulatorInStep) {
  std::uint8_t cells[kScreenBufferBytes];
  FillEveryByte(cells);
  Emulator emu(kScreenRows, kScreenCols);
  AnsiWriter writer;
  std::string out;
  writer.Render(cells, CursorState{}, out);
  emu.Feed(out);

  // A framed box, a scroll and a last-cell write, as windows do.
  FillCellRun(cells, 0xCD, 0x1F, 30, 3, 10);
  // Runs over row ends: 30 cells in row 20, 80 each in rows 21 and 22, and the last 10 in row 23.
  FillCellRun(cells, 0xB0, 0x08, 200, 20, 50);
  ScrollCellsUp(cells, 5, 0, 15, 79, 1, ' ', 0x17);
  FillCellRun(cells, 0xDB, 0xCE, 1, 24, 79);
  out.clear();
  writer.Render(cells, CursorState{}, out);
  EXPECT_EQ(out.find("\x1B[2J"), std::string::npos) << "a change is not a full redraw";
  emu.Feed(out);
  ExpectShows(emu, cells);

  // After a full redraw the emulator shows the same.
  writer.Invalidate();
  out.clear();
  writer.Render(cells, CursorState{}, out);
  // A new emulator has seen none of the earlier output, so it matches only if the redraw sends
  // everything.
  Emulator fresh(kScreenRows, kScreenCols);
  fresh.Feed(out);
  ExpectShows(fresh, cells);
}

TEST(AnsiWriterOnEmulator, CursorPlaceShapeAndVisibility) {
  std::uint8_t cells[kScreenBufferBytes];
  FillBlankCells(cells);
  Emulator emu(kScreenRows, kScreenCols);
  AnsiWriter writer;
  std::string out;

  writer.Render(cells, CursorState{5, 10, false, true}, out);
  emu.Feed(out);
  EXPECT_TRUE(emu.cursorVisible);
  EXPECT_EQ(emu.cursorShape, VTERM_PROP_CURSORSHAPE_UNDERLINE);
  EXPECT_EQ(emu.Cursor().row, 5);
  EXPECT_EQ(emu.Cursor().col, 10);

  // Cells written elsewhere leave the cursor where it belongs.
  FillCellRun(cells, 'Z', 0x07, 5, 20, 0);
  out.clear();
  // Drawing the Z cells hides the cursor and leaves it at row 20, column 5, so this Render must
  // also move it back, change its shape and show it again.
  writer.Render(cells, CursorState{5, 10, false, false}, out);
  emu.Feed(out);
  EXPECT_EQ(emu.cursorShape, VTERM_PROP_CURSORSHAPE_BLOCK);
  EXPECT_EQ(emu.Cursor().row, 5);
  EXPECT_EQ(emu.Cursor().col, 10);
  EXPECT_TRUE(emu.cursorVisible);

  out.clear();
  // Only the visibility differs from the last state, so the hide sequence is all that is sent.
  writer.Render(cells, CursorState{5, 10, true, false}, out);
  emu.Feed(out);
  EXPECT_FALSE(emu.cursorVisible);
}

TEST(AnsiWriterOnEmulator, CursorOffASmallTerminalIsHidden) {
  std::uint8_t cells[kScreenBufferBytes];
  FillBlankCells(cells);
  Emulator emu(20, 60);
  AnsiWriter writer;
  writer.SetTerminalSize(20, 60);
  std::string out;
  // A visible cursor is asked for, but row 22 and column 70 both lie beyond 20 x 60.
  writer.Render(cells, CursorState{22, 70, false, false}, out);
  emu.Feed(out);
  EXPECT_FALSE(emu.cursorVisible);
}

#else

// Reports a skipped test in place of the emulator tests, so that their absence shows in the
// results.
TEST(AnsiWriterOnEmulator, NeedsLibvterm) {
  GTEST_SKIP() << "built without libvterm (package libvterm-dev; then configure the build again)";
}

#endif

}  // namespace
}  // namespace vardmol
