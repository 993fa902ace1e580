// The console: an 80 x 25 cell screen, its cursor, the keyboard, tone and
// sleep. The window toolkit draws only through this interface. Three
// implementations: the terminal, the memory screen with scripted keys (tests)
// and headless (no cells, console output as UTF-8 lines on stdout).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vardmol {

inline constexpr int kScreenRows = 25;
inline constexpr int kScreenCols = 80;
inline constexpr std::uint16_t kScreenBufferBytes = kScreenRows * kScreenCols * 2;

// A key as the keyboard gives it: character code and scan code.
struct KeyStroke {
  std::uint8_t charCode = 0;
  std::uint8_t scanCode = 0;
};

class Console {
 public:
  virtual ~Console() = default;

  // Byte size of the cell buffer (two bytes per cell).
  virtual std::uint16_t BufferBytes() const = 0;
  // Reads up to count bytes of cells from (row, col) on, continuing over row
  // ends; returns the number of bytes read (cut at the buffer's end).
  virtual std::uint16_t ReadCells(std::uint8_t* cells, std::uint16_t count, int row, int col) = 0;
  // Writes count bytes of cells from (row, col) on; cells beyond the buffer
  // are clipped.
  virtual void WriteCells(const std::uint8_t* cells, std::uint16_t count, int row, int col) = 0;
  // Writes one cell (character, attribute) repeat times from (row, col) on.
  virtual void WriteNCell(std::uint8_t ch, std::uint8_t attr, std::uint16_t repeat, int row,
                          int col) = 0;
  // Moves the rectangle's rows up by lines, filling freed rows with the cell.
  virtual void ScrollUp(int top, int left, int bottom, int right, int lines, std::uint8_t ch,
                        std::uint8_t attr) = 0;
  virtual void GetCursor(int& row, int& col) const = 0;
  virtual void SetCursor(int row, int col) = 0;
  // Cursor shape: start and end scan line; hidden when hidden is true.
  virtual void SetCursorType(std::uint8_t startLine, std::uint8_t endLine, bool hidden) = 0;

  // True when a complete key is waiting (not consumed).
  virtual bool KeyPeek() = 0;
  // Waits for a key and takes it.
  virtual KeyStroke KeyRead() = 0;
  // Waits up to timeoutMs (-1 = forever) for a key or a noted signal; true
  // when a key is waiting. Uses no processor time while idle.
  virtual bool WaitKey(int timeoutMs) = 0;
  // Discards keys typed ahead.
  virtual void KeyFlush() = 0;

  virtual void Tone(std::uint16_t hz, std::uint16_t ms) = 0;
  virtual void Sleep(std::uint32_t ms) = 0;
  // Shows pending changes now.
  virtual void Flush() = 0;
  // Hands the terminal back (normal screen, cooked mode, cursor visible) and
  // takes it again with a full redraw; used around a child process.
  virtual void Suspend() = 0;
  virtual void Resume() = 0;
  // Puts the terminal back as it was found; called once at the end.
  virtual void Shutdown() = 0;
  // True when there is no terminal: console output goes to stdout as lines.
  virtual bool Headless() const = 0;
  // False when the cells are kept nowhere, neither shown nor read back (the
  // console of a run without a terminal): text meant only for the screen
  // need not be laid out.
  virtual bool KeepsCells() const { return true; }
};

// The console the toolkit draws on; set once at start.
Console& ActiveConsole();
void SetActiveConsole(Console* console);

// True when standard output is a terminal and TERM is set and not "dumb".
bool StandardOutputIsUsableTerminal();
// Creates the console for this process: the terminal when
// StandardOutputIsUsableTerminal(), else headless.
std::unique_ptr<Console> CreateConsole();

}  // namespace vardmol
