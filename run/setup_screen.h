// The setup run: the form that edits the five settings and saves VARDMOL.INI.
#pragma once

#include <cstdint>

#include "outbound/settings_record.h"

namespace vardmol {

// Saves the settings record; false when the file could not be written.
using SettingsSaver = bool (*)(const SettingsRecord& record);

// Shows the setup form on record until the user leaves it; saving happens
// inside (SaveSettings). loaded is the result of loading the record
// (LoadSettings): a record that was not loaded starts from the defaults.
// Without a terminal it writes a message to standard error (naming the
// directory looked in when the file is missing) and ends the program with
// exit code 1, touching no file.
void RunSetup(std::int32_t loaded, SettingsRecord& record);

// The form itself on record, saving with save: what RunSetup does on a
// terminal.
void RunSetupForm(SettingsRecord& record, SettingsSaver save);

}  // namespace vardmol
