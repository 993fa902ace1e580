#include "services/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>

#include "services/exit_sequence.h"
#include "services/faults.h"
#include "services/runtime_internal.h"

namespace vardmol {

using runtime_internal::kNotedSignalCount;
using runtime_internal::kNotedSignals;
using runtime_internal::SignalNoted;
using runtime_internal::WakePipeDirty;

volatile sig_atomic_t runtime_internal::SignalNoted[kNotedSignalCount] = {};
volatile sig_atomic_t runtime_internal::WakePipeDirty = 0;
int runtime_internal::WakeWrite = -1;

namespace {

int WakeRead = -1;
bool InSignalDispatch = false;

void DrainWakePipe() {
  if (WakeRead < 0) return;
  char bytes[64];
  while (read(WakeRead, bytes, sizeof bytes) > 0) {
  }
}

}  // namespace

void runtime_internal::InstallConsoleSignalHandlers() {
  int fds[2];
  if (WakeRead < 0 && pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    WakeRead = fds[0];
    WakeWrite = fds[1];
  }
  struct sigaction action {};
  action.sa_handler = NoteConsoleSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int i = 0; i < runtime_internal::kConsoleSignalCount; ++i) {
    sigaction(kNotedSignals[i], &action, nullptr);
  }
  // A write past the file-size limit fails instead, and a log line that
  // cannot be written is lost silently.
  signal(SIGXFSZ, SIG_IGN);
}

void SafePoint() {
  if (WakePipeDirty) {
    WakePipeDirty = 0;
    DrainWakePipe();
  }
  for (int i = 0; i < kNotedSignalCount; ++i) {
    if (!SignalNoted[i]) continue;
    SignalNoted[i] = 0;
    int sig = kNotedSignals[i];
    // Only SIGINT and SIGQUIT are a console break; every other one ends.
    if (sig != SIGINT && sig != SIGQUIT) EndProgramFor(EndCause::kSignal, 128 + sig);
    // A break pressed while the abort question is up is not asked again.
    if (InSignalDispatch) continue;
    InSignalDispatch = true;
    ExceptionReport report{kXcptSignal, 0, sig};
    std::int32_t answer = DispatchException(report);
    InSignalDispatch = false;
    if (answer != -1) EndProgramFor(EndCause::kSignal, 128 + sig);
  }
}

bool SignalPending() {
  for (int i = 0; i < kNotedSignalCount; ++i) {
    if (SignalNoted[i]) return true;
  }
  return false;
}

int EndingSignalNoted() {
  DrainWakePipe();
  for (int i = 0; i < kNotedSignalCount; ++i) {
    const int sig = kNotedSignals[i];
    if (SignalNoted[i] && sig != SIGINT && sig != SIGQUIT) return sig;
  }
  return 0;
}

int SignalWakeFd() {
  return WakeRead;
}

}  // namespace vardmol
