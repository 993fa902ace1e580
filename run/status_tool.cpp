// --status: one row per AKA line of the control file, with what is on disk
// for it, and a summary.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "outbound/aka_rules.h"
#include "outbound/busy_flag.h"
#include "outbound/control_file.h"
#include "outbound/control_walk.h"
#include "outbound/flow_state.h"
#include "outbound/join_journal.h"
#include "outbound/name_lookup.h"
#include "outbound/outbound_path.h"
#include "outbound/pending_record.h"
#include "platform/console.h"
#include "run/settings.h"
#include "run/tools_internal.h"
#include "services/cp437.h"
#include "services/error_line.h"
#include "services/files.h"
#include "services/instance_files.h"
#include "services/instance_lock.h"
#include "services/instance_trust.h"
#include "services/process.h"
#include "services/text.h"

namespace vardmol {
namespace {

// One row as it will be printed. flow and isBusy repeat state and busy in a form StatusTool can
// count without reading its own text back.
struct StatusRow {
  std::string group, address, flavour, state, busy, lines, path;
  std::optional<FlowState> flow;  // none for a refused line
  bool isBusy = false;
};

// Whether a pending record covers an AKA line.
bool Covers(const PendingRecord* record, const ControlStatement& s) {
  // StatusTool passes null when it read no pending record, so then no line is covered.
  if (record == nullptr) return false;
  if (record->whole) return true;
  // Address and extension must both match as written on the control file line; an entry for the
  // same address with another extension does not cover it.
  return std::any_of(record->entries.begin(), record->entries.end(), [&](const PendingEntry& e) {
    return e.address.view() == s.first.view() && e.ext.view() == s.second.view();
  });
}

// Counts newline bytes chunk by chunk and adds one for a last line without a newline: "a\nb" gives
// 2, "a\n" gives 1. A file that cannot be opened gives "?", so the row is still printed.
std::string LineCount(const Text& path) {
  FileHandle h(FileOpenRead(path, kModeReadDenyNone));
  if (!h) return "?";
  char buf[65536];
  std::int32_t got;
  std::size_t lines = 0;
  // Starts as a newline so that an empty file counts 0 lines; any other start value would give it
  // 1.
  char last = '\n';
  while ((got = FileRead(h.get(), buf, sizeof buf)) > 0) {
    for (std::int32_t i = 0; i < got; ++i) lines += buf[i] == '\n';
    // Kept across reads, because only the last byte of the last chunk decides whether a line is
    // left open. The index is valid since got is above 0 here.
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
  const long pidNamed = FlagPid(bytes);
  if (pidNamed <= 0) return "busy " + age + " no pid";
  // One of ours: whose, and whether that run still runs.
  if (ProcessId owner; MarkedOwner(bytes, owner)) {
    return "busy " + age + " own flag of run " + std::to_string(owner.pid) +
           (OwnerGone(owner) ? " gone (the next run that meets it removes it)" : " running");
  }
  const bool alive = ::kill(static_cast<pid_t>(pidNamed), 0) == 0 || errno == EPERM;
  return "busy " + age + " pid " + std::to_string(pidNamed) + (alive ? " running" : " gone");
}

// What every row says instead of a state when the outbound cannot be
// listed; empty when it can.
std::string OutboundProblem(const Text& outbound) {
  const int fd = open(outbound.CStr().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    close(fd);
    return "";
  }
  if (errno == ENOENT) return "outbound missing";
  return "outbound unreadable (" + SystemReason(errno) + ")";
}

StatusRow RowOf(const ControlStatement& s, const std::string& group, const SettingsRecord& settings,
                const PendingRecord* record, const std::string& outboundProblem,
                FlavourOwners& owners) {
  StatusRow row;
  row.group = group;
  row.address = s.first.str();
  row.flavour = s.second.str();
  row.busy = "-";
  row.lines = "-";
  row.path = "-";
  FidoAddress address;
  AkaRefusal refusal =
      CheckAkaLine(s.first.view(), s.second.view(), settings.FlowExt.view(), address);
  if (refusal != AkaRefusal::kNone) {
    row.state = "refused: " + std::string(RefusalReason(refusal));
    return row;
  }
  const Text base = OutboundBase(address, settings.MainAka, settings.Outbound);
  const std::size_t fixed = FixedPartOf(base, settings.Outbound);
  if (const auto owner = owners.Claim(SystemNumber(address, settings.MainAka), s.second.view())) {
    const Text hidden = MadeName(base + settings.FlowExt.view(), fixed);
    row.state =
        "refused: " + Shown(FlavourClashReason(owner->flavour, s.second.view(), hidden.view()));
    return row;
  }
  if (!outboundProblem.empty()) {
    row.state = outboundProblem;
    return row;
  }
  const SystemFlow flow =
      FindSystemFlow(base, fixed, s.second.view(), settings.FlowExt.view(), Covers(record, s));
  row.flow = flow.state;
  row.state = FlowStateWord(flow.state);
  Text flagPath;
  if (ResolveAnyCase(MadeName(BusyFlagName(base), fixed), flagPath)) {
    row.isBusy = true;
    row.busy = BusyText(flagPath);
  }
  // The visible name first, as the mailer sees it.
  const std::vector<FoundFile>& files = flow.shown.empty() ? flow.hidden : flow.shown;
  if (!files.empty()) {
    row.lines = LineCount(files.front().path);
    row.path = Shown(files.front().path.view());  // as found on disk
  }
  return row;
}

std::string SinceText(std::int64_t seconds) {
  char since[32] = "?";
  const std::time_t t = static_cast<std::time_t>(seconds);
  if (std::tm tm{}; seconds != 0 && localtime_r(&t, &tm) != nullptr)
    std::strftime(since, sizeof since, "%Y-%m-%d %H:%M:%S", &tm);
  return since;
}

// Calls row(r) for the row of each AKA line of the control file, in order;
// the file's Error() tells whether it was read to its end.
template <typename RowProc>
void ForEachRow(ControlFile& file, const SettingsRecord& settings, const PendingRecord* record,
                const std::string& outboundProblem, RowProc row) {
  std::string group = "-";
  FlavourOwners owners;  // each pass from the file's start
  ControlStatement s;
  while (file.Next(s)) {
    if (s.kind == StatementKind::kGroup) {
      group = Shown(s.second.view());
    } else if (s.kind == StatementKind::kEnd) {
      group = "-";
    } else if (s.kind == StatementKind::kAka) {
      row(RowOf(s, group, settings, record, outboundProblem, owners));
    }
  }
}

// One line about a pending record: whose, since when, what it covers.
std::string PendingLine(const PendingRecord& record, bool lockFree) {
  std::string text =
      "pending: toss run " + std::to_string(record.run.pid) + " since " + SinceText(record.since);
  switch (OwnerOf(record, lockFree)) {
    case RecordOwner::kRunLive:
      text += " (running)";
      break;
    case RecordOwner::kProcessorLive:
      text += " (gone; its processor " + std::to_string(LiveProcessor(record).pid) + " runs)";
      break;
    case RecordOwner::kGone:
      text += " (gone; the next run hides what it covers)";
      break;
  }
  if (record.whole) return text + ", covers the whole control file\n";
  text += ", covers " + std::to_string(record.entries.size()) +
          (record.entries.size() == 1 ? " flow file" : " flow files") + "\n";
  for (const PendingEntry& e : record.entries)
    text += "pending: " + Shown(e.address.view()) + " " + Shown(e.ext.view()) + " " +
            EscapeControls(e.path) + "\n";
  return text;
}

// The joins that runs left noted in the journal: whose, since when, and
// what the next run does with them.
std::string JournalLines(InstanceFiles& files) {
  const JoinJournal journal(files.Journal(false), files.Path(kJournalName));
  std::string text;
  for (std::uint64_t key : journal.Keys()) {
    JoinNote note;
    const bool whole = journal.Read(key, note);
    const bool held = LockHeldElsewhere(files.LockFile(), key);
    text += "journal: join note";
    if (whole && note.owner.pid != 0) text += " of run " + std::to_string(note.owner.pid);
    text += " since " + SinceText(journal.Since(key));
    text += held    ? " (its run is in the middle of it)"
            : whole ? " (gone; the next run puts it right)"
                    : " (half written; the next run removes it)";
    if (whole) text += ": " + EscapeControls(note.target);
    text += "\n";
  }
  return text;
}

// Whether a toss run holds the toss-run lock, tested without taking it.
bool RunLockFree(InstanceFiles& files) {
  return !LockHeldElsewhere(files.LockFile(), kTossRunLockOffset);
}

}  // namespace

int StatusTool(const SettingsRecord& settings) {
  ControlFile file;
  if (!OpenControlFileOrSay(file)) return 1;
  if (settings.Outbound.empty()) {
    ErrorLine("no outbound set in " + SettingsFile().str());
    return 1;
  }
  InstanceFiles files(ProgramDir().str(), "");
  // A run as root that became the directory's owner says so first.
  if (const std::string as = RunningAsLine(); !as.empty()) Out(as + "\n");
  PendingRecord pending;
  const bool havePending = ReadPendingRecord(files, pending);
  // One count per state, in the order of the states.
  constexpr FlowState kStates[] = {FlowState::kHidden, FlowState::kShown, FlowState::kBoth,
                                   FlowState::kTwins, FlowState::kPending};
  std::size_t counts[std::size(kStates)] = {};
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
  // An aligned table where the program would draw its screen, else
  // tab-separated rows. Each row goes out as it is made, so that a control
  // file of any length takes no more memory than one of a few lines: the
  // table's widths come from a first pass over the control file, and the
  // second makes the rows again (with the counts). A row that changed on
  // disk in between still has two blanks before its next column.
  const bool table = StandardOutputIsUsableTerminal();
  const PendingRecord* record = havePending ? &pending : nullptr;
  const std::string outboundProblem = OutboundProblem(settings.Outbound);
  std::vector<std::size_t> width(header.size());
  for (std::size_t i = 0; i < header.size(); ++i) width[i] = header[i].size();
  auto cannotRead = [&](int error) {
    ErrorLine("cannot read " + ControlFilePath().str() + " (" + SystemReason(error) + ")");
    return 1;
  };
  if (table) {
    ForEachRow(file, settings, record, outboundProblem, [&](const StatusRow& r) {
      std::vector<std::string> f = fields(r);
      for (std::size_t i = 0; i < f.size(); ++i) width[i] = std::max(width[i], f[i].size());
    });
    if (file.Error() != 0) return cannotRead(file.Error());
    if (!file.Rewind()) return cannotRead(file.Error());
  }
  auto line = [&](const std::vector<std::string>& f) {
    std::string l;
    for (std::size_t i = 0; i < f.size(); ++i) {
      l += f[i];
      if (i + 1 < f.size())
        l += std::string(std::max(width[i], f[i].size()) - f[i].size() + 2, ' ');
    }
    return l + "\n";
  };
  std::string text = table ? "" : tabbed(header);
  if (table) text += line(header);
  std::size_t akaLines = 0;
  int busy = 0;
  ForEachRow(file, settings, record, outboundProblem, [&](const StatusRow& r) {
    ++akaLines;
    for (std::size_t i = 0; i < std::size(kStates); ++i) counts[i] += r.flow == kStates[i];
    busy += r.isBusy;
    text += table ? line(fields(r)) : tabbed(fields(r));
    if (text.size() >= 65536) {
      Out(text);
      text.clear();
    }
  });
  if (file.Error() != 0) {
    Out(text);
    return cannotRead(file.Error());
  }
  text += std::to_string(akaLines) + (akaLines == 1 ? " AKA line: " : " AKA lines: ");
  for (std::size_t i = 0; i < std::size(kStates); ++i)
    text += std::to_string(counts[i]) + " " + std::string(FlowStateWord(kStates[i])) + ", ";
  text += std::to_string(busy) + " busy\n";
  if (havePending) text += PendingLine(pending, RunLockFree(files));
  text += JournalLines(files);
  Out(text);
  return 0;
}

}  // namespace vardmol
