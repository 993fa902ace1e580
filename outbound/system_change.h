// One system's change: every name of one flow file under one extension
// becomes one name under the other (show: hidden to visible, hide: visible
// to hidden), renamed or joined, under the system's lock and, where the run
// must take it, the system's busy flag, with their log lines. The walk
// (outbound/control_walk.cpp) decides which systems change and when.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "outbound/busy_flag.h"
#include "outbound/flag_register.h"
#include "outbound/flow_join.h"
#include "outbound/join_journal.h"
#include "outbound/name_lookup.h"
#include "outbound/settings_record.h"
#include "services/counted_string.h"
#include "services/instance_files.h"
#include "services/instance_lock.h"
#include "services/process_identity.h"

namespace vardmol {

// "╘═ ": code page 437 box-drawing bytes that mark the outcome of the AKA
// line above.
inline constexpr std::string_view kOutcome = "\xD4\xCD ";

// Faults that keep the run from its work, said on standard error when no
// terminal shows the log (cron mails it, a mailer's log shows it).
void TellHeadless(const std::string& message);

// One system of an AKA line.
struct SystemAt {
  Text base;              // the built base name (no extension)
  Text ext;               // the flavour extension of the AKA line
  std::size_t fixed = 0;  // how much of base is the outbound as set
};

struct ChangeResult {
  std::uint16_t changed = 0;  // files renamed or joined
  std::uint16_t joined = 0;   // of those, joined
  bool sourceLeft = false;    // a source is still there (refused, busy, failed)
  bool found = false;         // the quick look saw a source: the system was taken on
  bool busy = false;          // found busy (the busy line is logged)
};

// How long a release run waits for what a toss pass holds: a system's lock
// (kept to the end of the pass's group) and, to write a join note, the
// journal's (held shared by a pass for the whole pass). Both draw on one
// budget of the run, as the mailer waits for the run.
inline constexpr std::int64_t kReleaseSystemWaitMs = 1000;
inline constexpr std::int64_t kReleaseJoinWaitMs = 2000;
inline constexpr std::int64_t kReleaseWaitBudgetMs = 3000;
// A toss pass lets go of its systems' locks and its flag at least every
// this many changes, however long a group is.
inline constexpr std::size_t kBatchChanges = 256;

class SystemChanger {
 public:
  SystemChanger(const SettingsRecord& settings, InstanceFiles& files, bool release);

  // Every name of the system's flow file becomes one (see above). A note
  // of a killed run's join found under the system's lock is put right
  // first. Directories changed are noted for SyncChangedDirs when
  // noteDirs. In a toss pass (not release) the system's lock is kept and
  // the own flag stays at the system until EndGroup; a busy system is told
  // by the flag's move there (the busy line logged), so only a system
  // without a source needs the walk's own Busy.
  ChangeResult Change(const SystemAt& system, bool show, bool noteDirs);
  // A toss pass begins: the journal's lock taken shared for the pass and
  // the journal looked at once, so that no system needs a look of its own
  // (a note can be written only under that lock taken exclusive). Without
  // it, every system's note is looked for under its lock, as a release run
  // does.
  void BeginPass();
  // The end of a group in a toss pass: the flag goes, then every system
  // lock the pass keeps, with one call.
  void EndGroup();
  // The end of a toss pass: EndGroup, and the journal's lock goes.
  void EndPass();
  // True when the system's busy flag exists and is not the one this pass
  // holds there; an own flag of a run that has ended is removed first
  // ("Stale busy flag removed").
  bool Busy(const Text& flagPath);
  void LogBusy();
  // Writes the directories changed since the last call through to the disk.
  void SyncChangedDirs();
  // A point or zone directory that is a link to elsewhere is not the
  // outbound's: logged and said.
  bool LeftOutside(const Text& source);
  // The log lines of a note put right.
  static void LogRecovery(Recovery done, const JoinNote& note);
  JoinJournal Journal() { return JoinJournal(files_.Journal(false), files_.Path(kJournalName)); }

  mode_t outboundMode = 0755;
  // Release mode ends while it completes a pending record: then it changes
  // as a toss run's second pass, under flags of its own.
  bool release;

 private:
  using LogLines = std::vector<std::pair<char, Text>>;
  bool HoldSystem(InstanceLock& lock, const Text& base);
  ChangeResult ChangeHeld(const SystemAt& system, bool show, const InstanceLock& lock,
                          const QuickLook& look, LogLines& lines, std::vector<std::string>& whyNot);
  bool TakeFlag(std::optional<OwnBusyFlag>& flag, const Text& flagPath, bool& joinable);
  bool HoldFlag(std::optional<OwnBusyFlag>& flag, const Text& flagPath);
  bool HoldMovingFlag(const Text& flagPath);
  bool HoldReleaseFlag(std::optional<OwnBusyFlag>& flag, const Text& flagPath, bool& joinable);
  JoinResult Join(const Text& source, const Text& target, const Text& base,
                  const InstanceLock& lock, bool& deferred);
  void NoteMoved(const Text& from, const Text& to);
  void SyncDirOf(const Text& path);
  // The mark of the own flag held (a release run's, or the pass's moving
  // one) made durable, once, before a directory or file is synced.
  void SyncHeldFlag();

  const SettingsRecord& settings_;
  InstanceFiles& files_;
  const bool releaseRun_;  // waits briefly for a lock, also while it completes a record
  ProcessId self_;
  // Release mode: the own flags it takes, listed for the next run.
  FlagRegister flags_;
  // The own flag held by the change at hand, and whether its mark is synced.
  const OwnBusyFlag* heldFlag_ = nullptr;
  bool flagSynced_ = false;
  bool lockFileTold_ = false;
  bool noteDirs_ = false;
  std::set<std::string> changedDirs_;
  std::string lastChangedDir_;  // the one noted last
  // A toss pass: the journal's lock, shared, and the keys of the notes
  // there when it was taken (sorted); the flag that moves from system to
  // system, and whether system locks are kept (how many changes since they
  // were last let go).
  InstanceLock journalLock_;
  bool passView_ = false;
  std::vector<std::uint64_t> passNotes_;
  MovingBusyFlag movingFlag_;
  bool locksKept_ = false;
  std::size_t batchChanges_ = 0;
};

}  // namespace vardmol
