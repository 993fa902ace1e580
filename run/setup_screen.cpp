#include "run/setup_screen.h"

#include <unistd.h>

#include <cerrno>
#include <string>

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
constexpr std::uint16_t kFieldCount = kSettingCount;
constexpr std::size_t kLabelWidth = 10;

// Field number 1 to 5 is the table's setting number - 1, on row number + 1.
const SettingInfo& FieldInfo(std::uint16_t number) {
  return kSettingTable[number - 1];
}
std::uint16_t FieldRow(std::uint16_t number) {
  return static_cast<std::uint16_t>(number + 1);
}
std::uint8_t FieldCapacity(const SettingInfo& setting) {
  return static_cast<std::uint8_t>(setting.capacity);
}
FieldFlags FlagsOf(SettingShape shape) {
  switch (shape) {
    case SettingShape::kAddress:
      return kFieldAddress;
    case SettingShape::kUpper:
      return kFieldUpper;
    case SettingShape::kPath:
    case SettingShape::kCommand:
      break;
  }
  return kFieldAny;
}

void DrawForm() {
  WriteAt(0, 0, Text(std::string{kMarkCentre, kMarkTitle} + " Setup "));
  for (std::uint16_t n = 1; n <= kFieldCount; ++n) {
    std::string label = FieldInfo(n).name;
    label.resize(kLabelWidth, ' ');
    WriteAt(kLabelCol, FieldRow(n), Text(label));
  }
}

void ShowValues(const SettingsRecord& record) {
  for (std::uint16_t n = 1; n <= kFieldCount; ++n) {
    const SettingInfo& setting = FieldInfo(n);
    WriteField(kValueCol, FieldRow(n), FieldCapacity(setting),
               Text(std::string{kMarkHot}) + setting.value(record));
  }
}

Text HelpText(std::uint16_t number) {
  return Text(FieldInfo(number).help) + kMarkRight + kMarkHot + "Esc" + kMarkHot + " Done ";
}

void EditCurrentField(SettingsRecord& record) {
  const SettingInfo& setting = FieldInfo(CurrentField);
  Text edited = EditAt(kEditCol, FieldRow(CurrentField), setting.value(record),
                       FieldCapacity(setting), FlagsOf(setting.shape));
  setting.store(record, edited);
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
bool CheckAndSave(SettingsRecord& record, SettingsSaver save) {
  TrimOutbound(record);
  SettingProblem problem = FirstSettingProblem(record, SettingCheck::kSave);
  if (problem.field != 0) {
    Tell(ProblemLine(problem));
    CurrentField = static_cast<std::uint16_t>(problem.field);
    return false;
  }
  if (save(record)) return true;
  Tell("Cannot save " + SettingsFile().str() + ": " + SystemReason(SettingsError));
  return false;
}

}  // namespace

void RunSetupForm(SettingsRecord& record, SettingsSaver save) {
  OpenWindow(kWorkArea, kFrameNone, kDesktopScheme);
  StatusWindow = OpenWindow(kStatusArea, kStatusFrame, kStatusScheme);
  OpenWindow(kSetupArea, kFrameShadow, kWorkScheme);
  DrawForm();
  CurrentField = 1;
  for (;;) {
    ShowValues(record);
    WriteStatus(static_cast<std::uint8_t>(StatusWindow), HelpText(CurrentField));
    HighlightBar(kLabelCol, static_cast<std::int16_t>(CurrentField + 1), kBarLength);
    KeyCode key = GetKey();
    RestoreBar();
    switch (key) {
      case kKeyEnter:
        EditCurrentField(record);
        break;
      case kKeyUp:
        if (CurrentField > 1) --CurrentField;
        break;
      case kKeyDown:
        if (CurrentField < kFieldCount) ++CurrentField;
        break;
      case kKeyF10:
        if (CheckAndSave(record, save)) return;
        break;
      case kKeyEsc:
        switch (AskToSave()) {
          case SaveAnswer::kSave:
            if (CheckAndSave(record, save)) return;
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

void RunSetup(std::int32_t loaded, SettingsRecord& record) {
  if (ActiveConsole().Headless()) {
    std::string text;
    if (loaded == kSettingsMissing) {
      // Perhaps the wrong directory rather than a first start: say which.
      text += "vardmol: no settings file VARDMOL.INI in " + ProgramDir().str() +
              "\n"
              "Choose another instance directory with --dir DIR or VARDMOL_DIR=DIR, or write the "
              "settings here with `vardmol --set \"Main AKA=zone:net/node\"`.\n";
    }
    text +=
        "vardmol: the setup screen needs a terminal; nothing was written.\n"
        "It opens with /SETUP and whenever " +
        SettingsFile().str() +
        " is missing or shorter than 408 bytes.\n"
        "Run `vardmol /SETUP` in a terminal to write the settings.\n";
    StandardErrorWrite(text);
    EndProgram(1);
  }
  // A new instance starts from the defaults; /SETUP edits what is there.
  if (loaded != kSettingsLoaded) record = DefaultSettings();
  RunSetupForm(record, SaveSettings);
}

}  // namespace vardmol
