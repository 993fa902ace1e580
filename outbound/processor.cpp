#include "outbound/processor.h"

#include "log/log_writer.h"
#include "platform/console.h"
#include "services/process.h"
#include "tui/screen.h"
#include "tui/windows.h"

namespace vardmol {

Text CommandProcessor() {
  Text shell = GetEnvVar("COMSPEC");
  if (shell.empty()) shell = "/bin/sh";
  return shell;
}

void RunProcessor(const Text& command, ChildStarted started) {
  // The processing window, then the banner window.
  HideWindow();
  HideWindow();
  MoveScreenCursor(0, 0);
  Text shell = CommandProcessor();
  // Logged while no window is current: the file gets it, the screen not.
  LogLine('=', "Shell: " + command);

  std::string shellArg = shell.str();  // from the environment: as it came
  std::string commandArg = command.CStr();
  const char* argv[] = {shellArg.c_str(), "-c", commandArg.c_str(), nullptr};
  ActiveConsole().Suspend();
  RunProgramArgv(argv, started);  // ignores SIGINT and SIGQUIT while it waits
  ActiveConsole().Resume();

  ShowWindow();
  ShowWindow();
  HideCursor();
}

}  // namespace vardmol
