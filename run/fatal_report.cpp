#include "run/fatal_report.h"

#include <time.h>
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

// True once the report of the present error has its line in the error file
// (and on standard error when headless).
bool ErrorLineWritten = false;

// Behind the report in the chain, at every end: the screen saved at start
// comes back. Should the report itself end the program (memory running out
// again for the box, a fault), the sequence goes on from here, so the
// windows are still closed and the screen put back. Ending again clears
// the mark of that second error, which needs no line of its own once the
// first has its line; else the mark stays, for the last-resort line.
void CloseWindowsAtExit(void*) {
  if (ToolkitStarted()) CloseAllWindows();
  if (ErrorAddressSet && !ErrorLineWritten) return;
  EndProgram(ExitCode);
}

// Reports a runtime error: the error file, standard error when headless, a
// box.
// The line goes to standard error too when headless or toStandardError.
void WriteErrorLine(const Text& text, const Text& errorFile, bool toStandardError = false);
void ShowErrorBox(const Text& text);

void ReportErrorAtExit(void*) {
  if (!ErrorAddressSet) return;
  Text text = ErrorText(ExitCode, ErrorAddress);
  // Before the toolkit started (an error while the command line is read, in
  // a tool) there is no screen for a box: standard error has the line.
  const bool screen = ToolkitStarted();
  WriteErrorLine(text, ErrorFile(), !screen);
  // Reported: the exit sequence needs no last-resort line for it.
  ErrorLineWritten = true;
  ErrorAddressSet = false;
  ErrorAddress = 0;
  if (screen) ShowErrorBox(text);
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
  // The time zone is read now, while there is memory for it: the error
  // line's time needs it, and memory may be what ran out then.
  tzset();
}

Text ErrorText(std::int32_t code, std::uintptr_t address) {
  return "Runtime error " + NumToText(code) + " at Addr " +
         UpperText(HexText(static_cast<std::uint32_t>(address), 8));
}

Text ErrorFileOf(const Text& exePath) {
  return StripExt(exePath) + ".ERR";
}

Text ErrorFile() {
  // The program file's own name, in the directory of the settings; before
  // the command line is noted (an error that early), the program's path.
  Text program = CommandWord(0);
  if (program.empty()) {
    char path[Text::kCapacity];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path);
    if (n > 0) program = Text(std::string_view(path, static_cast<std::size_t>(n)));
  }
  return ProgramDir() + ErrorFileOf(program).view().substr(DirPart(program).size());
}

void ErrorReport(const Text& text) {
  ErrorReportTo(text, ErrorFile());
}

void ErrorReportTo(const Text& text, const Text& errorFile) {
  // The line goes to the file before the box opens: the box needs memory,
  // which may be what ran out, and the line must not be lost with it.
  WriteErrorLine(text, errorFile);
  ShowErrorBox(text);
}

namespace {

void WriteErrorLine(const Text& text, const Text& errorFile, bool toStandardError) {
  Text line = LogPrefix('!') + text;
  AppendErrorLine(errorFile, line + "\n");
  if (toStandardError || ActiveConsole().Headless()) StandardErrorWrite((line + "\n").view());
}

void ShowErrorBox(const Text& text) {
  const bool headless = ActiveConsole().Headless();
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

}  // namespace

}  // namespace vardmol
