// What the sysop's tools share: their output, how a file they need is named
// in a message, and loading what they read. Each tool has a file of its own.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "outbound/control_file.h"
#include "outbound/settings_record.h"

namespace vardmol {

// Writes text on standard output.
void Out(const std::string& text);
// A file name or setting as the user reads it: UTF-8, control characters
// escaped (the copy the system gets, so that they stay control characters).
std::string Shown(std::string_view cp437);
// True when the settings were loaded (loaded is LoadSettings' result);
// false, with the reason on standard error, when they cannot be used.
bool LoadedOrSay(std::int32_t loaded);
// Opens the control file; false, with the reason on standard error, when
// it cannot be opened.
bool OpenControlFileOrSay(ControlFile& file);

// Each tool gets the settings record RunTool loaded; --check and --set also
// how the load went.
int StatusTool(const SettingsRecord& settings);
int CheckTool(const SettingsRecord& settings, std::int32_t loaded);
int ShowSettingsTool(const SettingsRecord& settings);
int SetTool(const SettingsRecord& settings, std::int32_t loaded,
            const std::vector<std::string>& assignments);

}  // namespace vardmol
