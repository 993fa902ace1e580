#include "platform/ansi_writer.h"

#include <algorithm>
#include <cstring>

#include "platform/cell_buffer.h"
#include "services/cp437.h"

namespace vardmol {
namespace {

// VGA colour order (blue = 1, red = 4) to ANSI order (red = 1, blue = 4).
constexpr int kVgaToAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Unchanged cells between two changed ones that are sent again rather than
// jumped over with a cursor move (a move costs about as many bytes).
constexpr int kGapToBridge = 4;

void AppendNumber(std::string& out, int n) {
  out += std::to_string(n);
}

}  // namespace

std::string AttrToSgr(std::uint8_t attr) {
  int fg = attr & 0x0F;
  int bg = (attr >> 4) & 0x07;
  bool brightBg = (attr & 0x80) != 0;
  std::string sgr;
  AppendNumber(sgr, (fg < 8 ? 30 : 90) + kVgaToAnsi[fg & 7]);
  sgr += ';';
  AppendNumber(sgr, (brightBg ? 100 : 40) + kVgaToAnsi[bg]);
  return sgr;
}

AnsiWriter::AnsiWriter() {
  std::memset(shown_, 0, sizeof shown_);
}

void AnsiWriter::SetTerminalSize(int rows, int cols) {
  rows = std::max(rows, 1);
  cols = std::max(cols, 1);
  if (rows != rows_ || cols != cols_) Invalidate();
  rows_ = rows;
  cols_ = cols;
}

void AnsiWriter::Invalidate() {
  valid_ = false;
  atRow_ = atCol_ = -1;
  pen_ = -1;
  shownHidden_ = shownUnderline_ = -1;
}

void AnsiWriter::AppendMove(std::string& out, int row, int col) {
  if (row == atRow_ && col == atCol_) return;
  out += "\x1B[";
  AppendNumber(out, row + 1);
  out += ';';
  AppendNumber(out, col + 1);
  out += 'H';
  atRow_ = row;
  atCol_ = col;
}

void AnsiWriter::AppendCells(std::string& out, const std::uint8_t* cells, int row, int from,
                             int to) {
  AppendMove(out, row, from);
  for (int col = from; col < to; ++col) {
    int at = CellOffset(row, col);
    std::uint8_t attr = cells[at + 1];
    if (attr != pen_) {
      out += "\x1B[";
      out += AttrToSgr(attr);
      out += 'm';
      pen_ = attr;
    }
    AppendCp437AsUtf8(out, cells[at]);
    shown_[at] = cells[at];
    shown_[at + 1] = attr;
  }
  // At the terminal's last column the cursor stays put (autowrap is off, but
  // terminals differ): its place is then unknown.
  atCol_ = to < cols_ ? to : -1;
}

void AnsiWriter::AppendCursor(std::string& out, const CursorState& cursor) {
  bool onTerminal = cursor.row >= 0 && cursor.row < std::min(rows_, kScreenRows) &&
                    cursor.col >= 0 && cursor.col < std::min(cols_, kScreenCols);
  bool hidden = cursor.hidden || !onTerminal;
  if (!hidden) {
    AppendMove(out, cursor.row, cursor.col);
    if (shownUnderline_ != static_cast<int>(cursor.underline)) {
      out += cursor.underline ? "\x1B[3 q" : "\x1B[1 q";
      shownUnderline_ = cursor.underline;
    }
  }
  if (shownHidden_ != static_cast<int>(hidden)) {
    out += hidden ? "\x1B[?25l" : "\x1B[?25h";
    shownHidden_ = hidden;
  }
}

void AnsiWriter::Render(const std::uint8_t* cells, const CursorState& cursor, std::string& out) {
  std::size_t start = out.size();
  if (!valid_) {
    out += "\x1B[0m\x1B[2J";
    pen_ = -1;
  }
  int rows = std::min(rows_, kScreenRows);
  int cols = std::min(cols_, kScreenCols);
  for (int row = 0; row < rows; ++row) {
    int col = 0;
    while (col < cols) {
      auto differs = [&](int c) {
        int at = CellOffset(row, c);
        return !valid_ || shown_[at] != cells[at] || shown_[at + 1] != cells[at + 1];
      };
      if (!differs(col)) {
        ++col;
        continue;
      }
      int end = col + 1;
      for (int gap = 0; end + gap < cols && gap <= kGapToBridge;) {
        if (differs(end + gap)) {
          end += gap + 1;
          gap = 0;
        } else {
          ++gap;
        }
      }
      AppendCells(out, cells, row, col, end);
      col = end;
    }
  }
  valid_ = true;
  // Hide the cursor while cells change under it, so it does not flicker along.
  bool drew = out.size() != start;
  if (drew && shownHidden_ == 0) {
    out.insert(start, "\x1B[?25l");
    shownHidden_ = 1;
  }
  AppendCursor(out, cursor);
}

}  // namespace vardmol
