// --show-settings and --set: the settings record read and written without
// the setup screen.
#include <string>
#include <string_view>
#include <vector>

#include "outbound/address.h"
#include "outbound/aka_rules.h"
#include "run/settings.h"
#include "run/tools_internal.h"
#include "services/ascii.h"
#include "services/cp437.h"
#include "services/error_line.h"
#include "services/text.h"

namespace vardmol {
namespace {

std::string SettingValue(const SettingsRecord& r, int i) {
  switch (i) {
    case 0:
      return FormatAddress(r.MainAka).str();
    case 1:
      return Shown(r.Outbound.view());
    case 2:
      return Shown(r.Logfile.view());
    case 3:
      return Shown(r.FlowExt.view());
    default:
      return Shown(r.Execute.view());
  }
}

// The name without blanks, in lower case: "Main AKA", "mainaka" and
// "MAIN AKA" are one name.
std::string NameKey(std::string_view name) {
  std::string key;
  for (char c : name) {
    if (c == ' ' || c == '\t') continue;
    key += AsciiLower(c);
  }
  return key;
}

// Applies NAME=VALUE to the record as the setup screen stores a typed value;
// empty when it could, else why not.
std::string Assign(SettingsRecord& r, std::string_view assignment) {
  const std::size_t eq = assignment.find('=');
  if (eq == std::string_view::npos) return "not NAME=VALUE: " + std::string(assignment);
  const std::string key = NameKey(assignment.substr(0, eq));
  const std::string_view value = assignment.substr(eq + 1);
  int field = -1;
  for (int i = 0; i < 5; ++i) {
    if (NameKey(kSettingNames[i]) == key) field = i;
  }
  if (field < 0) {
    return "no setting named " + std::string(assignment.substr(0, eq)) +
           " (Main AKA, Outbound, Logfile, Flow Ext, Execute)";
  }
  const std::string name = kSettingNames[field];
  std::string bytes;
  if (!Cp437FromUtf8(value, bytes)) return name + ": a character code page 437 lacks";
  if (field == 0) {
    const Text upper = UpperText(Text(bytes));
    if (bytes.size() > 20) return name + ": longer than 20 characters";
    if (!bytes.empty()) {
      std::string problem = MainAkaTextProblem(upper.view());
      if (!problem.empty()) return name + ": " + problem;
    }
    r.MainAka = ParseAddress(upper, false);
    return "";
  }
  const std::size_t capacity = field == 3 ? 4 : 128;
  if (bytes.size() > capacity) {
    return name + ": longer than " + std::to_string(capacity) + " characters";
  }
  switch (field) {
    case 1:
      r.Outbound = bytes;
      break;
    case 2:
      r.Logfile = bytes;
      break;
    case 3:
      r.FlowExt = UpperText(Text(bytes));
      break;
    default:
      r.Execute = bytes;
      break;
  }
  return "";
}

}  // namespace

int ShowSettingsTool() {
  if (!LoadOrSay()) return 1;
  std::string text;
  for (int i = 0; i < 5; ++i) {
    text += std::string(kSettingNames[i]) + " = " + SettingValue(Settings, i) + "\n";
  }
  Out(text);
  return 0;
}

int SetTool(const std::vector<std::string>& assignments) {
  // From the current file, or from an empty record when there is none.
  const std::int32_t loaded = LoadSettings();
  if (loaded == kSettingsUnreadable) {
    ErrorLine("cannot read " + SettingsFile().str() + " (" + SystemReason(SettingsError) + ")");
    return 1;
  }
  SettingsRecord record = Settings;
  for (const std::string& a : assignments) {
    std::string problem = Assign(record, a);
    if (!problem.empty()) {
      ErrorLine(problem + "; nothing written");
      return 1;
    }
  }
  TrimOutbound(record);
  SettingProblem problem = FirstSettingProblem(record);
  if (problem.field != 0) {
    ErrorLine(std::string(kSettingNames[problem.field - 1]) + ": " + problem.text +
              "; nothing written");
    return 1;
  }
  if (!SaveSettingsTo(SettingsFile(), record)) {
    ErrorLine("cannot save " + SettingsFile().str() + " (" + SystemReason(SettingsError) + ")");
    return 1;
  }
  return 0;
}

}  // namespace vardmol
