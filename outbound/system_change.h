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
#include <vector>

#include "outbound/busy_flag.h"
#include "outbound/flag_register.h"
#include "outbound/flow_join.h"
#include "outbound/join_journal.h"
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
};

class SystemChanger {
 public:
  SystemChanger(const SettingsRecord& settings, InstanceFiles& files, bool release);

  // Every name of the system's flow file becomes one (see above). A note
  // of a killed run's join found under the system's lock is put right
  // first. Directories changed are noted for SyncChangedDirs when
  // noteDirs.
  ChangeResult Change(const SystemAt& system, bool show, bool noteDirs);
  // True when the system's busy flag exists; an own flag of a run that has
  // ended is removed first ("Stale busy flag removed").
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
  bool HoldSystem(InstanceLock& lock, const Text& base);
  bool HoldFlag(std::optional<OwnBusyFlag>& flag, const Text& flagPath);
  bool HoldReleaseFlag(std::optional<OwnBusyFlag>& flag, const Text& flagPath, bool& joinable);
  JoinResult Join(const Text& source, const Text& target, const Text& base,
                  const InstanceLock& lock);
  void NoteMoved(const Text& from, const Text& to);
  void SyncDirOf(const Text& path);

  const SettingsRecord& settings_;
  InstanceFiles& files_;
  const bool releaseRun_;  // never waits for a lock, also while it completes a record
  ProcessId self_;
  // Release mode: the own flags it takes, listed for the next run.
  FlagRegister flags_;
  // The own flag held by the change at hand, and whether its mark is synced.
  const OwnBusyFlag* heldFlag_ = nullptr;
  bool flagSynced_ = false;
  bool lockFileTold_ = false;
  bool noteDirs_ = false;
  std::set<std::string> changedDirs_;
};

}  // namespace vardmol
