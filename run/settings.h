// The settings: the one table of the five settings (name, field, capacity,
// shape, checks, default) that the setup form, --show-settings, --set,
// --check and a run's load all loop over, and loading and saving the record
// (outbound/settings_record.h) in VARDMOL.INI in the instance directory.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "outbound/settings_record.h"
#include "services/counted_string.h"

namespace vardmol {

inline constexpr std::int32_t kSettingsLoaded = 0;
inline constexpr std::int32_t kSettingsShort = 1;
inline constexpr std::int32_t kSettingsMissing = 2;
// The file is there but cannot be opened (no right, too many open files, a
// directory): not a first start, so no setup form over it.
inline constexpr std::int32_t kSettingsUnreadable = 3;

// The errno value behind the last load that gave kSettingsUnreadable or
// the last save that failed; 0 otherwise.
extern int SettingsError;

// How a setting's value is typed, shown and stored.
enum class SettingShape {
  kAddress,  // one exact address, typed in upper case, stored as its value
  kPath,     // a file or directory name, stored as typed
  kUpper,    // upper-cased as it is typed
  kCommand,  // a shell command line, stored as typed
};

// How strictly a record is looked at.
enum class SettingCheck {
  // The record as a run loads it: what the form and --set could have
  // written (length bytes within the field, no control characters, Main
  // AKA an exact address, Flow Ext a hiding extension). Nothing on disk is
  // looked at.
  kStored,
  // The form and --set before they save: the stored rules, and the paths
  // as the system finds them (Outbound an existing directory other than
  // "/", Logfile in one).
  kSave,
  // --check: the save rules and the usual mistakes (an outbound that is
  // not absolute or not writable, a log this user cannot write, a root run
  // on another user's outbound, a processor not found).
  kLint,
};

// One setting. Values are CP437, as the record keeps them.
struct SettingInfo {
  const char* name;      // as the setup screen labels it, and --set names it
  std::size_t capacity;  // characters a value may have
  SettingShape shape;
  const char* help;  // the setup screen's status line
  // The value as the form edits it and --show-settings prints it.
  Text (*value)(const SettingsRecord& record);
  // Stores a value of at most capacity characters in the record.
  void (*store)(SettingsRecord& record, const Text& value);
  // The length byte as the file holds it (a damaged file may claim more
  // than the field holds); for the address, the length of its written form.
  std::size_t (*storedLength)(const SettingsRecord& record);
  // What is wrong with the value beyond the rules every setting shares;
  // empty when it can be used.
  std::string (*problem)(const SettingsRecord& record, SettingCheck check);
  // The value of a new record (CP437); empty: none.
  Text (*fallback)();
};

inline constexpr std::size_t kSettingCount = 5;
// In the setup screen's order.
extern const std::array<SettingInfo, kSettingCount> kSettingTable;

// The settings' names, for messages: "Main AKA, Outbound, ...".
std::string SettingNameList();

// What is wrong with setting number index (0-based) of the record, or
// empty: the shared rules (length byte, control characters), then the
// setting's own.
std::string SettingProblemOf(std::size_t index, const SettingsRecord& record, SettingCheck check);

// The first setting, in the form's order, that cannot be used: its number
// (1 to 5) and what is wrong; number 0 when all can.
struct SettingProblem {
  int field = 0;
  std::string text;
};
SettingProblem FirstSettingProblem(const SettingsRecord& record, SettingCheck check);

// "Main AKA: not set": the setting's name and what is wrong.
std::string ProblemLine(const SettingProblem& problem);

// A new record: every setting at its default. Flow Ext .HID; Outbound and
// Logfile the package's paths when the build sets them, else Outbound
// /var/spool/ftn/outb (where Debian's FidoNet packages keep it) and Logfile
// vardmol.log in the instance directory (none when that path does not fit
// the field or CP437); Main AKA and Execute none.
SettingsRecord DefaultSettings();

// Drops a final '/' of Outbound ("/" itself stays), as the form stores it.
void TrimOutbound(SettingsRecord& record);

// ProgramDir() + "VARDMOL.INI", in the system's form (as ProgramDir is).
Text SettingsFile();
// 0 = loaded; 1 = file opened but shorter than 408 bytes; 2 = missing;
// 3 = there but not openable (SettingsError says why). The record is all
// zeros unless the result is 0, else the file's first 408 bytes as they
// stand (length bytes too: the checks above look at them).
std::int32_t LoadSettings(SettingsRecord& record);
// Writes the record to a new file beside VARDMOL.INI and renames it over
// the old one, so VARDMOL.INI is never left half-written. False when the
// file could not be written (SettingsError says why).
bool SaveSettings(const SettingsRecord& record);
// Why a load result leaves no record to use, or empty when it was loaded:
// a missing file names the directory looked in and how to choose another.
std::string LoadProblem(std::int32_t loaded);

// The same on a given path (tests and tools), in the system's form.
std::int32_t LoadSettingsFrom(const Text& path, SettingsRecord& record);
bool SaveSettingsTo(const Text& path, const SettingsRecord& record);

}  // namespace vardmol
