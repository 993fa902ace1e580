#include "run/fatal_report.h"

#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "log/log_writer.h"
#include "platform/console.h"
#include "services/files.h"
#include "services/process.h"
#include "services/runtime.h"
#include "services/text.h"
#include "tui/dialogs.h"
#include "tui/screen.h"
#include "tui/windows.h"

namespace vardmol {

namespace {

// The value ExitHandler held when FatalExitHandler was chained in.
ExitProc KeptExitHandler = nullptr;

constexpr std::uint16_t kFatalToneHz = 880;
constexpr std::uint16_t kFatalToneMs = 1000;
constexpr std::uint32_t kFatalPauseMs = 500;

// Stands in for the rest of FatalExitHandler while the report runs: should
// the report itself end the program (memory running out again for the box),
// the windows are still closed and the screen put back.
void CloseWindowsOnExit() {
  ExitHandler = KeptExitHandler;
  CloseAllWindows();
  EndProgram(ExitCode);
}

// Appends the error line to the error file; nothing happens when the file
// cannot be opened or created.
void AppendErrorLine(const Text& errorFile, const Text& line) {
  FileHandle handle(FileOpenAppend(SystemName{errorFile.view()}, kModeReadWriteDenyNone));
  if (!handle) return;
  FileWrite(handle.get(), line.chars, static_cast<std::uint32_t>(line.size()));
}

// True while windows are taken off the screen, as they are while the TIC
// processor runs with the terminal given back to it.
bool WindowsHidden() {
  for (const WindowRec* w = WindowList; w != nullptr; w = w->Next) {
    if (w->Hidden != 0) return true;
  }
  return false;
}

}  // namespace

void ChainFatalExitHandler() {
  KeptExitHandler = ExitHandler;
  ExitHandler = FatalExitHandler;
}

Text ErrorText(std::int32_t code, std::uintptr_t address) {
  return "Runtime error " + NumToText(code) + " at Addr " +
         UpperText(HexText(static_cast<std::uint32_t>(address), 8));
}

Text ErrorFileOf(const Text& exePath) {
  return StripExt(exePath) + ".ERR";
}

Text ErrorFile() {
  // The program file's own name, in the directory of the settings.
  const Text program = CommandWord(0);
  return ProgramDir() + ErrorFileOf(program).view().substr(DirPart(program).size());
}

void ErrorReport(const Text& text) {
  ErrorReportTo(text, ErrorFile());
}

void ErrorReportTo(const Text& text, const Text& errorFile) {
  // The line goes to the file before the box opens: the box needs memory,
  // which may be what ran out, and the line must not be lost with it.
  Text line = LogPrefix('!') + text;
  AppendErrorLine(errorFile, line + "\n");
  bool headless = ActiveConsole().Headless();
  if (headless) StandardErrorWrite((line + "\n").view());

  // A fault while the processor ran: take the terminal again so that the
  // box is seen.
  if (WindowsHidden()) ActiveConsole().Resume();
  Text boxText = " " + text;
  MessageBox(kFatalBoxScheme, Text(), boxText.view(), nullptr, 0);
  if (!headless) {
    BeepTone(kFatalToneHz, kFatalToneMs);
    Delay(kFatalPauseMs);
  }
  CloseWindow();
}

void FatalExitHandler() {
  ExitHandler = KeptExitHandler;
  if (ErrorAddressSet) {
    Text text = ErrorText(ExitCode, ErrorAddress);
    ErrorAddressSet = false;
    ErrorAddress = 0;
    ExitHandler = CloseWindowsOnExit;
    ErrorReport(text);
    ExitHandler = KeptExitHandler;
  }
  CloseAllWindows();
  EndProgram(ExitCode);
}

}  // namespace vardmol
