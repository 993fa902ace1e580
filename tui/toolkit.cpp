#include "tui/toolkit.h"

#include "platform/console.h"
#include "tui/dialogs.h"
#include "tui/screen.h"
#include "tui/windows.h"

namespace vardmol {

ExceptionProc KeptHook = nullptr;

namespace {

bool Started = false;

// Stands in the hook while the abort question waits for its answer, so that
// another Ctrl+C at that key wait neither asks a second time nor, finding no
// hook, ends the program: it is claimed and ignored. Faults are passed on.
std::int32_t IgnoreBreakWhileAsking(const ExceptionReport& report) {
  return report.faultCode == kXcptSignal ? -1 : 0;
}

}  // namespace

void InitToolkit() {
  Started = true;
  ActiveConsole().KeyFlush();
  ScreenBytes = ActiveConsole().BufferBytes();
  SaveScreen();
  HideCursor();
  ConsoleWriter = WindowDevice;
  HelpProc = NoHelpBox;
  KeptHook = ExceptionHook;
  ExceptionHook = BreakHandler;
  // The run-time support's handlers already note SIGINT and SIGQUIT and hand
  // them to the hook at the safe points: nothing more to take here.
}

bool ToolkitStarted() {
  return Started;
}

void HideAllWindows() {
  // From the top down, so that each one gives back what was under it.
  for (;;) {
    WindowRec* top = nullptr;
    for (WindowRec* w = WindowList; w != nullptr; w = w->Next) {
      if (w->Hidden == 0) top = w;
    }
    if (top == nullptr) return;
    CurrentWindow = top;
    HideWindow();
  }
}

void ShowAllWindows() {
  // ShowWindow brings back the window after the current one.
  for (WindowRec* w = WindowList; w != nullptr; w = w->Next) {
    if (w->Hidden == 0) continue;
    CurrentWindow = w->Prev;
    ShowWindow();
  }
}

bool AnyWindowHidden() {
  for (const WindowRec* w = WindowList; w != nullptr; w = w->Next) {
    if (w->Hidden != 0) return true;
  }
  return false;
}

std::int32_t BreakHandler(const ExceptionReport& report) {
  if (report.faultCode != kXcptSignal) {
    ExceptionHook = KeptHook;
    return 0;
  }
  if (ActiveConsole().Headless()) EndProgramFor(EndCause::kSignal, 128 + report.signalNumber);

  ExceptionProc during = ExceptionHook;
  ExceptionHook = IgnoreBreakWhileAsking;
  std::int16_t answer =
      MessageBox(kQuestionScheme, Text(), kAbortQuestion, &YesNoButtons, kAnswerNo);
  ExceptionHook = during;
  if (answer == kAnswerYes) EndProgramFor(EndCause::kOperator, 0);
  return -1;
}

}  // namespace vardmol
