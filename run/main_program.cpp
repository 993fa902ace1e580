#include "run/main_program.h"

#include <memory>
#include <string>

#include "outbound/control_file.h"
#include "platform/console.h"
#include "run/fatal_report.h"
#include "run/settings.h"
#include "run/setup_screen.h"
#include "services/runtime.h"
#include "services/text.h"
#include "tui/toolkit.h"
#include "tui/windows.h"

namespace vardmol {

// The two rows of the header window: name and version, description and
// "Fidonet " at the right end; release date, credit and a short text at the
// right end. The right-aligned run of the first row moves what follows to
// the second row.
Text Banner() {
  const std::string alt{kMarkAlt, kMarkTitle};  // markup state 6 on and off
  std::string b;
  b += " " + alt + "VARDMOL v0.90b" + alt;
  b += "  Changes the file-attach status of flow files";
  b += {kMarkRight, kMarkTitle};
  b += "Fidonet ";
  b += kMarkLeft + alt + " (04-Nov-97)" + alt;
  b += "     Hides held mail from the mailer, shows it again";
  b += {kMarkRight, kMarkTitle};
  b += "Freeware ";
  return Text(b);
}

void StartProgram(int argc, char** argv) {
  StartRuntime(argc, argv);
  // Lives until the process ends: the exit sequence still draws on it.
  static std::unique_ptr<Console> console = CreateConsole();
  SetActiveConsole(console.get());
  InitToolkit();

  ChainFatalExitHandler();
  OpenWindow(kHeaderArea, kFrame, kHeaderScheme);
  WriteAt(1, 1, Banner());
}

void OpenProcessingWindow() {
  OpenWindow(kWorkArea, kFrame, kWorkScheme);
}

[[noreturn]] void MainProgram(int argc, char** argv) {
  StartProgram(argc, argv);
  std::int32_t loaded = LoadSettings();
  bool setup = loaded != kSettingsLoaded || UpperText(CommandWord(1)) == "/SETUP";
  if (setup) {
    RunSetup();  // refuses to run without a terminal
  } else {
    OpenProcessingWindow();
    ProcessControlFile(Settings);
  }
  EndProgram(0);
}

}  // namespace vardmol
