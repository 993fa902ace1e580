#include "outbound/control_walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <optional>
#include <set>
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
#include "outbound/flow_state.h"
#include "outbound/join_journal.h"
#include "outbound/name_lookup.h"
#include "outbound/outbound_path.h"
#include "outbound/pending_record.h"
#include "outbound/processor.h"
#include "outbound/shown_list.h"
#include "outbound/system_lock.h"
#include "platform/console.h"
#include "services/cp437.h"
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

// The length of a path's directory part, with its final '/'.
std::size_t DirLength(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? 0 : slash + 1;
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
        releaseError(request.releaseError),
        runLockFree(request.runLockFree),
        recover(request.recover),
        releaseRun(request.release) {}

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
  // The AKA line at hand: how much of its base is the outbound as set.
  std::size_t fixed = 0;
  // The outbound's mode, for the zone and point directories made.
  mode_t outboundMode = 0755;
  bool runLockFree = false;
  bool recover = false;
  // The run is a release run (release is cleared while it completes a
  // pending record).
  bool releaseRun = false;
  // The toss run's pending record, once written.
  PendingRecord own;
  bool recordWritten = false;
  // Pass 2: the flow files left visible, and the directories changed.
  std::vector<PendingEntry> left;
  std::set<std::string> changedDirs;
  // The processors of an interrupted run that still ran when this one began.
  std::vector<ProcessId> inherited;
  // Release mode: a record that lists flow files, which this run may
  // change, less what it showed for the remote.
  PendingRecord stillPending;
  bool dropFromRecord = false;
  std::size_t listedBefore = 0;
  // The lock file could not be opened, and the log says so.
  bool lockFileTold = false;
  // The journal was looked through for joins of killed runs.
  bool journalSeen = false;

  // Hidden to visible: every name of base + FlowExt becomes base + ext.
  bool ShowFlowFile(const Text& base, const Text& ext) { return Rename(base, ext, true); }
  // Visible to hidden: every name of base + ext becomes base + FlowExt.
  bool HideFlowFile(const Text& base, const Text& ext) { return Rename(base, ext, false); }
  // Every name of one flow file becomes one: the sources (hidden names to
  // show, or visible ones to hide) and the targets (names already under
  // the other extension) end in one file, named as the Linux tools name
  // theirs (lower case, in the lower-case zone and point directories), or
  // in a target already in that directory. The first one there is renamed
  // (or kept), the rest joined into it, oldest first. True when no source
  // is left.
  bool Rename(const Text& base, const Text& ext, bool show) {
    RecoverJoinsOnce();
    const Text hiddenName = base + settings.FlowExt.view(), shownName = base + ext;
    const Text& from = show ? hiddenName : shownName;
    // Most systems have nothing to rename: a look at the sources alone
    // tells, and they are left without a lock or a flag taken.
    if (FindAllCases(from, fixed).empty()) return true;
    // No other run changes this system's flow files until the lock goes;
    // what another run did before is seen by the look under it.
    std::optional<SystemLock> lock;
    if (!HoldSystem(lock, base)) return false;
    SystemFlow flow = FindSystemFlow(base, fixed, ext.view(), settings.FlowExt.view());
    if ((show ? flow.hidden : flow.shown).empty()) return true;
    for (const auto* files : {&flow.shown, &flow.hidden})
      for (const FoundFile& f : *files)
        if (LeftOutside(f.path)) return false;
    const Text made = MadeName(show ? shownName : hiddenName, fixed);
    if (const int error = MakeDirectoriesFor(made, fixed, outboundMode); error != 0) {
      LogLine('?', kOutcome + ("Can't rename " + from));
      TellHeadless("cannot make the directory of " + made.str() + " (" + SystemReason(error) + ")");
      return false;
    }
    // Toss mode takes the system's busy flag for the moment of the change;
    // in release mode the mailer holds it while the remote is connected. A
    // mailer takes its flag before it touches the files, so what the look
    // found stays true once the flag is ours.
    const Text flagPath = MadeName(BusyFlagName(base), fixed);
    std::optional<OwnBusyFlag> flag;
    if (!release && !HoldFlag(flag, flagPath)) return false;
    std::vector<FoundFile> sources = std::move(show ? flow.hidden : flow.shown);
    std::vector<FoundFile> targets = std::move(show ? flow.shown : flow.hidden);
    if (sources.empty()) return true;
    std::vector<std::pair<char, Text>> lines;  // logged once the flag is dropped
    const std::string_view madeDir = made.view().substr(0, DirLength(made.view()));
    Text primary;
    auto there = std::find_if(targets.begin(), targets.end(), [&](const FoundFile& f) {
      return f.path.view().substr(0, DirLength(f.path.view())) == madeDir;
    });
    if (there != targets.end()) {
      primary = there->path;
      targets.erase(there);
    } else {
      // Nothing under the target name there yet: the oldest target, else
      // the oldest source, is renamed to the name made.
      std::vector<FoundFile>& first = targets.empty() ? sources : targets;
      const FoundFile moved = first.front();
      first.erase(first.begin());
      Text existing;
      const RenameOutcome r = RenameFound(moved.path, made, existing, false);
      const int error = errno;  // why the system refused, when it did
      if (r == RenameOutcome::kRenamed) {
        primary = made;
        NoteChanged(moved.path);
        NoteChanged(made);
        lines.emplace_back('&', kOutcome + ("Changed: " + made));
        ++changed;
      } else if (r == RenameOutcome::kTargetExists) {
        primary = existing;
        first.insert(first.begin(), moved);
      } else {
        flag.reset();
        lock.reset();
        LogLine('?', kOutcome + ("Can't rename " + from));
        TellHeadless("cannot rename " + moved.path.str() + " to " + made.str() + " (" +
                     SystemReason(error) + ")");
        return false;
      }
    }
    std::vector<FoundFile> joins = std::move(targets);
    joins.insert(joins.end(), sources.begin(), sources.end());
    std::stable_sort(joins.begin(), joins.end(), [](const FoundFile& a, const FoundFile& b) {
      return a.modified.tv_sec < b.modified.tv_sec ||
             (a.modified.tv_sec == b.modified.tv_sec && a.modified.tv_nsec < b.modified.tv_nsec);
    });
    // A rename is one step that nothing can come between; a join is not: a
    // mailer that sent the target meanwhile would take the appended lines
    // with it, and the removal of the source would lose them. The remote's
    // flag is held by the mailer that waits for this run; any other system
    // of its group is joined under a flag of ours, and left for a later run
    // while a mailer talks to it.
    bool sourceLeft = false;
    if (!joins.empty() && release && !sessionSystem && !HoldFlag(flag, flagPath)) {
      joins.clear();
      sourceLeft = !sources.empty();
    }
    std::vector<std::string> whyNot;  // said on standard error after the log lines
    for (const FoundFile& j : joins) {
      const JoinResult join = Join(j.path, primary, base, *lock);
      if (join.outcome == JoinOutcome::kJoined) {
        NoteChanged(j.path);
        NoteChanged(primary);
        lines.emplace_back('&', kOutcome + ("Joined: " + primary));
        ++changed;
      } else {
        lines.emplace_back('?', kOutcome + ("Can't rename " + from));
        if (!join.why.empty())
          whyNot.push_back("cannot join " + j.path.CStr() + " into " + primary.CStr() + ": " +
                           join.why);
        sourceLeft =
            sourceLeft || std::any_of(sources.begin(), sources.end(), [&](const FoundFile& f) {
              return f.path.view() == j.path.view();
            });
      }
    }
    flag.reset();  // dropped before the log lines
    lock.reset();
    for (const auto& [level, text] : lines) LogLine(level, text);
    for (const std::string& why : whyNot) TellHeadless(why);
    return !sourceLeft;
  }
  // Pass 2: the directory of path was changed, to be synced when it ends.
  void NoteChanged(const Text& path) {
    if (pass == 1) changedDirs.insert(std::string(path.view().substr(0, DirLength(path.view()))));
  }
  // A point or zone directory that is a link to elsewhere is not the
  // outbound's: nothing there is renamed or joined.
  bool LeftOutside(const Text& source) {
    std::string dir;
    if (!LeadsOutsideOutbound(source, settings.Outbound, dir)) return false;
    LogLine('?',
            kOutcome + ("Not entered: " + Text(ShownCp437(dir)) + " leads outside the outbound"));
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
    // A release run never waits, also while it completes a pending record.
    lock.emplace((ProgramDir() + "VARDMOL.LCK").str(), key, !release && !releaseRun);
    if (lock->State() == LockState::kHeldElsewhere) {
      LogLine('!', Text(kOutcome) + "Locked by another run, left for later");
      return false;
    }
    if (lock->State() == LockState::kNoLockFile) {
      if (!lockFileTold) {
        LogLine('!', kOutcome + ("No lock file (" + Text(SystemReason(lock->Error())) +
                                 "): runs at once are not kept apart"));
      }
      lockFileTold = true;
      return true;
    }
    JoinNote note;
    LogRecovery(RecoverJoin(Journal(), key, settings.Outbound, note), note);
    return true;
  }
  // Before the first change of a run: the joins that killed runs left half
  // done, wherever they are, are undone or finished.
  void RecoverJoinsOnce() {
    if (journalSeen) return;
    journalSeen = true;
    for (const Recovered& r :
         RecoverAllJoins(Journal(), (ProgramDir() + "VARDMOL.LCK").str(), settings.Outbound))
      LogRecovery(r.done, r.note);
  }
  void LogRecovery(Recovery done, const JoinNote& note) {
    const Text target(ShownCp437(note.target));
    if (done == Recovery::kNothingDone || done == Recovery::kTargetCut) {
      LogLine('&', kOutcome + ("Join of a killed run undone: " + target));
    } else if (done == Recovery::kSourceRemoved || done == Recovery::kThrough) {
      LogLine('&', kOutcome + ("Join of a killed run finished: " + target));
    } else if (done == Recovery::kLeft) {
      LogLine('?', kOutcome + ("Join of a killed run left as found: " + target));
    }
  }
  JoinJournal Journal() const { return JoinJournal((ProgramDir() + "VARDMOL.JNL").str()); }
  // A join noted in the journal, when it runs under the system's lock.
  JoinResult Join(const Text& source, const Text& existing, const Text& base,
                  const SystemLock& lock) {
    const JoinJournal journal = Journal();
    const bool noted = lock.State() == LockState::kHeld;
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
    fixed = FixedPartOf(base, settings.Outbound);
    if (release) {
      sessionSystem = address == remote;
      if (MatchAddress(remote, groupPattern)) {
        ShowFlowFile(base, second);
        std::erase_if(stillPending.entries, [&](const PendingEntry& e) {
          return e.address.view() == first.view() && e.ext.view() == second.view();
        });
      }
      return;
    }
    if (pass == 1) shown.Reached(first, second);
    if (Busy(MadeName(BusyFlagName(base), fixed))) {
      LogBusy();
      if (pass == 1) KeepIfShown(first, second, base);
    } else if (pass == 0) {
      const std::uint16_t before = changed;
      ShowFlowFile(base, second);
      if (changed != before) shown.Add(first, second);
    } else if (!HideFlowFile(base, second)) {
      KeepIfShown(first, second, base);
    }
  }
  // Pass 2 leaves a flow file visible (its system busy, a rename refused):
  // the pending record keeps it for a later run.
  void KeepIfShown(const Text& first, const Text& second, const Text& base) {
    const SystemFlow flow = FindSystemFlow(base, fixed, second.view(), settings.FlowExt.view());
    if (!flow.shown.empty()) left.push_back({first, second, flow.shown.front().path.CStr()});
  }

  // The toss run's own record, written before pass 1 renames anything.
  void WriteOwnRecord() {
    own.run = SelfProcess();
    own.host = ThisHost();
    own.since = static_cast<std::int64_t>(std::time(nullptr));
    own.whole = true;
    own.processors = inherited;  // until they end, they may still write
    recordWritten = WritePendingRecord(own);
    // Not a fault that keeps the run from its work: said in the log only.
    if (!recordWritten) {
      LogLine('!', kOutcome + ("Can't write " + Text(ShownCp437(PendingRecordPath()))));
    }
  }
  void NoteProcessor(long pid) {
    if (!recordWritten) return;
    // Only a kill leaves the processor behind, and a kill keeps the page
    // cache: no sync.
    own.processors.push_back(ProcessOf(pid));
    WritePendingRecord(own, false);
  }
  void SyncChangedDirs() {
    for (const std::string& dir : changedDirs) SyncDirectory(SystemCopy(dir));
    changedDirs.clear();
  }
  // Pass 2 is through: its renames made durable, then the record keeps
  // only what stayed visible, or goes. A processor of an interrupted run
  // that still runs keeps the whole control file pending.
  void FinishRecord() {
    SyncChangedDirs();
    PendingRecord record = own;
    if (!recordWritten) {
      record.run = SelfProcess();
      record.host = ThisHost();
      record.since = static_cast<std::int64_t>(std::time(nullptr));
    }
    record.whole = false;
    record.entries = std::exchange(left, {});
    std::erase_if(inherited, [](const ProcessId& p) { return !ProcessRuns(p); });
    record.processors = inherited;
    record.whole = !inherited.empty();
    if (record.whole || !record.entries.empty()) {
      WritePendingRecord(record);
    } else if (recordWritten || PendingRecordExists()) {
      RemovePendingRecord();
    }
  }
  // A record left by a run that is gone: pass 2's steps for what it
  // covers. False when a record stays pending.
  bool CompleteRecord() {
    PendingRecord old;
    if (!ReadPendingRecord(old)) return true;
    const RecordOwner owner = OwnerOf(old, runLockFree);
    if (owner == RecordOwner::kProcessorLive) {
      for (const ProcessId& p : old.processors)
        if (ProcessRuns(p)) inherited.push_back(p);
    }
    if (owner != RecordOwner::kGone) return false;
    LogLine('!', "Hiding what an interrupted run left shown");
    const bool wasRelease = release;
    const std::uint8_t wasPass = pass;
    release = false;
    pass = 1;
    bool through = true;
    if (old.whole) {
      through = Pass();
    } else {
      for (const PendingEntry& entry : old.entries) {
        SafePoint();
        AkaLine(entry.address, entry.ext);
      }
    }
    release = wasRelease;
    pass = wasPass;
    SyncChangedDirs();
    if (!through) return false;
    old.whole = false;
    old.entries = std::exchange(left, {});
    if (old.entries.empty()) return RemovePendingRecord();
    WritePendingRecord(old);
    return false;
  }
  // A release run drops from a record it may change what it has just
  // shown for its remote: that mail is the remote's now.
  void DropReleased() {
    if (!dropFromRecord) return;
    if (stillPending.entries.empty()) {
      RemovePendingRecord();
    } else if (stillPending.entries.size() != listedBefore) {
      WritePendingRecord(stillPending);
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

  // False when a pending record stays.
  bool Run() {
    if (recover && !PendingRecordExists()) return true;
    Start();
    pass = 0;
    // Release mode shows nothing to hide back, but notes an abort too.
    ArmHideBack(*this);
    struct stat st;
    if (stat(settings.Outbound.CStr().c_str(), &st) == 0) outboundMode = st.st_mode & 07777;
    if (settings.Outbound.empty()) {
      // Every name would be built from "/" and "./.001": touch none.
      LogLine('?', "No outbound set");
      TellHeadless("no outbound set in " + (ProgramDir() + "VARDMOL.INI").str() +
                   ": nothing renamed");
    } else {
      CompleteRecord();  // all that --recover does
      if (release) {
        dropFromRecord = runLockFree && ReadPendingRecord(stillPending) && !stillPending.whole;
        listedBefore = stillPending.entries.size();
        Pass();
        DropReleased();
      } else if (!recover) {
        WriteOwnRecord();
        if (Pass()) {
          RunProcessor(settings.Execute, [this](long pid) { NoteProcessor(pid); });
          pass = 1;
          LogBlankLine();
          if (Pass()) FinishRecord();
        }
      }
    }
    DisarmHideBack();
    ConsoleLine("Done.");
    // Deliberate: the end line carries a line end of its own, so every run's
    // log ends with an empty line, as this log has always looked. Keep it.
    LogLine('+', "End Vardmol\n");
    return !PendingRecordExists();
  }
};

}  // namespace

Text ControlFilePath() {
  return ProgramDir() + "VARDMOL" + ".CFG";
}

bool WalkControlFile(const SettingsRecord& settings, const WalkRequest& request) {
  ControlRun run(settings, request);
  const bool settled = run.Run();
  CloseSystemLockFile();
  CloseJournalDir();
  return settled;
}

}  // namespace vardmol
