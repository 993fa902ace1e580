#include "platform/console.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/headless_console.h"
#include "platform/memory_screen.h"
#include "platform/terminal_console.h"

namespace vardmol {
namespace {

// Until the program sets its own, the toolkit draws on a memory screen, so a
// test or an early error never meets a missing console.
MemoryScreen& FallbackConsole() {
  static MemoryScreen screen;
  return screen;
}

Console* CurrentConsole = nullptr;

}  // namespace

Console& ActiveConsole() {
  return CurrentConsole ? *CurrentConsole : FallbackConsole();
}

void SetActiveConsole(Console* console) {
  CurrentConsole = console;
}

bool StandardOutputIsUsableTerminal() {
  const char* term = std::getenv("TERM");
  return isatty(STDOUT_FILENO) && term != nullptr && *term != '\0' &&
         std::strcmp(term, "dumb") != 0;
}

std::unique_ptr<Console> CreateConsole() {
  if (StandardOutputIsUsableTerminal()) {
    // Keys come from standard input when it is the terminal, else from the
    // controlling terminal itself.
    bool own = !isatty(STDIN_FILENO);
    int inFd = own ? open("/dev/tty", O_RDONLY | O_CLOEXEC | O_NOCTTY) : STDIN_FILENO;
    if (auto console = TerminalConsole::Open(inFd, STDOUT_FILENO, own && inFd >= 0)) {
      return console;
    }
  }
  return std::make_unique<HeadlessConsole>();
}

}  // namespace vardmol
