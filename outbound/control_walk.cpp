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
#include "outbound/control_file.h"
#include "outbound/flow_join.h"
#include "outbound/join_journal.h"
#include "outbound/name_lookup.h"
#include "outbound/outbound_path.h"
#include "outbound/processor.h"
#include "outbound/shown_list.h"
#include "outbound/system_lock.h"
#include "platform/console.h"
#include "services/error_line.h"
#include "services/files.h"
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

struct ControlRun;
// The run that an abort hides back for.
ControlRun* TheRun = nullptr;
void HideBackOfTheRun();

// State of one processing run.
struct ControlRun {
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
  // The lock file could not be opened, and the log says so.
  bool lockFileTold = false;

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
    if (LeftOutside(source)) return;
    // Toss mode takes the system's busy flag for the moment of the change,
    // in the directory where the flow file was found; in release mode the
    // mailer holds it while the remote is connected.
    const Text flagPath = NameToMake(source, BusyFlagName(base));
    std::optional<OwnBusyFlag> flag;
    if (!release && !HoldFlag(flag, flagPath)) return;
    // No other run changes this system's flow files until the lock goes;
    // what another run did before is looked at again.
    std::optional<SystemLock> lock;
    if (!HoldSystem(lock, base) || !ResolveAnyCase(from, source)) return;
    // Names are made in lower case beside the source, as the Linux tools
    // make theirs; a target there in any case is the same flow file to the
    // mailer and gets the source's lines.
    const Text target = NameToMake(source, to);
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
    const JoinResult join =
        r == RenameOutcome::TargetExists ? Join(source, existing, base, *lock) : JoinResult{};
    const bool joined = join.outcome == JoinOutcome::kJoined;
    flag.reset();  // dropped before the log lines
    lock.reset();
    if (joined) {
      LogLine('&', kOutcome + ("Joined: " + existing));
      ++changed;
    } else if (r != RenameOutcome::Renamed) {
      LogLine('?', kOutcome + ("Can't rename " + from));
      if (r == RenameOutcome::Failed) {
        TellHeadless("cannot rename " + source.str() + " to " + target.str() + " (" +
                     SystemReason(error) + ")");
      } else if (!join.why.empty()) {
        TellHeadless("cannot join " + source.CStr() + " into " + existing.CStr() + ": " + join.why);
      }
    } else {
      LogLine('&', kOutcome + ("Changed: " + target));
      ++changed;
    }
  }
  // A point or zone directory that is a link to elsewhere is not the
  // outbound's: nothing there is renamed or joined.
  bool LeftOutside(const Text& source) {
    std::string dir;
    if (!LeadsOutsideOutbound(source, settings.Outbound, dir)) return false;
    LogLine('?', kOutcome + ("Not entered: " + Text(ShownCp437(dir)) + " leads outside the outbound"));
    TellHeadless("not entered: " + dir + " is a link that leads outside the outbound");
    return true;
  }
  // Takes the lock of the system with the built base into lock (release
  // mode tries once, toss mode waits a little), and puts right a join that
  // a killed run left half done there. False, with a log line, when
  // another run holds it. Without a lock file the run goes on as it did
  // before there were locks, and joins without a note.
  bool HoldSystem(std::optional<SystemLock>& lock, const Text& base) {
    const std::uint64_t key = SystemKey(base);
    lock.emplace((ProgramDir() + "VARDMOL.LCK").str(), key, !release);
    if (lock->state() == SystemLock::State::kHeldElsewhere) {
      LogLine('!', Text(kOutcome) + "Locked by another run, left for later");
      return false;
    }
    if (lock->state() == SystemLock::State::kNoLockFile) {
      if (!lockFileTold) {
        LogLine('!', kOutcome + ("No lock file (" + Text(SystemReason(lock->error())) +
                                 "): runs at once are not kept apart"));
      }
      lockFileTold = true;
      return true;
    }
    JoinNote note;
    const Recovery done = RecoverJoin(Journal(), key, note);
    const Text target(ShownCp437(note.target));
    if (done == Recovery::kNothingDone || done == Recovery::kTargetCut) {
      LogLine('&', kOutcome + ("Join of a killed run undone: " + target));
    } else if (done == Recovery::kSourceRemoved || done == Recovery::kThrough) {
      LogLine('&', kOutcome + ("Join of a killed run finished: " + target));
    } else if (done == Recovery::kLeft) {
      LogLine('?', kOutcome + ("Join of a killed run left as found: " + target));
    }
    return true;
  }
  JoinJournal Journal() const { return JoinJournal((ProgramDir() + "VARDMOL.JNL").str()); }
  // A join noted in the journal, when it runs under the system's lock.
  JoinResult Join(const Text& source, const Text& existing, const Text& base,
                  const SystemLock& lock) {
    const JoinJournal journal = Journal();
    const bool noted = lock.state() == SystemLock::State::kHeld;
    return JoinFlowFile(source, existing, JoinPlace{noted ? &journal : nullptr, SystemKey(base)});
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
    LogLine('%', "Processing AKA " + first);
    // A line that names no one flow file is never guessed at.
    FidoAddress address;
    if (AkaRefusal refusal = CheckAkaLine(first, second, settings.FlowExt, address);
        refusal != AkaRefusal::kNone) {
      LogLine('?', kOutcome + ("Skipped: " + Text(RefusalReason(refusal))));
      return;
    }
    const Text base = OutboundBase(address, settings.MainAka, settings.Outbound);
    if (release) {
      sessionSystem = address == remote;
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

  void Statement(const ControlStatement& s) {
    switch (s.kind) {
      case StatementKind::kGroup:
        GroupLine(s.second);
        break;
      case StatementKind::kEnd:
        EndLine();
        break;
      case StatementKind::kAka:
        AkaLine(s.first, s.second);
        break;
      case StatementKind::kCutEmpty:
        break;
    }
  }

  // One pass over the control file; false when it could not be opened.
  bool Pass() {
    ControlFile file;
    int error = 0;
    if (!file.Open(controlPath, error)) {
      TellHeadless("cannot open " + controlPath.str() + " (" + SystemReason(error) +
                   (pass == 0 ? "): nothing renamed" : "): flow files shown in pass 1 stay shown"));
      ConsoleLine("Controlfile not found.");
      BeepTone(440, 100);
      return false;
    }
    ControlStatement statement;
    // A pending Ctrl+C or SIGTERM is answered here, between two
    // statements, never in the middle of a rename.
    for (SafePoint(); file.Next(statement); SafePoint()) Statement(statement);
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

  // An abort of a toss run (the abort question, a signal) before pass 2
  // is through: pass 2's steps for the flow files this run showed and pass
  // 2 has not reached, with their log lines. A further signal ends it at
  // once, between two renames.
  void HideBack() {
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
    if (!release) ArmHideBack(HideBackOfTheRun);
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
    // Deliberate: the end line carries a line end of its own, so every run's
    // log ends with an empty line, as this log has always looked. Keep it.
    LogLine('+', "End Vardmol\n");
  }
};

void HideBackOfTheRun() {
  if (TheRun != nullptr) TheRun->HideBack();
}

}  // namespace

Text ControlFilePath() {
  return ProgramDir() + "VARDMOL" + ".CFG";
}

void WalkControlFile(const SettingsRecord& settings, const WalkRequest& request) {
  ControlRun run(settings, request);
  TheRun = &run;
  run.Run();
  TheRun = nullptr;
}

}  // namespace vardmol
