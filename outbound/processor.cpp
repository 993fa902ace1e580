#include "outbound/processor.h"

#include <string.h>

#include "log/log_writer.h"
#include "platform/console.h"
#include "services/process.h"
#include "services/runtime.h"
#include "services/text.h"
#include "tui/screen.h"
#include "tui/toolkit.h"
#include "tui/windows.h"

namespace vardmol {

Text CommandProcessor() {
  Text shell = GetEnvVar("COMSPEC");
  if (shell.empty()) shell = "/bin/sh";
  return shell;
}

namespace {

// "SIGKILL" and the like; the number where the system has no name.
Text SignalName(int sig) {
  const char* abbreviation = sigabbrev_np(sig);
  return abbreviation != nullptr ? "SIG" + Text(abbreviation) : NumToText(sig);
}

}  // namespace

void RunProcessor(const Text& command, const ChildStarted& started) {
  HideAllWindows();
  MoveScreenCursor(0, 0);
  Text shell = CommandProcessor();
  // Logged while no window is current: the file gets it, the screen not.
  LogLine('=', "Shell: " + command);

  std::string shellArg = shell.str();  // from the environment: as it came
  std::string commandArg = command.CStr();
  const char* argv[] = {shellArg.c_str(), "-c", commandArg.c_str(), nullptr};
  ActiveConsole().Suspend();
  const ChildEnd end = RunChild(argv, started);  // ignores SIGINT and SIGQUIT while it waits
  ActiveConsole().Resume();
  // For the log file only, as the Shell line; the run goes on whatever the
  // processor did.
  if (end.started && end.signalled) {
    LogLine('!', "Processor ended by signal " + SignalName(end.code));
  } else if (end.started && end.code != 0) {
    LogLine('!', "Processor ended with exit code " + NumToText(end.code));
  }
  ShowAllWindows();
  HideCursor();
  // A signal that ended the wait ends the run here: hide-back, 128 + N.
  SafePoint();
}

}  // namespace vardmol
