#include "platform/console.h"

#include "platform/memory_screen.h"

namespace vardmol {
namespace {

// Until the program sets its own, the toolkit draws on a memory screen, so a
// test or an early error never meets a missing console.
MemoryScreen& FallbackConsole() {
  static MemoryScreen screen;
  return screen;
}

Console* activeConsole = nullptr;

}  // namespace

Console& ActiveConsole() {
  return activeConsole ? *activeConsole : FallbackConsole();
}

void SetActiveConsole(Console* console) {
  activeConsole = console;
}

}  // namespace vardmol
