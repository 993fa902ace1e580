#include "run/tools.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "outbound/aka_rules.h"
#include "outbound/busy_flag.h"
#include "outbound/control_check.h"
#include "outbound/control_walk.h"
#include "outbound/name_lookup.h"
#include "outbound/outbound_path.h"
#include "platform/console.h"
#include "run/settings.h"
#include "services/console_channel.h"
#include "services/cp437.h"
#include "services/error_line.h"
#include "services/files.h"
#include "services/text.h"

namespace vardmol {
namespace {

void Out(const std::string& text) {
  StandardOutputWriter(text.data(), text.size());
}

// A file name or setting as the user reads it: UTF-8, control characters
// escaped (the copy the system gets, so that they stay control characters).
std::string Shown(std::string_view cp437) {
  return EscapeControls(SystemCopy(cp437));
}

// Why the settings cannot be used, or empty when they were loaded.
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

// Loads the settings; false, with the reason on standard error, when they
// cannot be used.
bool LoadOrSay() {
  std::string problem = LoadProblem(LoadSettings());
  if (problem.empty()) return true;
  ErrorLine("cannot read " + SettingsFile().str() + " (" + problem + ")");
  return false;
}

bool ReadStatementsOrSay(std::vector<ControlStatement>& statements) {
  int error = 0;
  if (ReadControlStatements(ControlFilePath(), statements, error)) return true;
  ErrorLine("cannot read " + ControlFilePath().str() + " (" + SystemReason(error) + ")");
  return false;
}

// ---- --status ----

struct StatusRow {
  std::string group, address, flavour, state, busy, lines, path;
  bool held = false, shown = false, both = false, isBusy = false;
};

std::string LineCount(const Text& path) {
  std::int32_t h = FileOpenRead(path, kModeReadDenyNone);
  if (h == -1) return "?";
  char buf[65536];
  std::int32_t got;
  std::size_t lines = 0;
  char last = '\n';
  while ((got = FileRead(h, buf, sizeof buf)) > 0) {
    for (std::int32_t i = 0; i < got; ++i) lines += buf[i] == '\n';
    last = buf[got - 1];
  }
  FileClose(h);
  if (last != '\n') ++lines;
  return std::to_string(lines);
}

// "-", or the flag's age, the pid it holds and whether that process runs.
std::string BusyText(const Text& flag) {
  std::string bytes;
  std::time_t modified = 0;
  std::string age = "?";
  if (ReadBusyFlag(flag, bytes, modified)) {
    long seconds = static_cast<long>(std::time(nullptr) - modified);
    age = std::to_string(seconds < 0 ? 0 : seconds) + "s";
  }
  std::size_t i = bytes.find_first_not_of(" \t\r\n");
  std::size_t end = i == std::string::npos ? i : bytes.find_first_not_of("0123456789", i);
  std::string digits =
      i == std::string::npos ? "" : bytes.substr(i, end == std::string::npos ? end : end - i);
  if (digits.empty() || digits.size() > 9) return "busy " + age + " no pid";
  const pid_t pid = static_cast<pid_t>(std::atol(digits.c_str()));
  const bool alive = pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
  return "busy " + age + " pid " + digits + (alive ? " running" : " gone");
}

StatusRow RowOf(const ControlStatement& s, const std::string& group) {
  StatusRow row;
  row.group = group;
  row.address = s.first.str();
  row.flavour = s.second.str();
  row.busy = "-";
  row.lines = "-";
  row.path = "-";
  AkaRefusal refusal = CheckAkaLine(s.first.view(), s.second.view(), Settings.FlowExt.view());
  if (refusal != AkaRefusal::kNone) {
    row.state = "refused: " + std::string(RefusalReason(refusal));
    return row;
  }
  const Text base = OutboundBase(s.first, Settings.MainAka, Settings.Outbound);
  Text shownPath, hiddenPath, flagPath;
  const bool shown = ResolveAnyCase(base + s.second.view(), shownPath);
  const bool hidden = ResolveAnyCase(base + Settings.FlowExt.view(), hiddenPath);
  row.held = hidden && !shown;
  row.shown = shown && !hidden;
  row.both = shown && hidden;
  row.state = row.both ? "both" : shown ? "shown" : hidden ? "hidden" : "none";
  if (ResolveAnyCase(BusyFlagName(base), flagPath)) {
    row.isBusy = true;
    row.busy = BusyText(flagPath);
  }
  if (shown || hidden) {
    const Text& file = shown ? shownPath : hiddenPath;
    row.lines = LineCount(file);
    row.path = Shown(file.view());  // as found on disk
  }
  return row;
}

int Status() {
  if (!LoadOrSay()) return 1;
  std::vector<ControlStatement> statements;
  if (!ReadStatementsOrSay(statements)) return 1;
  if (Settings.Outbound.empty()) {
    ErrorLine("no outbound set in " + SettingsFile().str());
    return 1;
  }
  std::vector<StatusRow> rows;
  std::string group = "-";
  for (const ControlStatement& s : statements) {
    if (s.first == "GROUP") {
      group = Shown(s.second.view());
    } else if (s.first == "END") {
      group = "-";
    } else if (!s.first.empty()) {
      rows.push_back(RowOf(s, group));
    }
  }
  int held = 0, shown = 0, both = 0, busy = 0;
  for (const StatusRow& r : rows) {
    held += r.held;
    shown += r.shown;
    both += r.both;
    busy += r.isBusy;
  }
  const std::vector<std::string> header = {"group", "address", "flavour", "state",
                                           "busy",  "lines",   "path"};
  auto fields = [](const StatusRow& r) {
    return std::vector<std::string>{r.group, r.address, r.flavour, r.state,
                                    r.busy,  r.lines,   r.path};
  };
  std::string text;
  // An aligned table where the program would draw its screen.
  if (StandardOutputIsUsableTerminal()) {
    std::vector<std::size_t> width(header.size());
    for (std::size_t i = 0; i < header.size(); ++i) width[i] = header[i].size();
    for (const StatusRow& r : rows) {
      std::vector<std::string> f = fields(r);
      for (std::size_t i = 0; i < f.size(); ++i) width[i] = std::max(width[i], f[i].size());
    }
    auto line = [&](const std::vector<std::string>& f) {
      std::string l;
      for (std::size_t i = 0; i < f.size(); ++i) {
        l += f[i];
        if (i + 1 < f.size()) l += std::string(width[i] - f[i].size() + 2, ' ');
      }
      return l + "\n";
    };
    text += line(header);
    for (const StatusRow& r : rows) text += line(fields(r));
  } else {
    auto line = [](const std::vector<std::string>& f) {
      std::string l;
      for (std::size_t i = 0; i < f.size(); ++i) l += (i ? "\t" : "") + f[i];
      return l + "\n";
    };
    text += line(header);
    for (const StatusRow& r : rows) text += line(fields(r));
  }
  text += std::to_string(rows.size()) + " systems: " + std::to_string(held) + " held, " +
          std::to_string(shown) + " shown, " + std::to_string(both) + " both, " +
          std::to_string(busy) + " busy\n";
  Out(text);
  return 0;
}

// ---- --check ----

int Check() {
  std::vector<std::string> lines;
  const std::string ini = SettingsFile().str();
  const std::string cfg = ControlFilePath().str();
  const std::string loadProblem = LoadProblem(LoadSettings());
  const bool loaded = loadProblem.empty();
  if (!loaded) lines.push_back(ini + ": " + loadProblem);

  std::vector<ControlStatement> statements;
  int error = 0;
  const bool haveCfg = ReadControlStatements(ControlFilePath(), statements, error);
  if (!haveCfg) lines.push_back(cfg + ": cannot read (" + SystemReason(error) + ")");

  if (loaded) {
    const std::string problems[] = {
        MainAkaProblem(Settings.MainAka), OutboundProblem(SystemCopy(Settings.Outbound), true),
        LogfileProblem(SystemCopy(Settings.Logfile), true), FlowExtProblem(Settings.FlowExt),
        ExecuteProblem(SystemCopy(Settings.Execute))};
    for (int i = 0; i < 5; ++i) {
      if (!problems[i].empty()) {
        lines.push_back(ini + ": " + kSettingNames[i] + ": " + EscapeControls(problems[i]));
      }
    }
    for (const ControlStatement& s : statements) {
      if (s.first != "GROUP" && s.first != "END" && !Settings.FlowExt.empty() &&
          UpperText(Settings.FlowExt) == s.second) {
        lines.push_back(ini + ": Flow Ext: " + Shown(Settings.FlowExt.view()) +
                        " is a flavour the control file uses (line " + std::to_string(s.line) +
                        ")");
        break;
      }
    }
  }
  if (haveCfg) {
    for (const LineProblem& p : CheckControlStatements(statements, Settings.FlowExt.view())) {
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

// ---- --show-settings and --set ----

std::string SettingValue(const SettingsRecord& r, int i) {
  switch (i) {
    case 0:
      return FormatAddress(r.MainAka).str();
    case 1:
      return Shown(r.Outbound.view());
    case 2:
      return Shown(r.Logfile.view());
    case 3:
      return Shown(r.FlowExt.view());
    default:
      return Shown(r.Execute.view());
  }
}

int ShowSettings() {
  if (!LoadOrSay()) return 1;
  std::string text;
  for (int i = 0; i < 5; ++i) {
    text += std::string(kSettingNames[i]) + " = " + SettingValue(Settings, i) + "\n";
  }
  Out(text);
  return 0;
}

// The name without blanks, in lower case: "Main AKA", "mainaka" and
// "MAIN AKA" are one name.
std::string NameKey(std::string_view name) {
  std::string key;
  for (char c : name) {
    if (c == ' ' || c == '\t') continue;
    key += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return key;
}

// Applies NAME=VALUE to the record as the setup screen stores a typed value;
// empty when it could, else why not.
std::string Assign(SettingsRecord& r, std::string_view assignment) {
  const std::size_t eq = assignment.find('=');
  if (eq == std::string_view::npos) return "not NAME=VALUE: " + std::string(assignment);
  const std::string key = NameKey(assignment.substr(0, eq));
  const std::string_view value = assignment.substr(eq + 1);
  int field = -1;
  for (int i = 0; i < 5; ++i) {
    if (NameKey(kSettingNames[i]) == key) field = i;
  }
  if (field < 0) {
    return "no setting named " + std::string(assignment.substr(0, eq)) +
           " (Main AKA, Outbound, Logfile, Flow Ext, Execute)";
  }
  const std::string name = kSettingNames[field];
  std::string bytes;
  if (!Cp437FromUtf8(value, bytes)) return name + ": a character code page 437 lacks";
  if (field == 0) {
    const Text upper = UpperText(Text(bytes));
    if (bytes.size() > 20) return name + ": longer than 20 characters";
    if (!bytes.empty()) {
      std::string problem = MainAkaTextProblem(upper.view());
      if (!problem.empty()) return name + ": " + problem;
    }
    r.MainAka = ParseAddress(upper, false);
    return "";
  }
  const std::size_t capacity = field == 3 ? 4 : 128;
  if (bytes.size() > capacity) {
    return name + ": longer than " + std::to_string(capacity) + " characters";
  }
  switch (field) {
    case 1:
      r.Outbound = bytes;
      break;
    case 2:
      r.Logfile = bytes;
      break;
    case 3:
      r.FlowExt = UpperText(Text(bytes));
      break;
    default:
      r.Execute = bytes;
      break;
  }
  return "";
}

int Set(const std::vector<std::string>& assignments) {
  // From the current file, or from an empty record when there is none.
  const std::int32_t loaded = LoadSettings();
  if (loaded == kSettingsUnreadable) {
    ErrorLine("cannot read " + SettingsFile().str() + " (" + SystemReason(SettingsError) + ")");
    return 1;
  }
  SettingsRecord record = Settings;
  for (const std::string& a : assignments) {
    std::string problem = Assign(record, a);
    if (!problem.empty()) {
      ErrorLine(problem + "; nothing written");
      return 1;
    }
  }
  TrimOutbound(record);
  SettingProblem problem = FirstSettingProblem(record);
  if (problem.field != 0) {
    ErrorLine(std::string(kSettingNames[problem.field - 1]) + ": " + problem.text +
              "; nothing written");
    return 1;
  }
  if (!SaveSettingsTo(SettingsFile(), record)) {
    ErrorLine("cannot save " + SettingsFile().str() + " (" + SystemReason(SettingsError) + ")");
    return 1;
  }
  return 0;
}

}  // namespace

int RunTool(const CommandLine& line) {
  switch (line.mode) {
    case RunMode::kStatus:
      return Status();
    case RunMode::kCheck:
      return Check();
    case RunMode::kShowSettings:
      return ShowSettings();
    case RunMode::kSet:
      return Set(line.assignments);
    default:
      return 2;
  }
}

}  // namespace vardmol
