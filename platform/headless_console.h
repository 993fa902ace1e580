// The console without a terminal: no one sees its screen, so it keeps no
// cells (a read gives blank cells, writes and scrolls are dropped), beeps and
// pauses are skipped, and there are no keys (a read gives Esc). The console
// lines gathered for standard output go out at every flush of the screen and
// at every key wait.
#pragma once

#include "platform/console.h"

namespace vardmol {

class HeadlessConsole : public Console {
 public:
  std::uint16_t BufferBytes() const override { return kScreenBufferBytes; }
  std::uint16_t ReadCells(std::uint8_t* cells, std::uint16_t count, int row, int col) override;
  void WriteCells(const std::uint8_t*, std::uint16_t, int, int) override {}
  void WriteNCell(std::uint8_t, std::uint8_t, std::uint16_t, int, int) override {}
  void ScrollUp(int, int, int, int, int, std::uint8_t, std::uint8_t) override {}
  void GetCursor(int& row, int& col) const override;
  void SetCursor(int row, int col) override;
  void SetCursorType(std::uint8_t, std::uint8_t, bool) override {}
  bool KeyPeek() override { return false; }
  KeyStroke KeyRead() override;
  // A wait without end reports a key at once (KeyRead then gives Esc).
  bool WaitKey(int timeoutMs) override;
  void KeyFlush() override {}
  void Tone(std::uint16_t, std::uint16_t) override {}
  void Sleep(std::uint32_t) override {}
  void Flush() override;
  void Suspend() override {}
  void Resume() override {}
  void Shutdown() override {}
  bool Headless() const override { return true; }
  bool KeepsCells() const override { return false; }

 private:
  int cursorRow_ = 0, cursorCol_ = 0;
};

}  // namespace vardmol
