// Fuzz target: the text writer's markup on arbitrary text in windows of
// arbitrary geometry.
//
// Input: a mode byte (bits 0-1: 1 + bits % 3 windows; 0x04 keeps them on the screen,
// 0x08 writes a status line instead of plain text, 0x10 sets the cursor,
// 0x20 sends the text through the console output channel),
// then 7 bytes per window (column, row, width as two bytes, height, frame,
// scheme), then 2 cursor bytes, then the text.
//
// Always checked: nothing crashes or runs past a buffer (the sanitizers),
// and closing everything puts back the screen saved at start. When every
// window lies inside the screen with a text area of at least one cell, the
// cursor is inside the text area and the text goes to the top window only,
// hiding all windows shows the screen as it was before the first one
// opened, showing them again gives back the written state, and closing them
// one by one gives back, step by step, the screen before each was opened.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "services/runtime.h"
#include "tui/screen.h"
#include "tui/windows.h"

namespace {

using vardmol::MemoryScreen;
using vardmol::WinArea;

constexpr std::size_t kCells = vardmol::kScreenBufferBytes;
using Snapshot = std::array<std::uint8_t, kCells>;

Snapshot Take(const MemoryScreen& screen) {
  Snapshot s;
  std::memcpy(s.data(), screen.Cells(), kCells);
  return s;
}

bool Same(const MemoryScreen& screen, const Snapshot& s) {
  return std::memcmp(screen.Cells(), s.data(), kCells) == 0;
}

// A screen full of distinct cells, so that a cell put back wrong shows.
void Paint(MemoryScreen& screen) {
  std::uint8_t cells[kCells];
  for (std::size_t i = 0; i < kCells; ++i) cells[i] = static_cast<std::uint8_t>(i * 7 + i / 160);
  screen.WriteCells(cells, kCells, 0, 0);
}

struct Plan {
  WinArea area;
  std::uint8_t frame;
  std::uint8_t scheme;
};

// Bit 2 of the mode keeps each window on the screen; without it the
// geometry is wild: off the edges, wider than a screen row, empty.
Plan DecodeWindow(vardmol::fuzz::ByteReader& in, bool onScreen) {
  Plan p{};
  std::uint8_t col = in.Byte(), row = in.Byte();
  std::uint16_t width = in.Word();
  std::uint8_t height = in.Byte();
  p.frame = in.Byte() % 4;
  p.scheme = static_cast<std::uint8_t>(in.Byte() % vardmol::kSchemeCount);
  if (onScreen) {
    p.area.Col = static_cast<std::uint16_t>(1 + col % vardmol::kScreenCols);
    p.area.Row = static_cast<std::uint16_t>(1 + row % vardmol::kScreenRows);
    p.area.Width = static_cast<std::uint16_t>(1 + width % (vardmol::kScreenCols + 1 - p.area.Col));
    p.area.Height =
        static_cast<std::uint16_t>(1 + height % (vardmol::kScreenRows + 1 - p.area.Row));
  } else {
    p.area.Col = col % 100;
    p.area.Row = row % 32;
    p.area.Width = width % 700;
    p.area.Height = height % 40;
  }
  return p;
}

// Guards the ends of a window's record and blocks (see BlockTail).
std::vector<vardmol::fuzz::BlockTail> GuardWindow(const vardmol::WindowRec& w) {
  std::size_t cells = std::max<std::size_t>(
      static_cast<std::size_t>(std::max<int>(w.Width, 0)) * std::max<int>(w.Height, 0) * 2, 2);
  std::vector<vardmol::fuzz::BlockTail> tails;
  tails.emplace_back(&w, sizeof w);
  tails.emplace_back(w.Image, cells);
  tails.emplace_back(w.Under, cells);
  tails.emplace_back(w.BarSave, 200);
  return tails;
}

bool TextAreaInsideScreen(const vardmol::WindowRec& w) {
  return w.Left >= 0 && w.Top >= 0 && w.Left + w.Width <= vardmol::kScreenCols &&
         w.Top + w.Height <= vardmol::kScreenRows && w.InnerWidth >= 1 && w.InnerHeight >= 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vardmol::fuzz::ByteReader in(data, size);
  MemoryScreen& screen = vardmol::fuzz::FreshScreen();
  Paint(screen);
  const Snapshot atStart = Take(screen);
  vardmol::ScreenBytes = screen.BufferBytes();  // as the toolkit's start-up sets it
  vardmol::SaveScreen();
  std::optional<vardmol::fuzz::BlockTail> saveTail(std::in_place, vardmol::ScreenSave,
                                                   vardmol::ScreenBytes);

  std::uint8_t mode = in.Byte();
  const int count = 1 + (mode & 0x03) % 3;
  const bool onScreen = mode & 0x04;
  const bool useStatus = mode & 0x08;
  const bool placeCursor = mode & 0x10;
  const bool useChannel = mode & 0x20;

  std::vector<Snapshot> beforeOpen;
  std::vector<std::vector<vardmol::fuzz::BlockTail>> tails;
  bool tame = true;
  for (int i = 0; i < count; ++i) {
    Plan p = DecodeWindow(in, onScreen);
    beforeOpen.push_back(Take(screen));
    std::uint16_t number = vardmol::OpenWindow(p.area, p.frame, p.scheme);
    FUZZ_CHECK(number == i + 1);
    FUZZ_CHECK(vardmol::CurrentWindow != nullptr);
    tails.push_back(GuardWindow(*vardmol::CurrentWindow));
    tame = tame && TextAreaInsideScreen(*vardmol::CurrentWindow);
  }

  std::int8_t cursorCol = static_cast<std::int8_t>(in.Byte());
  std::int8_t cursorRow = static_cast<std::int8_t>(in.Byte());
  const vardmol::WindowRec& top = *vardmol::CurrentWindow;
  if (placeCursor) {
    if (tame) {
      // Keep the cursor in the text area, where the writer stays inside.
      cursorCol = static_cast<std::int8_t>(1 + static_cast<std::uint8_t>(cursorCol) %
                                                   static_cast<unsigned>(top.InnerWidth));
      cursorRow = static_cast<std::int8_t>(1 + static_cast<std::uint8_t>(cursorRow) %
                                                   static_cast<unsigned>(top.InnerHeight));
    }
    vardmol::GotoXY(cursorCol, cursorRow);
  }

  std::string_view text = in.Rest();
  if (useStatus) {
    vardmol::WriteStatus(static_cast<std::uint8_t>(count), vardmol::Text(text));
  } else if (useChannel) {
    // Through the console output channel, which hands the text over in
    // pieces of its buffer's size.
    vardmol::ConsoleWriterProc before = vardmol::ConsoleWriter;
    vardmol::ConsoleWriter = vardmol::WindowDevice;
    vardmol::ConsoleWrite(text);
    vardmol::ConsoleFlush();
    vardmol::ConsoleWriter = before;
  } else {
    vardmol::WriteText(text.data(), static_cast<std::uint32_t>(text.size()));
  }
  FUZZ_CHECK(vardmol::CurrentWindow == &top);
  FUZZ_CHECK(screen.BufferBytes() == kCells);
  if (tame) {
    // The cursor stays within the text area (the column may rest one past
    // its end after a run that filled the row).
    FUZZ_CHECK(top.CurRow >= 1 && top.CurRow <= top.InnerHeight);
    FUZZ_CHECK(top.CurCol >= 1 && top.CurCol <= top.InnerWidth + 1);
  }
  vardmol::PlaceCursor();

  const Snapshot written = Take(screen);
  for (int i = 0; i < count; ++i) vardmol::HideWindow();
  FUZZ_CHECK(vardmol::CurrentWindow == nullptr);
  if (tame) FUZZ_CHECK(Same(screen, beforeOpen.front()));
  for (int i = 0; i < count; ++i) vardmol::ShowWindow();
  FUZZ_CHECK(vardmol::CurrentWindow == &top);
  if (tame) FUZZ_CHECK(Same(screen, written));

  for (int i = count - 1; i >= 0; --i) {
    tails.pop_back();
    vardmol::CloseWindow();
    if (tame) FUZZ_CHECK(Same(screen, beforeOpen[i]));
  }
  FUZZ_CHECK(vardmol::CurrentWindow == nullptr && vardmol::WindowList == nullptr);
  vardmol::CloseWindow();  // without a window: nothing happens

  saveTail.reset();
  vardmol::CloseAllWindows();  // puts back the screen saved at start
  FUZZ_CHECK(Same(screen, atStart));
  return 0;
}
