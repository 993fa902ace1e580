// The settings record: the five settings of the program as one 408-byte
// record, stored byte for byte in VARDMOL.INI beside the executable.
#pragma once

#include <cstddef>
#include <cstdint>

#include "outbound/address.h"
#include "services/counted_string.h"

namespace vardmol {

inline constexpr std::size_t kSettingsRecordSize = 408;

struct SettingsRecord {
  FidoAddress MainAka;          // main address; its zone is the main outbound's
  CountedString<128> Outbound;  // main outbound directory, no final '/'
  CountedString<128> Logfile;   // log file; empty = no log
  CountedString<4> FlowExt;     // hiding extension with its dot, e.g. ".HID"
  CountedString<128> Execute;   // processor command; empty = none
};
static_assert(sizeof(SettingsRecord) == kSettingsRecordSize);
static_assert(offsetof(SettingsRecord, MainAka) == 0);
static_assert(offsetof(SettingsRecord, Outbound) == 16);
static_assert(offsetof(SettingsRecord, Logfile) == 145);
static_assert(offsetof(SettingsRecord, FlowExt) == 274);
static_assert(offsetof(SettingsRecord, Execute) == 279);

// The one settings record of the run; all zeros until loaded.
extern SettingsRecord Settings;

inline constexpr std::int32_t kSettingsLoaded = 0;
inline constexpr std::int32_t kSettingsShort = 1;
inline constexpr std::int32_t kSettingsMissing = 2;

// ProgramDir() + "VARDMOL.INI".
Text SettingsFile();
// 0 = loaded; 1 = file opened but shorter than 408 bytes; 2 = not opened.
// The record is all zeros unless the result is 0. A length byte above its
// field's capacity is stored as the capacity.
std::int32_t LoadSettings();
// Writes the record to a new file beside VARDMOL.INI and renames it over
// the old one, so VARDMOL.INI is never left half-written. False when the
// file could not be written; the record in memory is unchanged.
bool SaveSettings();

// The same on a given path (tests and tools).
std::int32_t LoadSettingsFrom(const Text& path, SettingsRecord& record);
bool SaveSettingsTo(const Text& path, const SettingsRecord& record);

}  // namespace vardmol
