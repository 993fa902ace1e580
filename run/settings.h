// Loading and saving the settings record (outbound/settings_record.h) in
// VARDMOL.INI beside the executable, and the one record of the run.
#pragma once

#include <cstdint>

#include "outbound/settings_record.h"
#include "services/counted_string.h"

namespace vardmol {

// The one settings record of the run; all zeros until loaded.
extern SettingsRecord Settings;

inline constexpr std::int32_t kSettingsLoaded = 0;
inline constexpr std::int32_t kSettingsShort = 1;
inline constexpr std::int32_t kSettingsMissing = 2;

// ProgramDir() + "VARDMOL.INI", in the system's form (as ProgramDir is).
Text SettingsFile();
// 0 = loaded; 1 = file opened but shorter than 408 bytes; 2 = not opened.
// The record is all zeros unless the result is 0. A length byte above its
// field's capacity is stored as the capacity.
std::int32_t LoadSettings();
// Writes the record to a new file beside VARDMOL.INI and renames it over
// the old one, so VARDMOL.INI is never left half-written. False when the
// file could not be written; the record in memory is unchanged.
bool SaveSettings();

// The same on a given path (tests and tools), in the system's form.
std::int32_t LoadSettingsFrom(const Text& path, SettingsRecord& record);
bool SaveSettingsTo(const Text& path, const SettingsRecord& record);

}  // namespace vardmol
