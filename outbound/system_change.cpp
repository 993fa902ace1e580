#include "outbound/system_change.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <utility>

#include "log/log_writer.h"
#include "outbound/flow_state.h"
#include "outbound/name_lookup.h"
#include "outbound/outbound_path.h"
#include "outbound/system_lock.h"
#include "platform/console.h"
#include "services/cp437.h"
#include "services/error_line.h"
#include "services/text.h"

namespace vardmol {
namespace {

// The length of a path's directory part, with its final '/'.
std::size_t DirLength(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? 0 : slash + 1;
}

bool OlderFirst(const FoundFile& a, const FoundFile& b) {
  return a.modified.tv_sec < b.modified.tv_sec ||
         (a.modified.tv_sec == b.modified.tv_sec && a.modified.tv_nsec < b.modified.tv_nsec);
}

}  // namespace

void TellHeadless(const std::string& message) {
  if (ActiveConsole().Headless()) ErrorLine(message);
}

SystemChanger::SystemChanger(const SettingsRecord& settings, InstanceFiles& files, bool release)
    : release(release),
      settings_(settings),
      files_(files),
      releaseRun_(release),
      self_(SelfProcess()),
      flags_(release ? files.Journal(true) : -1, self_) {}

ChangeResult SystemChanger::Change(const SystemAt& system, bool show, bool noteDirs) {
  noteDirs_ = noteDirs;
  ChangeResult result;
  const Text from = system.base + (show ? settings_.FlowExt.view() : system.ext.view());
  // Most systems have nothing to rename: a quick look at the sources
  // alone tells, and they are left without a lock or a flag taken.
  const QuickLook look = LookQuickly(from, system.fixed);
  if (look.count == 0) return result;
  result.found = true;
  const bool batch = !release;
  if (batch && batchChanges_ >= kBatchChanges) EndGroup();
  // No other run changes this system's flow files until the lock goes;
  // what another run did before is seen by the look under it.
  InstanceLock lock;
  if (!HoldSystem(lock, system.base)) {
    result.sourceLeft = true;
    return result;
  }
  LogLines lines;
  std::vector<std::string> whyNot;  // said on standard error after the log lines
  const ChangeResult held = ChangeHeld(system, show, lock, look, lines, whyNot);
  result.changed = held.changed;
  result.joined = held.joined;
  result.sourceLeft = held.sourceLeft;
  result.busy = held.busy;
  if (batch) {
    // Kept to the group's end, let go of with every other in one call.
    ++batchChanges_;
    if (lock.State() == LockState::kHeld) {
      lock.KeepHeld();
      locksKept_ = true;
    }
  } else {
    lock.Release();
  }
  for (const auto& [level, text] : lines) LogLine(level, text);
  for (const std::string& why : whyNot) TellHeadless(why);
  return result;
}

ChangeResult SystemChanger::ChangeHeld(const SystemAt& system, bool show, const InstanceLock& lock,
                                       const QuickLook& look, LogLines& lines,
                                       std::vector<std::string>& whyNot) {
  ChangeResult result;
  const Text& base = system.base;
  const std::size_t fixed = system.fixed;
  const Text hiddenName = base + settings_.FlowExt.view(), shownName = base + system.ext;
  const Text& from = show ? hiddenName : shownName;
  const Text made = MadeName(show ? shownName : hiddenName, fixed);
  const std::string_view madeDir = made.view().substr(0, DirLength(made.view()));
  // The change happens under the system's busy flag: ours (in a toss pass
  // the one flag that moves from system to system), or, in release mode,
  // the flag of the session that started this run (the mailer holds it
  // while the remote is connected and waits for the run). A mailer takes
  // its flag before it touches the files.
  const Text flagPath = MadeName(BusyFlagName(base), fixed);
  std::optional<OwnBusyFlag> flag;
  bool joinable = true;  // under our flag or the session's
  bool flagHeld = false;
  // A release run's own flag is known to SyncHeldFlag while it is held (a
  // join's own syncs see it too).
  struct FlagInSight {
    SystemChanger& changer;
    explicit FlagInSight(SystemChanger& c) : changer(c) {}
    ~FlagInSight() { changer.heldFlag_ = nullptr; }
  } inSight(*this);
  auto takeFlag = [&] {
    if (!TakeFlag(flag, flagPath, joinable)) {
      result.busy = !release;  // a release run's refusals are its own
      result.sourceLeft = true;
      return false;
    }
    heldFlag_ = flag ? &*flag : nullptr;
    flagSynced_ = false;
    flagHeld = true;
    return true;
  };
  // A system in the outbound itself whose look saw one name, and no name
  // of another case of the target in the index: the rename alone tells
  // the rest. It never replaces; a target there or a source gone makes it
  // fail, and the whole look below takes over.
  if (look.count == 1 && madeDir.size() == fixed &&
      look.first.view().substr(0, DirLength(look.first.view())) == madeDir &&
      !OtherCaseIndexed(made)) {
    if (!takeFlag()) return result;
    Text existing;
    if (RenameFound(look.first, made, existing, false) == RenameOutcome::kRenamed) {
      NoteMoved(look.first, made);
      lines.emplace_back('&', kOutcome + ("Changed: " + made));
      result.changed = 1;
      return result;
    }
  }
  SystemFlow flow = FindSystemFlow(base, fixed, system.ext.view(), settings_.FlowExt.view());
  if ((show ? flow.hidden : flow.shown).empty()) return result;
  for (const auto* files : {&flow.shown, &flow.hidden})
    for (const FoundFile& f : *files)
      if (LeftOutside(f.path)) {
        result.sourceLeft = true;
        return result;
      }
  // No directory is made for a busy system.
  if (!flagHeld && !release && Busy(flagPath)) {
    LogBusy();
    result.busy = true;
    result.sourceLeft = true;
    return result;
  }
  if (madeDir.size() != fixed) {
    if (const int error = MakeDirectoriesFor(made, fixed, outboundMode, [this] { SyncHeldFlag(); });
        error != 0) {
      LogLine('?', kOutcome + ("Can't rename " + from));
      TellHeadless("cannot make the directory of " + made.str() + " (" + SystemReason(error) + ")");
      result.sourceLeft = true;
      return result;
    }
  }
  if (!flagHeld && !takeFlag()) return result;
  std::vector<FoundFile> sources = std::move(show ? flow.hidden : flow.shown);
  std::vector<FoundFile> targets = std::move(show ? flow.shown : flow.hidden);
  if (sources.empty()) return result;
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
      NoteMoved(moved.path, made);
      lines.emplace_back('&', kOutcome + ("Changed: " + made));
      ++result.changed;
    } else if (r == RenameOutcome::kTargetExists) {
      primary = existing;
      first.insert(first.begin(), moved);
    } else {
      lines.emplace_back('?', kOutcome + ("Can't rename " + from));
      whyNot.push_back("cannot rename " + moved.path.str() + " to " + made.str() + " (" +
                       SystemReason(error) + ")");
      result.sourceLeft = true;
      return result;
    }
  }
  std::vector<FoundFile> joins = std::move(targets);
  joins.insert(joins.end(), sources.begin(), sources.end());
  std::stable_sort(joins.begin(), joins.end(), OlderFirst);
  // A rename is one step that nothing can come between; a join is not: a
  // mailer that sent the target meanwhile would take the appended lines
  // with it, and the removal of the source would lose them. Under a stale
  // flag of another program nothing is joined.
  if (!joins.empty() && !joinable) {
    joins.clear();
    result.sourceLeft = !sources.empty();
  }
  if (!joins.empty()) {
    // A join syncs directories: our flag's mark first (a power cut must
    // not leave its name empty), then the rename that made the target, so
    // that the note's names are the names a cut leaves.
    SyncHeldFlag();
    if (result.changed != 0) SyncDirOf(primary);
  }
  for (const FoundFile& j : joins) {
    bool deferred = false;
    const JoinResult join = Join(j.path, primary, base, lock, deferred);
    if (join.outcome == JoinOutcome::kJoined) {
      NoteMoved(j.path, primary);
      lines.emplace_back('&', kOutcome + ("Joined: " + primary));
      ++result.changed;
      ++result.joined;
    } else {
      if (deferred) {
        lines.emplace_back('!',
                           kOutcome + ("Join left for later, a toss run is under way: " + j.path));
      } else {
        lines.emplace_back('?', kOutcome + ("Can't rename " + from));
      }
      if (!join.why.empty())
        whyNot.push_back("cannot join " + j.path.CStr() + " into " + primary.CStr() + ": " +
                         join.why);
      result.sourceLeft =
          result.sourceLeft || std::any_of(sources.begin(), sources.end(), [&](const FoundFile& f) {
            return f.path.view() == j.path.view();
          });
    }
  }
  return result;
}

bool SystemChanger::TakeFlag(std::optional<OwnBusyFlag>& flag, const Text& flagPath,
                             bool& joinable) {
  return release ? HoldReleaseFlag(flag, flagPath, joinable) : HoldMovingFlag(flagPath);
}

void SystemChanger::BeginPass() {
  if (passView_) return;
  const int fd = files_.LockFile();
  if (fd < 0) return;
  LockWait wait;
  wait.limitMs = 10000;
  wait.budget = &files_.SystemWaitLeftMs();
  journalLock_ = InstanceLock(fd, kJournalLockOffset, wait, 0, LockKind::kShared);
  if (journalLock_.State() != LockState::kHeld) return;
  passNotes_ = Journal().Keys();
  passView_ = true;
}

void SystemChanger::EndGroup() {
  movingFlag_.Drop();
  if (locksKept_) ReleaseSystemLocks(files_.LockFile());
  locksKept_ = false;
  batchChanges_ = 0;
}

void SystemChanger::EndPass() {
  EndGroup();
  journalLock_.Release();
  passView_ = false;
  passNotes_.clear();
}

void SystemChanger::NoteMoved(const Text& from, const Text& to) {
  if (!noteDirs_) return;
  const std::string_view fromDir = from.view().substr(0, DirLength(from.view()));
  const std::string_view toDir = to.view().substr(0, DirLength(to.view()));
  // Across directories the target's is synced at once: a cut between the
  // two syncs must find the file in the one it went to, never in neither.
  if (fromDir != toDir) SyncDirOf(to);
  // Most changes are in the directory of the one before.
  if (changedDirs_.empty() || lastChangedDir_ != fromDir)
    lastChangedDir_ = *changedDirs_.emplace(fromDir).first;
}

void SystemChanger::SyncHeldFlag() {
  if (heldFlag_ != nullptr && !flagSynced_) {
    heldFlag_->Sync();
    flagSynced_ = true;
  }
  movingFlag_.Sync();
}

void SystemChanger::SyncDirOf(const Text& path) {
  // Our flag's mark first: a directory synced with the flag's name in it
  // must not leave that name empty after a power cut (an empty flag reads
  // as a tosser's, busy for ever).
  SyncHeldFlag();
  const std::string dir = SystemCopy(path.view().substr(0, DirLength(path.view())));
  Descriptor fd(open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) SyncDirectoryFd(fd.get());
}

void SystemChanger::SyncChangedDirs() {
  for (const std::string& dir : changedDirs_) {
    Descriptor fd(open(SystemCopy(dir).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd) SyncDirectoryFd(fd.get());
  }
  changedDirs_.clear();
  lastChangedDir_.clear();
}

bool SystemChanger::LeftOutside(const Text& source) {
  std::string dir;
  if (!LeadsOutsideOutbound(source, settings_.Outbound, dir)) return false;
  LogLine('?',
          kOutcome + ("Not entered: " + Text(ShownCp437(dir)) + " leads outside the outbound"));
  TellHeadless("not entered: " + dir + " is a link that leads outside the outbound");
  return true;
}

// Takes the lock of the system with the built base (within the run's
// budget: a release run briefly, a toss run up to 10 s), and puts right a join
// that a killed run left half done there. False, with a log line, when
// another run holds it. Without a lock file a release run goes on as
// before there were locks, and joins nothing (a join needs its note).
bool SystemChanger::HoldSystem(InstanceLock& lock, const Text& base) {
  const std::uint64_t key = SystemKey(base);
  const int fd = files_.LockFile();
  // A release run waits a little: a toss pass keeps a system's lock to its
  // group's end.
  LockWait wait;
  wait.limitMs = releaseRun_ ? kReleaseSystemWaitMs : 10000;
  wait.budget = &files_.SystemWaitLeftMs();
  lock = InstanceLock(fd, key, wait, fd < 0 ? files_.Error() : 0);
  if (lock.State() == LockState::kHeldElsewhere) {
    LogLine('!', Text(kOutcome) + "Locked by another run, left for later");
    return false;
  }
  if (lock.State() == LockState::kNoLockFile) {
    if (!lockFileTold_) {
      LogLine('!', kOutcome + ("No lock file (" + Text(SystemReason(lock.Error())) +
                               "): runs at once are not kept apart"));
    }
    lockFileTold_ = true;
    return true;
  }
  // In a pass that holds the journal's lock, only a note there when the
  // pass began can be there now: no look is needed at the others.
  if (passView_) {
    const auto at = std::lower_bound(passNotes_.begin(), passNotes_.end(), key);
    if (at == passNotes_.end() || *at != key) return true;
    passNotes_.erase(at);
  }
  const JoinJournal journal = Journal();
  if (passView_ || journal.Has(key)) {
    SyncHeldFlag();  // putting a join right syncs
    JoinNote note;
    LogRecovery(RecoverJoin(journal, key, settings_.Outbound, note), note);
  }
  return true;
}

void SystemChanger::LogRecovery(Recovery done, const JoinNote& note) {
  const Text target(ShownCp437(note.target));
  if (done == Recovery::kNothingDone || done == Recovery::kTargetCut) {
    LogLine('&', kOutcome + ("Join of a killed run undone: " + target));
  } else if (done == Recovery::kSourceRemoved || done == Recovery::kThrough) {
    LogLine('&', kOutcome + ("Join of a killed run finished: " + target));
  } else if (done == Recovery::kLeft) {
    LogLine('?', kOutcome + ("Join of a killed run left as found: " + target));
  }
}

// A join noted in the journal, under the system's lock and the journal's,
// exclusive; without them, no join: a join that a kill could leave half
// done is never begun. A toss pass turns its shared journal lock into an
// exclusive one for the join and back; a release run waits for a pass
// within its budget, else leaves the join for later (deferred).
JoinResult SystemChanger::Join(const Text& source, const Text& target, const Text& base,
                               const InstanceLock& lock, bool& deferred) {
  deferred = false;
  JoinResult refused;
  const JoinJournal journal = Journal();
  if (lock.State() != LockState::kHeld || !journal.Usable()) {
    refused.why = "no journal of joins (" + files_.Path(kJournalName) + "): nothing joined";
    return refused;
  }
  LockWait wait;
  wait.limitMs = releaseRun_ ? kReleaseJoinWaitMs : 10000;
  wait.budget = &files_.SystemWaitLeftMs();
  InstanceLock journalLock;
  if (passView_) {
    if (!journalLock_.Convert(LockKind::kExclusive, wait)) {
      refused.why = "the journal's lock in " + files_.Path(kLockName) + " is held: nothing joined";
      return refused;
    }
  } else {
    journalLock = InstanceLock(files_.LockFile(), kJournalLockOffset, wait, files_.Error());
    if (journalLock.State() != LockState::kHeld) {
      deferred = journalLock.State() == LockState::kHeldElsewhere;
      refused.why = deferred
                        ? std::string("a toss run holds the journal of joins: left for a later run")
                        : "cannot lock " + files_.Path(kLockName) + " (" +
                              SystemReason(journalLock.Error()) + "): nothing joined";
      return refused;
    }
  }
  JoinResult result = JoinFlowFile(source, target, JoinPlace{&journal, SystemKey(base), &self_});
  if (passView_) journalLock_.Convert(LockKind::kShared, LockWait{});
  return result;
}

// The toss pass's flag, moved to the system; false, with the busy line
// logged, when someone else holds it there (ours then stays where it was).
// A stale flag of ours is cleared first. Any other failure to make it (a
// read-only outbound, say) leaves the rename to fail or succeed on its own.
bool SystemChanger::HoldMovingFlag(const Text& flagPath) {
  // The move tells of a flag under its own name; the index, of one in
  // another letter case.
  const bool here = movingFlag_.Held() && movingFlag_.Path() == flagPath;
  if (!here && OtherCaseIndexed(flagPath) && Busy(flagPath)) {
    LogBusy();
    return false;
  }
  int err = movingFlag_.MoveTo(flagPath);
  if (err == EEXIST && !Busy(flagPath)) err = movingFlag_.MoveTo(flagPath);
  if (err != EEXIST) return true;
  LogBusy();
  return false;
}

// Takes the system's flag into flag; false, with the busy line logged,
// when someone else holds it. A stale flag of ours is cleared first.
bool SystemChanger::HoldFlag(std::optional<OwnBusyFlag>& flag, const Text& flagPath) {
  // A release run lists the flag first: it has no record that would lead
  // the next run to it after a kill.
  if (releaseRun_ && !flags_.Add(flagPath.CStr())) {
    LogLine('?', kOutcome + ("Can't list the busy flag in " +
                             Text(ShownCp437(files_.Path(kJournalName)))));
    return false;
  }
  flag.emplace(flagPath);
  if (flag->HeldElsewhere() && !Busy(flagPath)) flag->TakeAgain();
  if (!flag->HeldElsewhere()) return true;
  LogBusy();
  return false;
}

// Release mode: a flag of the session that started this run (its pid is
// this run's or an ancestor's) is the run's to act under; an empty flag or
// one of another live process is busy, and the files stay as they are for
// that session or the next run; no flag: ours is taken first.
bool SystemChanger::HoldReleaseFlag(std::optional<OwnBusyFlag>& flag, const Text& flagPath,
                                    bool& joinable) {
  long pid = 0;
  switch (HolderOf(flagPath, pid)) {
    case FlagHolder::kSession:
      return true;
    case FlagHolder::kEndedOwn:
      LogLine('!', Text(kOutcome) + "Stale busy flag removed");
      return HoldFlag(flag, flagPath);
    case FlagHolder::kNone:
      return HoldFlag(flag, flagPath);
    case FlagHolder::kEndedOther:
      LogLine('!', kOutcome + ("Stale busy flag of ended process " +
                               NumToText(static_cast<std::int32_t>(pid)) + ", left in place"));
      joinable = false;
      return true;
    case FlagHolder::kOther:
      break;
  }
  LogBusy();
  return false;
}

void SystemChanger::LogBusy() {
  LogLine('!', Text(kOutcome) + "Node is online (busy)");
}

bool SystemChanger::Busy(const Text& flagPath) {
  if (movingFlag_.Held() && movingFlag_.Path() == flagPath) return false;
  if (!FileExistsAnyCase(flagPath)) return false;
  if (!RemoveStaleOwnFlag(flagPath)) return true;
  LogLine('!', Text(kOutcome) + "Stale busy flag removed");
  return FileExistsAnyCase(flagPath);
}

}  // namespace vardmol
