// The setup run: the form that edits the five settings and saves VARDMOL.INI.
#pragma once

#include <cstdint>

namespace vardmol {

// Saves the settings record; false when the file could not be written.
using SettingsSaver = bool (*)();

// Shows the setup form until the user leaves it; saving happens inside
// (SaveSettings). Without a terminal it writes a message to standard error
// and ends the program with exit code 1, touching no file.
void RunSetup();

// The form itself, saving with save: what RunSetup does on a terminal.
void RunSetupForm(SettingsSaver save);

}  // namespace vardmol
