// --show-settings and --set: the settings record read and written without
// the setup screen.
#include <string>
#include <string_view>
#include <vector>

#include "outbound/aka_rules.h"
#include "run/settings.h"
#include "run/tools_internal.h"
#include "services/ascii.h"
#include "services/cp437.h"
#include "services/error_line.h"
#include "services/text.h"

namespace vardmol {
namespace {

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
// empty when it could, else why not. field is the setting's index.
std::string Assign(SettingsRecord& r, std::string_view assignment, std::size_t& field) {
  const std::size_t eq = assignment.find('=');
  if (eq == std::string_view::npos) return "not NAME=VALUE: " + std::string(assignment);
  const std::string key = NameKey(assignment.substr(0, eq));
  const std::string_view value = assignment.substr(eq + 1);
  field = kSettingCount;
  for (std::size_t i = 0; i < kSettingCount; ++i) {
    if (NameKey(kSettingTable[i].name) == key) field = i;
  }
  if (field == kSettingCount) {
    return "no setting named " + std::string(assignment.substr(0, eq)) + " (" + SettingNameList() +
           ")";
  }
  const SettingInfo& setting = kSettingTable[field];
  const std::string name = setting.name;
  std::string bytes;
  if (!Cp437FromUtf8(value, bytes)) return name + ": a character code page 437 lacks";
  if (bytes.size() > setting.capacity) {
    return name + ": longer than " + std::to_string(setting.capacity) + " characters";
  }
  Text typed(bytes);
  if (setting.shape == SettingShape::kAddress || setting.shape == SettingShape::kUpper) {
    typed = UpperText(typed);
  }
  // An address is checked as typed: its stored value could not show what
  // was wrong with the text.
  if (setting.shape == SettingShape::kAddress && !typed.empty()) {
    std::string problem = MainAkaTextProblem(typed.view());
    if (!problem.empty()) return name + ": " + problem;
  }
  setting.store(r, typed);
  return "";
}

}  // namespace

int ShowSettingsTool(const SettingsRecord& settings) {
  std::string text;
  for (const SettingInfo& s : kSettingTable) {
    const Text value = s.value(settings);
    // The address is the program's own text; the others are shown as the
    // system gets them.
    text += std::string(s.name) + " = " +
            (s.shape == SettingShape::kAddress ? value.str() : Shown(value.view())) + "\n";
  }
  Out(text);
  return 0;
}

int SetTool(const SettingsRecord& current, std::int32_t loaded,
            const std::vector<std::string>& assignments) {
  // From the current file, or from the defaults when there is none.
  if (loaded == kSettingsUnreadable) {
    ErrorLine("cannot read " + SettingsFile().str() + " (" + SystemReason(SettingsError) + ")");
    return 1;
  }
  const bool fresh = loaded != kSettingsLoaded;
  SettingsRecord record = fresh ? DefaultSettings() : current;
  bool given[kSettingCount] = {};
  for (const std::string& a : assignments) {
    std::size_t field = kSettingCount;
    std::string problem = Assign(record, a, field);
    if (!problem.empty()) {
      ErrorLine(problem + "; nothing written");
      return 1;
    }
    given[field] = true;
  }
  TrimOutbound(record);
  SettingProblem problem = FirstSettingProblem(record, SettingCheck::kSave);
  if (problem.field != 0) {
    const SettingInfo& setting = kSettingTable[problem.field - 1];
    std::string hint;
    // A default that does not fit this machine: say where it came from.
    if (fresh && !given[problem.field - 1] && !setting.fallback().empty()) {
      hint = " (the default " + Shown(setting.value(record).view()) + "; give " + setting.name +
             "=...)";
    }
    ErrorLine(ProblemLine(problem) + hint + "; nothing written");
    return 1;
  }
  if (!SaveSettingsTo(SettingsFile(), record)) {
    ErrorLine("cannot save " + SettingsFile().str() + " (" + SystemReason(SettingsError) + ")");
    return 1;
  }
  // The mailer's user may have other rights and another PATH, so these do
  // not stop the save; but what --check would say of a setting written now
  // is said here too.
  for (std::size_t i = 0; i < kSettingCount; ++i) {
    if (!given[i] && !(fresh && !kSettingTable[i].fallback().empty())) continue;
    const std::string lint = SettingProblemOf(i, record, SettingCheck::kLint);
    if (!lint.empty()) {
      ErrorLine(std::string(kSettingTable[i].name) + ": " + lint + " (saved all the same)");
    }
  }
  return 0;
}

}  // namespace vardmol
