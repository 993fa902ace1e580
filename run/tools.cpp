/*
 * Loads the settings once and passes them to the tool that the run mode asks for, and holds the
 * output and error helpers the tools share. The helpers ending in OrSay report the reason
 * themselves and return false, so a caller only has to turn that into exit code 1.
 */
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
  // Conversion comes first, so the escaping works on the very bytes that will be printed.
  return EscapeControls(SystemCopy(cp437));
}

bool LoadedOrSay(std::int32_t loaded) {
  std::string problem = LoadProblem(loaded);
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
  // The one record every tool reads, loaded once.
  SettingsRecord settings;
  const std::int32_t loaded = LoadSettings(settings);
  switch (line.mode) {
    case RunMode::kStatus:
      return LoadedOrSay(loaded) ? StatusTool(settings) : 1;
    case RunMode::kCheck:
      // Runs even when the load failed: the result is passed on for the tool to judge, as it is
      // for --set.
      return CheckTool(settings, loaded);
    case RunMode::kShowSettings:
      return LoadedOrSay(loaded) ? ShowSettingsTool(settings) : 1;
    case RunMode::kSet:
      return SetTool(settings, loaded, line.assignments);
    default:
      // The exit code of a usage error, for a mode that is no tool.
      return 2;
  }
}

}  // namespace vardmol
