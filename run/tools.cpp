#include "run/tools.h"

#include <string>
#include <string_view>
#include <vector>

#include "outbound/control_walk.h"
#include "run/settings.h"
#include "run/tools_internal.h"
#include "services/console_channel.h"
#include "services/cp437.h"
#include "services/error_line.h"
#include "services/text.h"

namespace vardmol {

void Out(const std::string& text) {
  StandardOutputWriter(text.data(), text.size());
}

std::string Shown(std::string_view cp437) {
  return EscapeControls(SystemCopy(cp437));
}

std::string LoadProblem(std::int32_t loaded) {
  switch (loaded) {
    case kSettingsLoaded:
      return "";
    case kSettingsShort:
      return "shorter than 408 bytes";
    case kSettingsMissing:
      return "missing (vardmol /SETUP or --set writes it)";
    default:
      return SystemReason(SettingsError);
  }
}

bool LoadOrSay() {
  std::string problem = LoadProblem(LoadSettings());
  if (problem.empty()) return true;
  ErrorLine("cannot read " + SettingsFile().str() + " (" + problem + ")");
  return false;
}

bool OpenControlFileOrSay(ControlFile& file) {
  int error = 0;
  if (file.Open(ControlFilePath(), error)) return true;
  ErrorLine("cannot read " + ControlFilePath().str() + " (" + SystemReason(error) + ")");
  return false;
}

int RunTool(const CommandLine& line) {
  switch (line.mode) {
    case RunMode::kStatus:
      return StatusTool();
    case RunMode::kCheck:
      return CheckTool();
    case RunMode::kShowSettings:
      return ShowSettingsTool();
    case RunMode::kSet:
      return SetTool(line.assignments);
    default:
      return 2;
  }
}

}  // namespace vardmol
