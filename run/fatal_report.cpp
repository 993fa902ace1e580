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
#include "tui/toolkit.h"
#include "tui/windows.h"

namespace vardmol {

namespace {

constexpr std::uint16_t kFatalToneHz = 880;
constexpr std::uint16_t kFatalToneMs = 1000;
constexpr std::uint32_t kFatalPauseMs = 500;

// Behind the report in the chain, at every end: the screen saved at start
// comes back. Should the report itself end the program (memory running out
// again for the box, a fault), the sequence goes on from here, so the
// windows are still closed and the screen put back; ending again clears
// the mark of that second error, which needs no line of its own.
void CloseWindowsAtExit(void*) {
  CloseAllWindows();
  EndProgram(ExitCode);
}

// Reports a runtime error: the error file, standard error when headless, a
// box.
void ReportErrorAtExit(void*) {
  if (!ErrorAddressSet) return;
  Text text = ErrorText(ExitCode, ErrorAddress);
  ErrorAddressSet = false;
  ErrorAddress = 0;
  ErrorReport(text);
}

// Appends the error line to the error file; nothing happens when the file
// cannot be opened or created.
void AppendErrorLine(const Text& errorFile, const Text& line) {
  FileHandle handle(FileOpenAppend(SystemName{errorFile.view()}, kModeReadWriteDenyNone));
  if (!handle) return;
  FileWrite(handle.get(), line.chars, static_cast<std::uint32_t>(line.size()));
}

}  // namespace

void ChainFatalExitHandler() {
  ChainExitHandler(CloseWindowsAtExit);
  ChainExitHandler(ReportErrorAtExit);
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
  if (AnyWindowHidden()) ActiveConsole().Resume();
  Text boxText = " " + text;
  MessageBox(kFatalBoxScheme, Text(), boxText.view(), nullptr, 0);
  if (!headless) {
    BeepTone(kFatalToneHz, kFatalToneMs);
    Delay(kFatalPauseMs);
  }
  CloseWindow();
}

}  // namespace vardmol
