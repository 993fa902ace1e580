// The console without a terminal: windows draw into the memory screen only,
// beeps and pauses are skipped, and there are no keys (a read gives Esc).
#pragma once

#include "platform/memory_screen.h"

namespace vardmol {

class HeadlessConsole : public MemoryScreen {
 public:
  void Tone(std::uint16_t, std::uint16_t) override {}
  void Sleep(std::uint32_t) override {}
  bool Headless() const override { return true; }
};

}  // namespace vardmol
