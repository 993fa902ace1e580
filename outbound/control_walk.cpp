#include "outbound/control_walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "log/log_writer.h"
#include "outbound/address.h"
#include "outbound/aka_rules.h"
#include "outbound/busy_flag.h"
#include "outbound/control_file.h"
#include "outbound/flag_register.h"
#include "outbound/flow_join.h"
#include "outbound/flow_state.h"
#include "outbound/join_journal.h"
#include "outbound/name_lookup.h"
#include "outbound/outbound_path.h"
#include "outbound/pending_record.h"
#include "outbound/processor.h"
#include "outbound/shown_list.h"
#include "outbound/system_change.h"
#include "platform/console.h"
#include "services/cp437.h"
#include "services/error_line.h"
#include "services/exit_sequence.h"
#include "services/files.h"
#include "services/instance_lock.h"
#include "services/process.h"
#include "services/runtime.h"
#include "services/text.h"
#include "services/version.h"
#include "tui/screen.h"

namespace vardmol {

namespace {

void ConsoleLine(const Text& text) {
  ConsoleWrite(text.view());
  ConsoleNewLine();
}

void TellLogUnopenable(const std::string& path, int error) {
  TellHeadless("cannot open log file " + path + " (" + SystemReason(error) + ")");
}

// How long a toss run waits for another one to end before it gives up.
constexpr std::int64_t kTossRunWaitMs = 30 * 60 * 1000;

void SayWaiting() {
  ConsoleWrite("Waiting for another run to end");
  ConsoleNewLine();
  ActiveConsole().Flush();  // seen now, not when the wait is over
}

// State of one processing run.
struct ControlRun final : HideBackRun {
  ControlRun(const SettingsRecord& s, const WalkRequest& request)
      : settings(s),
        files(*request.files),
        // --release-all changes as a toss run does: under the system's busy
        // flag, as no mailer waits for it with the flag held.
        changer(s, *request.files, request.release && !request.releaseAll),
        release(request.release),
        releaseAll(request.release && request.releaseAll),
        remote(request.remote),
        logPath(request.logPath),
        unopenedReleaseFile(request.unopenedReleaseFile),
        releaseError(request.releaseError),
        recover(request.recover) {}

  const SettingsRecord& settings;
  InstanceFiles& files;
  SystemChanger changer;
  Text controlPath;
  bool release = false;
  bool releaseAll = false;
  FidoAddress remote;
  std::string logPath;
  std::string unopenedReleaseFile;
  int releaseError = 0;
  bool recover = false;
  std::uint8_t pass = 0;
  FidoAddress groupPattern;
  std::uint16_t changed = 0;
  // Toss mode: the AKA lines whose flow file pass 1 showed and pass 2 has
  // not reached yet.
  ShownList shown;
  // The lock of toss runs, held by a toss run for its whole life, and by a
  // release run or --recover that completes a record.
  InstanceLock tossLock;
  // The toss run's pending record, once written.
  PendingRecord own;
  bool recordWritten = false;
  // Pass 2: the flow files left visible.
  std::vector<PendingEntry> left;
  // The processors of an interrupted run that still ran when this one began.
  std::vector<ProcessId> inherited;
  // Release mode: a record that lists flow files, which this run may
  // change, less what it showed for the remote.
  PendingRecord stillPending;
  bool dropFromRecord = false;
  std::size_t listedBefore = 0;
  // What the first step left, said by --recover.
  std::vector<std::string> stays;
  int exitCode = 0;
  // The flavour that owns each system's hidden name in this pass over the
  // file.
  FlavourOwners owners;
  // What the run did, for its closing line: renames each way, joins, the
  // systems left alone while busy, and the lines refused (the most of one
  // pass: each pass refuses the same lines).
  std::size_t shownCount = 0, hiddenCount = 0, joinedCount = 0;
  std::unordered_set<std::uint64_t> busySystems;
  std::size_t refusedInPass = 0, refusedCount = 0;
  // --release-all: a hidden flow file it could not show.
  bool leftHidden = false;

  bool TossLockHeld() const { return tossLock.State() == LockState::kHeld; }
  // A release run or --recover takes the lock of toss runs only when none
  // holds it, without waiting.
  bool TryTossLock() {
    if (!TossLockHeld())
      tossLock = InstanceLock(files.LockFile(), kTossRunLockOffset, LockWait{}, files.Error());
    return TossLockHeld();
  }
  // A toss run waits for another one, up to kTossRunWaitMs, answering
  // Ctrl+C and SIGTERM meanwhile.
  bool TakeTossLock() {
    LockWait wait;
    wait.limitMs = kTossRunWaitMs;
    wait.onWait = SayWaiting;
    const int fd = files.LockFile();
    tossLock = InstanceLock(fd, kTossRunLockOffset, wait, fd < 0 ? files.Error() : 0);
    if (TossLockHeld()) return true;
    const std::string lockPath = files.Path(kLockName);
    if (tossLock.State() == LockState::kHeldElsewhere) {
      LogLine('?', "Another toss run still runs: nothing done");
      TellHeadless("another toss run has held " + lockPath + " for " +
                   std::to_string(kTossRunWaitMs / 60000) + " minutes: nothing done");
    } else {
      LogLine('?', "Can't lock " + Text(ShownCp437(lockPath)) + ": nothing shown");
      TellHeadless("cannot lock " + lockPath + " (" + SystemReason(tossLock.Error()) +
                   "): nothing shown");
    }
    return false;
  }

  void GroupLine(const Text& second) {
    changer.EndGroup();
    changed = 0;
    groupPattern = ParseAddress(second, true);
    if (!release || releaseAll || MatchAddress(remote, groupPattern)) {
      LogLine('#', "Processing group for " + second);
    }
  }
  void EndLine() {
    changer.EndGroup();  // the flag and the systems' locks go before the line
    LogLine('&', NumToText(changed) + (changed == 1 ? " File changed" : " Files changed"));
  }
  // Pass 2's changes are noted for the sync at its end.
  ChangeResult Change(const SystemAt& system, bool show) {
    const ChangeResult r = changer.Change(system, show, pass == 1);
    changed = static_cast<std::uint16_t>(changed + r.changed);
    (show ? shownCount : hiddenCount) += r.changed - r.joined;
    joinedCount += r.joined;
    return r;
  }
  // A system whose busy flag is there is left alone, and said.
  bool LeftBusy(const SystemAt& system, std::uint64_t number) {
    if (!changer.Busy(MadeName(BusyFlagName(system.base), system.fixed))) return false;
    changer.LogBusy();
    busySystems.insert(number);
    return true;
  }
  // line: the line's number when it is read from the control file, 0 when
  // it comes from a list of this run or of the pending record (its system
  // was checked when the line was read).
  void AkaLine(const Text& first, const Text& second, int line = 0) {
    LogLine('%', "Processing AKA " + first);
    // A line that names no one flow file is never guessed at.
    FidoAddress address;
    if (AkaRefusal refusal = CheckAkaLine(first, second, settings.FlowExt, address);
        refusal != AkaRefusal::kNone) {
      LogLine('?', kOutcome + ("Skipped: " + Text(RefusalReason(refusal))));
      ++refusedInPass;
      return;
    }
    SystemAt system;
    system.base = OutboundBase(address, settings.MainAka, settings.Outbound);
    system.ext = second;
    system.fixed = FixedPartOf(system.base, settings.Outbound);
    const std::uint64_t number = SystemNumber(address, settings.MainAka);
    // A hidden flow file keeps one flavour: the system's first line owns
    // it, in every group, matched by the remote or not.
    if (line != 0) {
      if (const auto owner = owners.Claim(number, second.view())) {
        const Text hidden = MadeName(system.base + settings.FlowExt.view(), system.fixed);
        LogLine('?', kOutcome + ("Skipped: " + Text(FlavourClashReason(
                                                   owner->flavour, second.view(), hidden.view()))));
        ++refusedInPass;
        return;
      }
    }
    if (release) {
      if (releaseAll || MatchAddress(remote, groupPattern)) {
        // Shown now, or visible already: no run is to hide it again.
        std::erase_if(stillPending.entries, [&](const PendingEntry& e) {
          return e.address.view() == first.view() && e.ext.view() == second.view();
        });
        if (releaseAll && LeftBusy(system, number)) {
          if (!FindSystemFlow(system.base, system.fixed, second.view(), settings.FlowExt.view())
                   .hidden.empty())
            leftHidden = true;
          return;
        }
        const ChangeResult r = Change(system, true);
        if (r.busy) busySystems.insert(number);
        if (r.sourceLeft) leftHidden = true;
      }
      return;
    }
    if (pass == 1) shown.Reached(first, second);
    // A system with a flow file to change is found busy when the pass's
    // flag is to go there; one without is looked at for the busy line.
    const ChangeResult r = Change(system, pass == 0);
    if (r.busy) busySystems.insert(number);
    if (!r.found) {
      if (LeftBusy(system, number) && pass == 1) KeepIfShown(first, system);
    } else if (pass == 0) {
      if (r.changed != 0) shown.Add(first, second);
    } else if (r.sourceLeft) {
      KeepIfShown(first, system);
    }
  }
  // Pass 2 leaves a flow file visible (its system busy, a rename refused):
  // the pending record keeps it for a later run.
  void KeepIfShown(const Text& first, const SystemAt& system) {
    const SystemFlow flow =
        FindSystemFlow(system.base, system.fixed, system.ext.view(), settings.FlowExt.view());
    if (!flow.shown.empty()) left.push_back({first, system.ext, flow.shown.front().path.CStr()});
  }

  // The toss run's own record, durable before pass 1 renames anything. A
  // run that cannot make it shows nothing: held mail that is not shown
  // cannot leak.
  bool WriteOwnRecord() {
    own.run = SelfProcess();
    own.since = static_cast<std::int64_t>(std::time(nullptr));
    own.whole = true;
    own.processors = inherited;  // until they end, they may still write
    const int err = WritePendingRecord(files, own);
    recordWritten = err == 0;
    if (!recordWritten) {
      const std::string path = files.Path(kPendingName);
      LogLine('?', "Can't write " + Text(ShownCp437(path)) + ": nothing shown");
      TellHeadless("cannot write " + path + " (" + SystemReason(err) + "): nothing shown");
    }
    return recordWritten;
  }
  // The processor is in the durable record before it may write a byte; it
  // is not started when the record cannot say so.
  bool NoteProcessor(long pid) {
    own.processors.push_back(ProcessOf(pid));
    const int err = WritePendingRecord(files, own);
    if (err == 0) return true;
    own.processors.pop_back();
    const std::string path = files.Path(kPendingName);
    LogLine('?', "Can't write " + Text(ShownCp437(path)) + ": processor not started");
    TellHeadless("cannot write " + path + " (" + SystemReason(err) + "): processor not started");
    return false;
  }
  // Pass 2 is through: its renames made durable, then the record keeps
  // only what stayed visible, or goes. A processor of an interrupted run
  // that still runs keeps the whole control file pending.
  void FinishRecord() {
    changer.SyncChangedDirs();
    PendingRecord record = own;
    record.entries = std::exchange(left, {});
    std::erase_if(inherited, [](const ProcessId& p) { return !ProcessRuns(p); });
    record.processors = inherited;
    record.whole = !inherited.empty();
    if (record.whole || !record.entries.empty()) {
      WritePendingRecord(files, record);
    } else {
      RemovePendingRecord(files);
    }
    recordWritten = false;
  }
  // A record left by a run that is gone: pass 2's steps for what it
  // covers. A record of a run killed in the middle covers the whole control
  // file; one of a run that ended with systems busy lists their files.
  void CompleteRecord(bool lockFree) {
    PendingRecord old;
    if (!ReadPendingRecord(files, old)) return;
    const RecordOwner owner = OwnerOf(old, lockFree);
    if (owner == RecordOwner::kProcessorLive) {
      for (const ProcessId& p : old.processors)
        if (ProcessRuns(p)) inherited.push_back(p);
      stays.push_back("the pending record stays: processor " +
                      std::to_string(LiveProcessor(old).pid) + " of the interrupted toss run " +
                      std::to_string(old.run.pid) + " still runs and may write");
      return;
    }
    if (owner == RecordOwner::kRunLive) {
      stays.push_back("the pending record stays: toss run " + std::to_string(old.run.pid) +
                      " still runs");
      return;
    }
    LogLine('!', old.whole ? "Hiding what an interrupted run left shown"
                           : "Hiding what a busy system kept shown");
    const bool wasRelease = release, changerWasRelease = changer.release;
    const std::uint8_t wasPass = pass;
    release = false;
    changer.release = false;
    pass = 1;
    bool through = true;
    if (old.whole) {
      through = Pass();
    } else {
      changer.BeginPass();
      for (const PendingEntry& entry : old.entries) {
        SafePoint();
        AkaLine(entry.address, entry.ext);
      }
      changer.EndPass();
    }
    release = wasRelease;
    changer.release = changerWasRelease;
    pass = wasPass;
    changer.SyncChangedDirs();
    if (!through) {
      stays.push_back("the pending record stays: the control file cannot be read");
      return;
    }
    old.whole = false;
    old.entries = std::exchange(left, {});
    if (old.entries.empty()) {
      RemovePendingRecord(files);
      return;
    }
    WritePendingRecord(files, old);
    stays.push_back("the pending record stays: " + std::to_string(old.entries.size()) +
                    (old.entries.size() == 1 ? " flow file stays" : " flow files stay") +
                    " shown while its system is busy or refused");
  }

  // The first step of every run (toss, release, --recover), before its own
  // work: every join note whose run is gone is finished or undone, logged
  // under a line of its own; a pending record whose run is gone is
  // completed; a temporary record left by a killed writer goes. Own busy
  // flags of runs that have ended go where a run meets them (Busy): the
  // completion of a record meets every flag its run could have left.
  void RecoverFirst() {
    const int journalFd = files.Journal(!recover);
    const JoinJournal journal(journalFd, files.Path(kJournalName));
    if (journal.Usable()) {
      std::vector<std::uint64_t> held;
      for (const Recovered& r :
           RecoverAllJoins(journal, files.LockFile(), settings.Outbound, &held)) {
        LogLine('!', "Putting right a join of a killed run");
        SystemChanger::LogRecovery(r.done, r.note);
      }
      for (std::size_t i = 0; i < held.size(); ++i)
        stays.emplace_back("a join note stays: the run that wrote it is in the middle of it");
      std::vector<std::string> removed;
      int live = 0;
      DropFlagsOfEndedRuns(journalFd, removed, live);
      for (const std::string& flag : removed)
        LogLine('!', "Stale busy flag of a killed run removed: " + Text(ShownCp437(flag)));
    }
    const bool record = PendingRecordExists(files);
    const std::string temporary = std::string(kPendingName) + std::string(kTemporarySuffix);
    struct stat st {};
    const bool stray =
        files.Dir() >= 0 && fstatat(files.Dir(), temporary.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (!record && !stray) return;
    // Only under the lock of toss runs: the writer of the record holds it.
    const bool lockFree = TryTossLock();
    if (stray && lockFree) unlinkat(files.Dir(), temporary.c_str(), 0);
    if (record) CompleteRecord(lockFree);
  }

  // A release run drops from a record it may change what it has just
  // shown for its remote: that mail is the remote's now.
  void DropReleased() {
    if (!dropFromRecord) return;
    if (stillPending.entries.empty()) {
      RemovePendingRecord(files);
    } else if (stillPending.entries.size() != listedBefore) {
      WritePendingRecord(files, stillPending);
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
        AkaLine(s.first, s.second, s.line);
        break;
      case StatementKind::kCutEmpty:
        break;
    }
  }

  bool OpenControl(ControlFile& file) {
    int error = 0;
    if (file.Open(controlPath, error)) return true;
    TellHeadless("cannot open " + controlPath.str() + " (" + SystemReason(error) +
                 (pass == 0 ? "): nothing renamed" : "): flow files shown in pass 1 stay shown"));
    ConsoleLine("Controlfile not found.");
    BeepTone(440, 100);
    return false;
  }
  void Walk(ControlFile& file) {
    owners.Clear();
    refusedInPass = 0;
    ControlStatement statement;
    if (!changer.release) changer.BeginPass();
    // A pending Ctrl+C or SIGTERM is answered here, between two
    // statements, never in the middle of a rename.
    for (SafePoint(); file.Next(statement); SafePoint()) Statement(statement);
    changer.EndPass();
    refusedCount = std::max(refusedCount, refusedInPass);
  }
  // One pass over the control file; false when it could not be opened.
  bool Pass() {
    ControlFile file;
    if (!OpenControl(file)) return false;
    Walk(file);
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
  // once, between two renames. Once all of them are hidden again, the
  // record is finished as at the end of pass 2: nothing was left shown.
  void HideBack() override {
    if (ExitCause == EndCause::kOperator) LogLine('!', "Aborted by the operator");
    const ShownList toHide = shown.Take();
    bool through = true;
    if (!toHide.empty()) {
      pass = 1;
      LogBlankLine();
      changer.BeginPass();
      toHide.ForEach([this, &through](const ShownList::Entry& entry) {
        if (SignalPending()) {
          through = false;
          return false;
        }
        AkaLine(entry.address, entry.ext);
        return true;
      });
    }
    changer.EndPass();
    if (through && recordWritten && ExitCause != EndCause::kMemoryGone) FinishRecord();
  }

  // Says what the first step left and why, for --recover.
  void SayWhatStays() {
    for (const std::string& why : stays) {
      ConsoleLine(Text(ShownCp437(why)));
      ErrorLine(why);
    }
  }

  // The toss run: the record, pass 1, the processor, pass 2.
  void Toss() {
    ControlFile file;
    if (!OpenControl(file)) return;  // nothing shown: no record needed
    if (files.Journal(true) < 0) {
      // A join left undone in pass 2 would leave held mail shown.
      const std::string path = files.Path(kJournalName);
      LogLine('?', "Can't keep join notes in " + Text(ShownCp437(path)) + ": nothing shown");
      TellHeadless("cannot keep join notes in " + path + " (" + SystemReason(files.Error()) +
                   "): nothing shown");
      exitCode = 1;
      return;
    }
    if (!WriteOwnRecord()) {
      exitCode = 1;
      return;
    }
    Walk(file);
    RunProcessor(settings.Execute, [this](long pid) { return NoteProcessor(pid); });
    pass = 1;
    LogBlankLine();
    if (Pass()) FinishRecord();
  }

  // The run's counts and its log, for the screen the user gets back.
  void SetSummary() const {
    SetClosingLine(
        "vardmol: " + std::to_string(shownCount) + " shown, " + std::to_string(hiddenCount) +
        " hidden, " + std::to_string(joinedCount) + " joined, " +
        std::to_string(busySystems.size()) + " busy, " + std::to_string(refusedCount) +
        " refused; log: " + (logPath.empty() ? std::string("none") : EscapeControls(logPath)));
  }

  int Run() {
    // A toss run holds its lock from the start: its first step and its work
    // are one run's. So does --release-all: a toss run under way would hide
    // again what it shows.
    if ((!release || releaseAll) && !recover && !TakeTossLock()) {
      Start();
      LogLine('+', "End Vardmol\n");
      SetSummary();
      return 1;
    }
    Start();
    pass = 0;
    // The mailer waits for a release run: its lock waits stay short.
    if (release)
      files.SystemWaitLeftMs() = std::min(files.SystemWaitLeftMs(), kReleaseWaitBudgetMs);
    // Release mode shows nothing to hide back, but notes an abort too.
    ArmHideBack(*this);
    struct stat st {};
    if (stat(settings.Outbound.CStr().c_str(), &st) == 0) {
      changer.outboundMode = st.st_mode & 07777;
    } else if (!settings.Outbound.empty()) {
      const int err = errno;
      LogLine('?',
              "Outbound " + settings.Outbound + " not found (" + Text(SystemReason(err)) + ")");
      TellHeadless("cannot reach the outbound " + settings.Outbound.CStr() + " (" +
                   SystemReason(err) + "): no flow file there to change");
      // Held files may be there all the same.
      if (err != ENOENT) leftHidden = true;
    }
    if (settings.Outbound.empty()) {
      // Every name would be built from "/" and "./.001": touch none.
      LogLine('?', "No outbound set");
      TellHeadless("no outbound set in " + files.Path(kSettingsName) + ": nothing renamed");
      leftHidden = true;
    } else {
      RecoverFirst();  // all that --recover does
      if (recover) {
        SayWhatStays();
        if (!stays.empty()) exitCode = 1;
      } else if (release) {
        // --release-all reaches every line: a record of the whole file
        // goes too, as nothing is left for a run to hide.
        dropFromRecord = TossLockHeld() && ReadPendingRecord(files, stillPending) &&
                         (releaseAll || !stillPending.whole);
        listedBefore = stillPending.entries.size();
        if (Pass()) {
          DropReleased();
        } else {
          leftHidden = true;
        }
      } else {
        Toss();
      }
    }
    if (releaseAll && leftHidden) {
      exitCode = 1;
      TellHeadless(
          "some flow files stay hidden (a busy system, a rename that failed: see the "
          "log); run --release-all again later");
    }
    DisarmHideBack();
    ConsoleLine("Done.");
    // Deliberate: the end line carries a line end of its own, so every run's
    // log ends with an empty line, as this log has always looked. Keep it.
    LogLine('+', "End Vardmol\n");
    SetSummary();
    return exitCode;
  }
};

}  // namespace

Text ControlFilePath() {
  return ProgramDir() + "VARDMOL" + ".CFG";
}

int WalkControlFile(const SettingsRecord& settings, const WalkRequest& request) {
  ControlRun run(settings, request);
  return run.Run();
}

}  // namespace vardmol
