// Shows an 80 x 25 cell buffer on an ANSI / xterm terminal: keeps a copy of
// what the terminal shows and sends only the cells that differ, CP437 as
// UTF-8, VGA attributes as the 16 ANSI colours (bit 7 = bright background),
// the cursor's place, shape (DECSCUSR) and visibility.
#pragma once

#include <cstdint>
#include <string>

#include "platform/console.h"

namespace vardmol {

struct CursorState {
  int row = 0, col = 0;
  bool hidden = true;
  bool underline = false;  // else a block
};

// The SGR parameters for a VGA attribute, e.g. "34;107" (tests use it too).
std::string AttrToSgr(std::uint8_t attr);

class AnsiWriter {
 public:
  AnsiWriter();
  // The terminal's size; the screen is shown at its top left and cut to it.
  // A change of size asks for a full redraw.
  void SetTerminalSize(int rows, int cols);
  // Forgets what the terminal shows: the next Render clears it and draws all.
  void Invalidate();
  // Appends to out what brings the terminal from its shown state to cells
  // and cursor.
  void Render(const std::uint8_t* cells, const CursorState& cursor, std::string& out);

 private:
  void AppendMove(std::string& out, int row, int col);
  void AppendCells(std::string& out, const std::uint8_t* cells, int row, int from, int to);
  void AppendCursor(std::string& out, const CursorState& cursor);

  std::uint8_t shown_[kScreenBufferBytes];
  bool valid_ = false;
  int rows_ = kScreenRows, cols_ = kScreenCols;
  // The terminal's cursor and pen as far as known (-1 = unknown).
  int atRow_ = -1, atCol_ = -1;
  int pen_ = -1;
  int shownHidden_ = -1, shownUnderline_ = -1;
};

}  // namespace vardmol
