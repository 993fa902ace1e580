// The memory screen: an 80 x 25 cell buffer with a scripted keyboard. Tests
// read it cell by cell.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/console.h"

namespace vardmol {

class MemoryScreen : public Console {
 public:
  MemoryScreen();

  // --- the script ---
  // Queues one key (character code, scan code).
  void PushKey(std::uint8_t charCode, std::uint8_t scanCode = 0);
  // Queues the characters of text as character keys.
  void PushText(std::string_view text);
  // Queues a key without a character by its KeyCode (scan code * 256), or a
  // character key when the low byte is not 0.
  void PushKeyCode(std::uint16_t keyCode);
  std::size_t KeysLeft() const { return keys_.size(); }
  // What KeyRead gives once the script is used up (so that a test never
  // hangs): Esc unless changed.
  void SetKeyWhenEmpty(KeyStroke key) { whenEmpty_ = key; }
  std::size_t EmptyReads() const { return emptyReads_; }

  // --- inspection ---
  std::uint8_t CharAt(int row, int col) const;
  std::uint8_t AttrAt(int row, int col) const;
  // The characters of a row (CP437 bytes, 80 of them).
  std::string RowText(int row) const;
  // count characters from (row, col) on.
  std::string TextAt(int row, int col, int count) const;
  bool CursorHidden() const { return cursorHidden_; }
  std::uint8_t CursorStart() const { return cursorStart_; }
  std::uint8_t CursorEnd() const { return cursorEnd_; }
  const std::vector<std::pair<std::uint16_t, std::uint16_t>>& Tones() const { return tones_; }
  std::uint64_t SleptMs() const { return sleptMs_; }
  int Suspends() const { return suspends_; }
  const std::uint8_t* Cells() const { return cells_; }

  // --- Console ---
  std::uint16_t BufferBytes() const override { return kScreenBufferBytes; }
  std::uint16_t ReadCells(std::uint8_t* cells, std::uint16_t count, int row, int col) override;
  void WriteCells(const std::uint8_t* cells, std::uint16_t count, int row, int col) override;
  void WriteNCell(std::uint8_t ch, std::uint8_t attr, std::uint16_t repeat, int row,
                  int col) override;
  void ScrollUp(int top, int left, int bottom, int right, int lines, std::uint8_t ch,
                std::uint8_t attr) override;
  void GetCursor(int& row, int& col) const override;
  void SetCursor(int row, int col) override;
  void SetCursorType(std::uint8_t startLine, std::uint8_t endLine, bool hidden) override;
  bool KeyPeek() override;
  KeyStroke KeyRead() override;
  // True when a key is scripted; a wait without end (timeoutMs < 0) on a
  // used-up script also returns true, and KeyRead then gives the empty key.
  bool WaitKey(int timeoutMs) override;
  void KeyFlush() override;
  void Tone(std::uint16_t hz, std::uint16_t ms) override;
  void Sleep(std::uint32_t ms) override;
  void Flush() override {}
  void Suspend() override { ++suspends_; }
  void Resume() override {}
  void Shutdown() override {}
  bool Headless() const override { return false; }

 protected:
  // Cell offset in bytes of (row, col), or -1 outside the screen.
  static int Offset(int row, int col);
  std::uint8_t cells_[kScreenBufferBytes];
  int cursorRow_ = 0, cursorCol_ = 0;
  bool cursorHidden_ = false;
  std::uint8_t cursorStart_ = 0, cursorEnd_ = 0;
  std::deque<KeyStroke> keys_;
  KeyStroke whenEmpty_{0x1B, 0x01};
  std::size_t emptyReads_ = 0;
  std::vector<std::pair<std::uint16_t, std::uint16_t>> tones_;
  std::uint64_t sleptMs_ = 0;
  int suspends_ = 0;
};

}  // namespace vardmol
