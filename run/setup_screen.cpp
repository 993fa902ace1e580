#include "run/setup_screen.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "outbound/address.h"
#include "platform/console.h"
#include "run/main_program.h"
#include "run/settings.h"
#include "services/cp437.h"
#include "services/error_line.h"
#include "services/process.h"
#include "services/runtime.h"
#include "tui/dialogs.h"
#include "tui/field.h"
#include "tui/screen.h"
#include "tui/windows.h"

namespace vardmol {

namespace {

// The selected field, 1 to 5, while the form is up.
std::uint16_t CurrentField = 1;
// The window number of the status line.
std::uint16_t StatusWindow = 0;

// The desktop covers the processing window's area (kWorkArea).
constexpr WinArea kStatusArea{1, 25, 80, 1};
constexpr WinArea kSetupArea{10, 11, 64, 10};

constexpr std::uint8_t kStatusFrame = 1;  // no frame

constexpr std::uint16_t kLabelCol = 2;
constexpr std::uint16_t kValueCol = 13;
constexpr std::uint16_t kEditCol = 12;  // the left marker cell
constexpr std::int16_t kBarLength = 8;
constexpr std::uint16_t kFieldCount = 5;

enum class Setting { kMainAka, kOutbound, kLogfile, kFlowExt, kExecute };

struct SetupFieldInfo {
  Setting setting;
  const char* label;
  std::uint16_t row;
  std::uint8_t capacity;
  FieldFlags flags;
  const char* help;
};

// Outbound, Logfile and Execute name files and commands, which this file
// system tells apart by letter case: they are stored as typed. The hiding
// extension is upper-cased as it is typed. The help lines keep the program's
// long-standing wording and spelling ("masteroutbound", "HIDDING", "his
// parameters") on purpose: do not correct them.
constexpr SetupFieldInfo kSetupFields[kFieldCount] = {
    {Setting::kMainAka, "Main AKA  ", 2, 20, kFieldAddress,
     " Your MAIN-AKA. Zone is used for masteroutbound "},
    {Setting::kOutbound, "Outbound  ", 3, 128, kFieldAny,
     " Mailer masteroutbound used for the MAIN.AKA "},
    {Setting::kLogfile, "Logfile   ", 4, 128, kFieldAny,
     " Path and filename for VARDMOL logfile in TOSS-Mode "},
    {Setting::kFlowExt, "Flow Ext  ", 5, 4, kFieldUpper,
     " Extension which is used for HIDDING flowfiles "},
    {Setting::kExecute, "Execute   ", 6, 128, kFieldAny,
     " Name of TIC-Processor and his parameters "},
};

const SetupFieldInfo& FieldInfo(std::uint16_t number) {
  return kSetupFields[number - 1];
}

// The value of a setting as the form shows and edits it.
Text SettingText(Setting setting) {
  switch (setting) {
    case Setting::kMainAka:
      return FormatAddress(Settings.MainAka);
    case Setting::kOutbound:
      return Settings.Outbound;
    case Setting::kLogfile:
      return Settings.Logfile;
    case Setting::kFlowExt:
      return Settings.FlowExt;
    case Setting::kExecute:
      return Settings.Execute;
  }
  return Text();
}

// Stores an edited value, cut to its setting's capacity.
void StoreSetting(Setting setting, const Text& text) {
  switch (setting) {
    case Setting::kMainAka:
      Settings.MainAka = ParseAddress(text, false);
      break;
    case Setting::kOutbound:
      Settings.Outbound = text;
      break;
    case Setting::kLogfile:
      Settings.Logfile = text;
      break;
    case Setting::kFlowExt:
      Settings.FlowExt = text;
      break;
    case Setting::kExecute:
      Settings.Execute = text;
      break;
  }
}

void DrawForm() {
  WriteAt(0, 0, Text(std::string{kMarkCentre, kMarkTitle} + " Setup "));
  for (const SetupFieldInfo& field : kSetupFields) WriteAt(kLabelCol, field.row, field.label);
}

void ShowValues() {
  for (const SetupFieldInfo& field : kSetupFields) {
    WriteField(kValueCol, field.row, field.capacity,
               Text(std::string{kMarkHot}) + SettingText(field.setting));
  }
}

Text HelpText(std::uint16_t number) {
  return Text(FieldInfo(number).help) + kMarkRight + kMarkHot + "Esc" + kMarkHot + " Done ";
}

void EditCurrentField() {
  const SetupFieldInfo& field = FieldInfo(CurrentField);
  Text edited =
      EditAt(kEditCol, field.row, SettingText(field.setting), field.capacity, field.flags);
  StoreSetting(field.setting, edited);
}

enum class SaveAnswer { kSave, kLeave, kStay };

SaveAnswer AskToSave() {
  const std::string question = kMarkCentre + std::string("Save configuration ?");
  std::int16_t answer =
      MessageBox(kQuestionScheme, Text(), question, &YesNoCancelButtons, kAnswerYes);
  if (answer == kAnswerYes) return SaveAnswer::kSave;
  if (answer == kAnswerNo) return SaveAnswer::kLeave;
  return SaveAnswer::kStay;
}

// text is in the system's form (a path, or a problem that names one): the
// box shows its CP437 form.
void Tell(const std::string& text) {
  MessageBox(kQuestionScheme, Text(), kMarkCentre + ShownCp437(text), &OkButtons, kAnswerYes);
}

// Saves only settings that can work; a refusal names the field and puts the
// bar on it, a failed save says why. True when the file was written.
bool CheckAndSave(SettingsSaver save) {
  TrimOutbound(Settings);
  SettingProblem problem = FirstSettingProblem(Settings);
  if (problem.field != 0) {
    Tell(std::string(kSettingNames[problem.field - 1]) + ": " + problem.text);
    CurrentField = static_cast<std::uint16_t>(problem.field);
    return false;
  }
  if (save()) return true;
  Tell("Cannot save " + SettingsFile().str() + ": " + SystemReason(SettingsError));
  return false;
}

}  // namespace

void RunSetupForm(SettingsSaver save) {
  OpenWindow(kWorkArea, kFrameNone, kDesktopScheme);
  StatusWindow = OpenWindow(kStatusArea, kStatusFrame, kStatusScheme);
  OpenWindow(kSetupArea, kFrameShadow, kWorkScheme);
  DrawForm();
  CurrentField = 1;
  for (;;) {
    ShowValues();
    WriteStatus(static_cast<std::uint8_t>(StatusWindow), HelpText(CurrentField));
    HighlightBar(kLabelCol, static_cast<std::int16_t>(CurrentField + 1), kBarLength);
    KeyCode key = GetKey();
    RestoreBar();
    switch (key) {
      case kKeyEnter:
        EditCurrentField();
        break;
      case kKeyUp:
        if (CurrentField > 1) --CurrentField;
        break;
      case kKeyDown:
        if (CurrentField < kFieldCount) ++CurrentField;
        break;
      case kKeyF10:
        if (CheckAndSave(save)) return;
        break;
      case kKeyEsc:
        switch (AskToSave()) {
          case SaveAnswer::kSave:
            if (CheckAndSave(save)) return;
            break;
          case SaveAnswer::kLeave:
            return;
          case SaveAnswer::kStay:
            break;
        }
        break;
      default:
        break;
    }
  }
}

void RunSetup() {
  if (ActiveConsole().Headless()) {
    StandardErrorWrite(
        "vardmol: the setup screen needs a terminal; nothing was written.\n"
        "It opens with /SETUP and whenever " +
        SettingsFile().str() +
        " is missing or shorter than 408 bytes.\n"
        "Run `vardmol /SETUP` in a terminal to write the settings.\n");
    EndProgram(1);
  }
  RunSetupForm(SaveSettings);
}

}  // namespace vardmol
