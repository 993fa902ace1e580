// --check: the settings and the control file checked without touching the
// outbound; one line per problem.
#include <cstddef>
#include <string>
#include <vector>

#include "outbound/aka_rules.h"
#include "outbound/control_check.h"
#include "outbound/control_file.h"
#include "outbound/control_walk.h"
#include "run/settings.h"
#include "run/tools_internal.h"
#include "services/cp437.h"
#include "services/error_line.h"
#include "services/instance_trust.h"
#include "services/text.h"

namespace vardmol {

int CheckTool(const SettingsRecord& settings, std::int32_t loadResult) {
  std::vector<std::string> lines;
  const std::string ini = SettingsFile().str();
  const std::string cfg = ControlFilePath().str();
  const std::string loadProblem = LoadProblem(loadResult);
  const bool loaded = loadProblem.empty();
  if (!loaded) lines.push_back(ini + ": " + loadProblem);

  ControlFile file;
  int error = 0;
  const std::size_t cfgAt = lines.size();  // where a read error is told
  const bool haveCfg = file.Open(ControlFilePath(), error);
  if (!haveCfg) lines.push_back(cfg + ": cannot read (" + SystemReason(error) + ")");

  if (loaded) {
    for (std::size_t i = 0; i < kSettingCount; ++i) {
      const std::string problem = SettingProblemOf(i, settings, SettingCheck::kLint);
      if (!problem.empty()) {
        lines.push_back(ini + ": " + kSettingTable[i].name + ": " + EscapeControls(problem));
      }
    }
  }
  // The control file in one pass: the lines are checked as they are read,
  // and the first AKA line whose flavour is the hiding extension is noted
  // for the settings' part.
  if (haveCfg) {
    ControlChecker checker(settings.FlowExt.view(), settings.MainAka, settings.Outbound);
    const Text hiding = UpperText(settings.FlowExt);
    int clashLine = 0;
    ControlStatement s;
    while (file.Next(s)) {
      if (loaded && clashLine == 0 && s.kind == StatementKind::kAka && !hiding.empty() &&
          hiding == s.second) {
        clashLine = s.line;
      }
      checker.Add(s);
    }
    if (file.Error() != 0) {
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(cfgAt),
                   cfg + ": cannot read (" + SystemReason(file.Error()) + ")");
    } else {
      if (clashLine != 0) {
        lines.push_back(ini + ": Flow Ext: " + Shown(settings.FlowExt.view()) +
                        " is a flavour the control file uses (line " + std::to_string(clashLine) +
                        ")");
      }
      for (const LineProblem& p : checker.Finish()) {
        lines.push_back(cfg + ":" + std::to_string(p.line) + ": " + Shown(p.message));
      }
    }
  }
  // A run as root that became the directory's owner says so first.
  std::string text = RunningAsLine();
  if (!text.empty()) text += "\n";
  for (const std::string& l : lines) text += l + "\n";
  text += lines.empty()
              ? "no problems\n"
              : std::to_string(lines.size()) + (lines.size() == 1 ? " problem\n" : " problems\n");
  Out(text);
  return lines.empty() ? 0 : 1;
}

}  // namespace vardmol
