// --check: the settings and the control file checked without touching the
// outbound; one line per problem.
#include <string>
#include <vector>

#include "outbound/aka_rules.h"
#include "outbound/control_check.h"
#include "outbound/control_walk.h"
#include "run/settings.h"
#include "run/tools_internal.h"
#include "services/cp437.h"
#include "services/error_line.h"
#include "services/text.h"

namespace vardmol {

int CheckTool(const SettingsRecord& settings, std::int32_t loadResult) {
  std::vector<std::string> lines;
  const std::string ini = SettingsFile().str();
  const std::string cfg = ControlFilePath().str();
  const std::string loadProblem = LoadProblem(loadResult);
  const bool loaded = loadProblem.empty();
  if (!loaded) lines.push_back(ini + ": " + loadProblem);

  std::vector<ControlStatement> statements;
  int error = 0;
  const bool haveCfg = ReadControlStatements(ControlFilePath(), statements, error);
  if (!haveCfg) lines.push_back(cfg + ": cannot read (" + SystemReason(error) + ")");

  if (loaded) {
    for (std::size_t i = 0; i < kSettingCount; ++i) {
      const std::string problem = SettingProblemOf(i, settings, SettingCheck::kLint);
      if (!problem.empty()) {
        lines.push_back(ini + ": " + kSettingTable[i].name + ": " + EscapeControls(problem));
      }
    }
    for (const ControlStatement& s : statements) {
      if (s.first != "GROUP" && s.first != "END" && !settings.FlowExt.empty() &&
          UpperText(settings.FlowExt) == s.second) {
        lines.push_back(ini + ": Flow Ext: " + Shown(settings.FlowExt.view()) +
                        " is a flavour the control file uses (line " + std::to_string(s.line) +
                        ")");
        break;
      }
    }
  }
  if (haveCfg) {
    for (const LineProblem& p : CheckControlStatements(statements, settings.FlowExt.view())) {
      lines.push_back(cfg + ":" + std::to_string(p.line) + ": " + Shown(p.message));
    }
  }
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  text += lines.empty()
              ? "no problems\n"
              : std::to_string(lines.size()) + (lines.size() == 1 ? " problem\n" : " problems\n");
  Out(text);
  return lines.empty() ? 0 : 1;
}

}  // namespace vardmol
