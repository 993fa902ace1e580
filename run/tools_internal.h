// What the sysop's tools share: their output, how a file they need is named
// in a message, and loading what they read. Each tool has a file of its own.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "outbound/control_file.h"

namespace vardmol {

// Writes text on standard output.
void Out(const std::string& text);
// A file name or setting as the user reads it: UTF-8, control characters
// escaped (the copy the system gets, so that they stay control characters).
std::string Shown(std::string_view cp437);
// Why the settings cannot be used, or empty when they were loaded.
std::string LoadProblem(std::int32_t loaded);
// Loads the settings; false, with the reason on standard error, when they
// cannot be used.
bool LoadOrSay();
// Opens the control file; false, with the reason on standard error, when
// it cannot be opened.
bool OpenControlFileOrSay(ControlFile& file);

int StatusTool();
int CheckTool();
int ShowSettingsTool();
int SetTool(const std::vector<std::string>& assignments);

}  // namespace vardmol
