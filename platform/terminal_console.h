// The console on a real terminal: the cell buffer is the truth, shown on the
// terminal by the writer at key waits, pauses, beeps, before a child runs and
// at most about 60 times a second while output goes on.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "platform/ansi_writer.h"
#include "platform/console.h"
#include "platform/key_decoder.h"

namespace vardmol {

// Final: the destructor calls Shutdown, a virtual.
class TerminalConsole final : public Console {
 public:
  // Takes the terminal (keys from inFd, -1 for none; output to outFd);
  // nullptr when outFd is no terminal. With ownsInFd the console closes inFd.
  static std::unique_ptr<TerminalConsole> Open(int inFd, int outFd, bool ownsInFd);
  ~TerminalConsole() override;
  TerminalConsole(const TerminalConsole&) = delete;
  TerminalConsole& operator=(const TerminalConsole&) = delete;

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
  bool WaitKey(int timeoutMs) override;
  void KeyFlush() override;
  void Tone(std::uint16_t hz, std::uint16_t ms) override;
  void Sleep(std::uint32_t ms) override;
  void Flush() override;
  void Suspend() override;
  void Resume() override;
  void Shutdown() override;
  bool Headless() const override { return false; }

 private:
  using Clock = std::chrono::steady_clock;
  TerminalConsole(int inFd, int ownedInFd);
  void Changed();
  // Takes a noted size change or continue; true when there was one.
  bool HandleTerminalEvents();
  void ReadInput();
  // Waits for a key, a size change or a continue, and with endOnSignal for a
  // noted console signal; true when a key is waiting.
  bool WaitForInput(int timeoutMs, bool endOnSignal);
  void ExpireEscIfDue();

  std::uint8_t cells_[kScreenBufferBytes];
  CursorState cursor_;
  AnsiWriter writer_;
  KeyDecoder keys_;
  int inFd_;
  int ownedInFd_;  // closed at the end when the console opened it
  bool inputClosed_ = false;
  bool suspended_ = false;
  bool ended_ = false;
  bool dirty_ = true;
  Clock::time_point lastFlush_{};
  Clock::time_point escDeadline_{};
};

}  // namespace vardmol
