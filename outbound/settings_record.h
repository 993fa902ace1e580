// The settings record: the five settings of the program as one 408-byte
// record, stored byte for byte in VARDMOL.INI beside the executable. The
// type lives here so that the control-file walk can read it; loading, saving
// and the one record of the run belong to run/settings.h.
#pragma once

#include <cstddef>

#include "outbound/address.h"
#include "services/counted_string.h"

namespace vardmol {

inline constexpr std::size_t kSettingsRecordSize = 408;

// A stored record: CamelCase fields, as the settings file's tools know them.
// NOLINTBEGIN(readability-identifier-naming)
struct SettingsRecord {
  FidoAddress MainAka;          // main address; its zone is the main outbound's
  CountedString<128> Outbound;  // main outbound directory, no final '/'
  CountedString<128> Logfile;   // log file; empty = no log
  CountedString<4> FlowExt;     // hiding extension with its dot, e.g. ".HID"
  CountedString<128> Execute;   // processor command; empty = none
};
// NOLINTEND(readability-identifier-naming)
static_assert(sizeof(SettingsRecord) == kSettingsRecordSize);
static_assert(offsetof(SettingsRecord, MainAka) == 0);
static_assert(offsetof(SettingsRecord, Outbound) == 16);
static_assert(offsetof(SettingsRecord, Logfile) == 145);
static_assert(offsetof(SettingsRecord, FlowExt) == 274);
static_assert(offsetof(SettingsRecord, Execute) == 279);

}  // namespace vardmol
