#include "outbound/control_walk.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "log/log_writer.h"
#include "outbound/address.h"
#include "outbound/aka_rules.h"
#include "outbound/busy_flag.h"
#include "outbound/flow_join.h"
#include "outbound/name_lookup.h"
#include "outbound/outbound_path.h"
#include "outbound/processor.h"
#include "outbound/shown_list.h"
#include "platform/console.h"
#include "services/error_line.h"
#include "services/files.h"
#include "services/line_reader.h"
#include "services/process.h"
#include "services/runtime.h"
#include "services/text.h"
#include "services/version.h"
#include "tui/screen.h"

namespace vardmol {

namespace {

// "╘═ ": code page 437 box-drawing bytes that mark the outcome of the AKA
// line above.
constexpr std::string_view kOutcome = "\xD4\xCD ";

bool IsTrailingJunk(char c) {
  return c == ' ' || c == '\t' || c == '\x1A' || c == ';' || c == '%';
}

// Faults that keep the run from its work, said on standard error when no
// terminal shows the log (cron mails it, a mailer's log shows it).
void TellHeadless(const std::string& message) {
  if (ActiveConsole().Headless()) ErrorLine(message);
}

void TellLogUnopenable(const std::string& path, int error) {
  TellHeadless("cannot open log file " + path + " (" + SystemReason(error) + ")");
}

void ConsoleLine(const Text& text) {
  ConsoleWrite(text.view());
  ConsoleNewLine();
}

// State of one processing run.
struct ControlRun final : HideBackRun {
  ControlRun(const SettingsRecord& s, const WalkRequest& request)
      : settings(s),
        release(request.release),
        remote(request.remote),
        logPath(request.logPath),
        unopenedReleaseFile(request.unopenedReleaseFile),
        releaseError(request.releaseError) {}

  const SettingsRecord& settings;
  Text controlPath;
  bool release = false;
  FidoAddress remote;
  std::string logPath;
  std::string unopenedReleaseFile;
  int releaseError = 0;
  std::uint8_t pass = 0;
  FidoAddress groupPattern;
  // Release mode: the AKA line at hand is the remote's own system.
  bool sessionSystem = false;
  std::uint16_t changed = 0;
  // Toss mode: the AKA lines whose flow file pass 1 showed and pass 2 has
  // not reached yet.
  ShownList shown;

  // Hidden to visible: base + FlowExt becomes base + ext.
  void ShowFlowFile(const Text& base, const Text& ext) {
    Rename(base, base + settings.FlowExt.view(), base + ext);
  }
  // Visible to hidden: base + ext becomes base + FlowExt.
  void HideFlowFile(const Text& base, const Text& ext) {
    Rename(base, base + ext, base + settings.FlowExt.view());
  }
  void Rename(const Text& base, const Text& from, const Text& to) {
    Text source;
    if (!ResolveAnyCase(from, source)) return;
    // Names are made in lower case beside the source, as the Linux tools
    // make theirs; a target there in any case is the same flow file to the
    // mailer and gets the source's lines.
    const Text target = NameToMake(source, to);
    // Toss mode takes the system's busy flag for the moment of the change,
    // in the directory where the flow file was found; in release mode the
    // mailer holds it while the remote is connected.
    const Text flagPath = NameToMake(source, BusyFlagName(base));
    std::optional<OwnBusyFlag> flag;
    if (!release && !HoldFlag(flag, flagPath)) return;
    Text existing;
    const RenameOutcome r = RenameFound(source, target, existing);
    const int error = errno;  // why the system refused, when it did
    // A rename is one step that nothing can come between; a join is not: a
    // mailer that sent the target meanwhile would take the appended lines
    // with it, and the removal of the source would lose them. The remote's
    // flag is held by the mailer that waits for this run; any other system
    // of its group is joined under a flag of ours, and left for a later run
    // while a mailer talks to it.
    if (r == RenameOutcome::TargetExists && release && !sessionSystem && !HoldFlag(flag, flagPath))
      return;
    const bool joined = r == RenameOutcome::TargetExists && JoinFlowFile(source, existing);
    flag.reset();  // dropped before the log lines
    if (joined) {
      LogLine('&', kOutcome + ("Joined: " + existing));
      ++changed;
    } else if (r != RenameOutcome::Renamed) {
      LogLine('?', kOutcome + ("Can't rename " + from));
      if (r == RenameOutcome::Failed) {
        TellHeadless("cannot rename " + source.str() + " to " + target.str() + " (" +
                     SystemReason(error) + ")");
      }
    } else {
      LogLine('&', kOutcome + ("Changed: " + target));
      ++changed;
    }
  }
  // Takes the system's flag into flag; false, with the busy line logged,
  // when someone else holds it. A stale flag of ours is cleared first.
  bool HoldFlag(std::optional<OwnBusyFlag>& flag, const Text& flagPath) {
    flag.emplace(flagPath);
    if (flag->HeldElsewhere() && !Busy(flagPath)) flag->TakeAgain();
    if (!flag->HeldElsewhere()) return true;
    LogBusy();
    return false;
  }
  void LogBusy() { LogLine('!', Text(kOutcome) + "Node is online (busy)"); }
  // True when the system's busy flag exists. A flag of ours that outlived
  // its run (killed while it held it) is removed first, and the run goes on.
  bool Busy(const Text& flagPath) {
    if (!FileExistsAnyCase(flagPath)) return false;
    if (!RemoveStaleOwnFlag(flagPath)) return true;
    LogLine('!', Text(kOutcome) + "Stale busy flag removed");
    return FileExistsAnyCase(flagPath);
  }

  void GroupLine(const Text& second) {
    changed = 0;
    groupPattern = ParseAddress(second, true);
    if (!release || MatchAddress(remote, groupPattern)) {
      LogLine('#', "Processing group for " + second);
    }
  }
  void EndLine() {
    LogLine('&', NumToText(changed) + (changed == 1 ? " File changed" : " Files changed"));
  }
  void AkaLine(const Text& first, const Text& second) {
    Text base = OutboundBase(first, settings.MainAka, settings.Outbound);
    LogLine('%', "Processing AKA " + first);
    // A line that names no one flow file is never guessed at.
    if (AkaRefusal refusal = CheckAkaLine(first, second, settings.FlowExt);
        refusal != AkaRefusal::kNone) {
      LogLine('?', kOutcome + ("Skipped: " + Text(RefusalReason(refusal))));
      return;
    }
    if (release) {
      sessionSystem = ParseAddress(first, false) == remote;
      if (MatchAddress(remote, groupPattern)) ShowFlowFile(base, second);
      return;
    }
    if (pass == 1) shown.Reached(first, second);
    if (Busy(BusyFlagName(base))) {
      LogBusy();
    } else if (pass == 0) {
      const std::uint16_t before = changed;
      ShowFlowFile(base, second);
      if (changed != before) shown.Add(first, second);
    } else {
      HideFlowFile(base, second);
    }
  }

  void Statement(Text& line) {
    Text first = UpperText(TakeWord(line));
    Text second = UpperText(TakeWord(line));
    if (first == "GROUP") {
      GroupLine(second);
    } else if (first == "END") {
      EndLine();
    } else {
      AkaLine(first, second);
    }
  }

  // One pass over the control file; false when it could not be opened.
  bool Pass() {
    FileHandle h(FileOpenRead(SystemName{controlPath.view()}, kModeReadDenyNone));
    if (!h) {
      TellHeadless("cannot open " + controlPath.str() + " (" + SystemReason(errno) +
                   (pass == 0 ? "): nothing renamed" : "): flow files shown in pass 1 stay shown"));
      ConsoleLine("Controlfile not found.");
      BeepTone(440, 100);
      return false;
    }
    LineReader reader(h.get());
    bool endOfFile = false;
    while (!endOfFile) {
      // A pending Ctrl+C or SIGTERM is answered here, between two
      // statements, never in the middle of a rename.
      SafePoint();
      Text line;
      do {
        endOfFile = reader.ReadLine(line) != 0;
        StripComment(line);
      } while (!endOfFile && line.empty());
      if (!endOfFile) Statement(line);
    }
    return true;
  }

  void Start() {
    controlPath = ControlFilePath();
    LogOpenFailed = TellLogUnopenable;
    LogPath = logPath;
    if (release) LogBlankLine();
    LogLine('+', "Begin Vardmol v" + Text(kVersion));
    if (!unopenedReleaseFile.empty()) {
      // A mailer's hook that gets a toss run must be able to see why.
      LogLine('?', kOutcome + ("Can't open " + Text(ShownCp437(unopenedReleaseFile)) +
                               ", toss run instead"));
      TellHeadless("cannot open " + unopenedReleaseFile + " (" + SystemReason(releaseError) +
                   "): toss run instead");
    }
    ConsoleLine("Processing ctlfile " + Text(ShownCp437(controlPath.view())));
  }

  // An end in the middle of the run (the abort question, a signal, memory
  // gone): the operator's abort is logged; in a toss run before pass 2 is
  // through, pass 2's steps for the flow files this run showed and pass 2
  // has not reached, with their log lines. A further signal ends it at
  // once, between two renames.
  void HideBack() override {
    if (ExitCause == EndCause::kOperator) LogLine('!', "Aborted by the operator");
    const ShownList left = shown.Take();
    if (left.empty()) return;
    pass = 1;
    LogBlankLine();
    left.ForEach([this](const ShownList::Entry& entry) {
      if (SignalPending()) return false;
      AkaLine(entry.address, entry.ext);
      return true;
    });
  }

  void Run() {
    Start();
    pass = 0;
    // Release mode shows nothing to hide back, but notes an abort too.
    ArmHideBack(*this);
    if (settings.Outbound.empty()) {
      // Every name would be built from "/" and "./.001": touch none.
      LogLine('?', "No outbound set");
      TellHeadless("no outbound set in " + (ProgramDir() + "VARDMOL.INI").str() +
                   ": nothing renamed");
    } else if (Pass() && !release) {
      RunProcessor(settings.Execute);
      pass = 1;
      LogBlankLine();
      Pass();
    }
    DisarmHideBack();
    ConsoleLine("Done.");
    // Deliberate: the end line carries a CR LF of its own, so every run's
    // log ends with an empty line, as this log has always looked. Keep it.
    LogLine('+', "End Vardmol\r\n");
  }
};

}  // namespace

std::size_t StripComment(Text& line) {
  std::string_view v = line.view();
  std::size_t cut = v.find('%');
  if (cut == std::string_view::npos) cut = v.find(';');
  std::size_t keep = cut == std::string_view::npos ? v.size() : cut;
  while (keep > 0 && IsTrailingJunk(v[keep - 1])) --keep;
  line.Truncate(keep);
  return keep;
}

Text ControlFilePath() {
  return ProgramDir() + "VARDMOL" + ".CFG";
}

void WalkControlFile(const SettingsRecord& settings, const WalkRequest& request) {
  ControlRun run(settings, request);
  run.Run();
}

}  // namespace vardmol
