// Loading and saving the settings record (outbound/settings_record.h) in
// VARDMOL.INI beside the executable, and the one record of the run.
#pragma once

#include <cstdint>
#include <string>

#include "outbound/settings_record.h"
#include "services/counted_string.h"

namespace vardmol {

// The one settings record of the run; all zeros until loaded.
extern SettingsRecord Settings;

inline constexpr std::int32_t kSettingsLoaded = 0;
inline constexpr std::int32_t kSettingsShort = 1;
inline constexpr std::int32_t kSettingsMissing = 2;
// The file is there but cannot be opened (no right, too many open files, a
// directory): not a first start, so no setup form over it.
inline constexpr std::int32_t kSettingsUnreadable = 3;

// The errno value behind the last load that gave kSettingsUnreadable or
// the last save that failed; 0 otherwise.
extern int SettingsError;

// ProgramDir() + "VARDMOL.INI", in the system's form (as ProgramDir is).
Text SettingsFile();
// 0 = loaded; 1 = file opened but shorter than 408 bytes; 2 = missing;
// 3 = there but not openable (SettingsError says why).
// The record is all zeros unless the result is 0. A length byte above its
// field's capacity is stored as the capacity.
std::int32_t LoadSettings();
// Writes the record to a new file beside VARDMOL.INI and renames it over
// the old one, so VARDMOL.INI is never left half-written. False when the
// file could not be written; the record in memory is unchanged.
bool SaveSettings();

// The settings' names as the setup screen labels them, in its order.
inline constexpr const char* kSettingNames[5] = {"Main AKA", "Outbound", "Logfile", "Flow Ext",
                                                 "Execute"};

// Drops a final '/' of Outbound ("/" itself stays), as the form stores it.
void TrimOutbound(SettingsRecord& record);

// The first setting, in the form's order, that cannot work: its number (1 to
// 5) and what is wrong; number 0 when all can. The rules of the setup form
// and of --set: Main AKA one exact address, Outbound an existing directory,
// Logfile empty or in an existing directory, Flow Ext a dot and one to three
// letters or digits that the mailer gives no meaning to.
struct SettingProblem {
  int field = 0;
  std::string text;
};
SettingProblem FirstSettingProblem(const SettingsRecord& record);

// The same on a given path (tests and tools), in the system's form.
std::int32_t LoadSettingsFrom(const Text& path, SettingsRecord& record);
bool SaveSettingsTo(const Text& path, const SettingsRecord& record);

}  // namespace vardmol
