#include "services/runtime.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "services/runtime_internal.h"

namespace vardmol {

namespace {

// Descriptors 0 to 2 that are closed get /dev/null, so that no file of the
// program is ever given one of them.
void OpenClosedStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    int opened = open("/dev/null", O_RDWR);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
}

}  // namespace

void StartRuntime(int argc, char** argv) {
  static bool started = false;
  if (started) return;
  started = true;
  OpenClosedStandardDescriptors();
  SetCommandLine(argc, argv);
  runtime_internal::ResetConsoleChannel();
  // Output that a closed pipe cannot take is lost, not the end of the run.
  signal(SIGPIPE, SIG_IGN);
  runtime_internal::InstallFaultHandlers();
  runtime_internal::InstallMemoryHandlers();
  runtime_internal::InstallConsoleSignalHandlers();
  runtime_internal::HookProcessExit();
}

}  // namespace vardmol
