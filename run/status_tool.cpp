// --status: one row per AKA line of the control file, with what is on disk
// for it, and a summary.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "outbound/aka_rules.h"
#include "outbound/busy_flag.h"
#include "outbound/control_file.h"
#include "outbound/control_walk.h"
#include "outbound/name_lookup.h"
#include "outbound/outbound_path.h"
#include "platform/console.h"
#include "run/settings.h"
#include "run/tools_internal.h"
#include "services/error_line.h"
#include "services/files.h"
#include "services/text.h"

namespace vardmol {
namespace {

struct StatusRow {
  std::string group, address, flavour, state, busy, lines, path;
  bool held = false, shown = false, both = false, isBusy = false;
};

std::string LineCount(const Text& path) {
  FileHandle h(FileOpenRead(path, kModeReadDenyNone));
  if (!h) return "?";
  char buf[65536];
  std::int32_t got;
  std::size_t lines = 0;
  char last = '\n';
  while ((got = FileRead(h.get(), buf, sizeof buf)) > 0) {
    for (std::int32_t i = 0; i < got; ++i) lines += buf[i] == '\n';
    last = buf[got - 1];
  }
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
  FidoAddress address;
  AkaRefusal refusal =
      CheckAkaLine(s.first.view(), s.second.view(), Settings.FlowExt.view(), address);
  if (refusal != AkaRefusal::kNone) {
    row.state = "refused: " + std::string(RefusalReason(refusal));
    return row;
  }
  const Text base = OutboundBase(address, Settings.MainAka, Settings.Outbound);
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

}  // namespace

int StatusTool() {
  if (!LoadOrSay()) return 1;
  ControlFile file;
  if (!OpenControlFileOrSay(file)) return 1;
  if (Settings.Outbound.empty()) {
    ErrorLine("no outbound set in " + SettingsFile().str());
    return 1;
  }
  const std::vector<std::string> header = {"group", "address", "flavour", "state",
                                           "busy",  "lines",   "path"};
  auto fields = [](const StatusRow& r) {
    return std::vector<std::string>{r.group, r.address, r.flavour, r.state,
                                    r.busy,  r.lines,   r.path};
  };
  auto tabbed = [](const std::vector<std::string>& f) {
    std::string l;
    for (std::size_t i = 0; i < f.size(); ++i) l += (i ? "\t" : "") + f[i];
    return l + "\n";
  };
  // An aligned table where the program would draw its screen: its widths
  // need every row first. Else each row goes out as it is made, so that a
  // control file of any length takes no more memory than one of a few lines.
  const bool table = StandardOutputIsUsableTerminal();
  std::vector<StatusRow> rows;
  std::string text = table ? "" : tabbed(header);
  std::size_t systems = 0;
  int held = 0, shown = 0, both = 0, busy = 0;
  std::string group = "-";
  ControlStatement s;
  while (file.Next(s)) {
    if (s.kind == StatementKind::kGroup) {
      group = Shown(s.second.view());
    } else if (s.kind == StatementKind::kEnd) {
      group = "-";
    } else if (s.kind == StatementKind::kAka) {
      StatusRow r = RowOf(s, group);
      ++systems;
      held += r.held;
      shown += r.shown;
      both += r.both;
      busy += r.isBusy;
      if (table) {
        rows.push_back(std::move(r));
      } else {
        text += tabbed(fields(r));
        if (text.size() >= 65536) {
          Out(text);
          text.clear();
        }
      }
    }
  }
  if (file.Error() != 0) {
    Out(text);
    ErrorLine("cannot read " + ControlFilePath().str() + " (" + SystemReason(file.Error()) + ")");
    return 1;
  }
  if (table) {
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
  }
  text += std::to_string(systems) + " systems: " + std::to_string(held) + " held, " +
          std::to_string(shown) + " shown, " + std::to_string(both) + " both, " +
          std::to_string(busy) + " busy\n";
  Out(text);
  return 0;
}

}  // namespace vardmol
