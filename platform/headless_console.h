// The console without a terminal: windows draw into the memory screen only,
// beeps and pauses are skipped, and there are no keys (a read gives Esc).
// The console lines gathered for standard output go out at every flush of
// the screen and at every key wait.
#pragma once

#include "platform/memory_screen.h"
#include "services/standard_output.h"

namespace vardmol {

class HeadlessConsole : public MemoryScreen {
 public:
  void Tone(std::uint16_t, std::uint16_t) override {}
  void Sleep(std::uint32_t) override {}
  bool Headless() const override { return true; }
  void Flush() override { FlushStandardOutput(); }
  bool WaitKey(int timeoutMs) override {
    FlushStandardOutput();
    return MemoryScreen::WaitKey(timeoutMs);
  }
  KeyStroke KeyRead() override {
    FlushStandardOutput();
    return MemoryScreen::KeyRead();
  }
};

}  // namespace vardmol
