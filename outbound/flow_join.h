// Two flow files of one system (the one being renamed and one already under
// the target name, in some letter case) become one: the mailer would send
// the visible one and never the other, so keeping both is never right.
//
// A join writes into the outbound only: both files are opened relative to
// their directory without following a link, and each must be a regular file
// with one link. A link named like a flow file would otherwise let anyone
// who can write the outbound append lines to any file of the system, or
// copy one into the outbound.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "outbound/join_journal.h"
#include "services/counted_string.h"

namespace vardmol {

enum class JoinOutcome {
  kJoined,
  kRefused,  // a file is not a plain one (a link, a second link, a FIFO...)
  kFailed,   // the system refused, or the note could not be written
};
struct JoinResult {
  JoinOutcome outcome = JoinOutcome::kFailed;
  std::string why;  // kRefused, kFailed: which file and why, for the user
};

// Where the join notes what it does: the journal and the system's key
// (outbound/system_lock.h). Without a journal nothing is noted.
struct JoinPlace {
  const JoinJournal* journal = nullptr;
  std::uint64_t key = 0;
  const ProcessId* owner = nullptr;  // the run, named in the note
};

// Appends the lines of `source` to `target` (a CR LF first when target's
// last line has no line end), writes target through to the disk and only
// then removes source. Both are names as found on disk. On any failure
// source stays where it was and target is cut back to what it held. With a
// journal the join is noted first, so that a run killed half way is undone
// or finished by the next one (RecoverJoin); the caller holds the system's
// lock throughout.
JoinResult JoinFlowFile(const Text& source, const Text& target, const JoinPlace& place = {});

enum class Recovery {
  kNone,           // no note
  kNothingDone,    // the note's join had not appended anything yet
  kTargetCut,      // a part was appended: the target holds again what it held
  kSourceRemoved,  // the whole was appended: the source is gone now
  kThrough,        // the join was through but for its note
  kLeft,           // the files are no longer the note's: both are left as they are
};
// Finds the note of the system with `key` and puts its files where every
// line is in one of them once; the note goes. The caller holds the
// system's lock, so a note found is one of a run that died. `note` is the
// note found, for the log.
// Files outside `outbound` (the outbound as set) are never touched: a note
// that names one is dropped.
Recovery RecoverJoin(const JoinJournal& journal, std::uint64_t key, const Text& outbound,
                     JoinNote& note);

// What a run found in the journal and put right: one entry a note.
struct Recovered {
  Recovery done;
  JoinNote note;
};
// Puts right every join of the journal whose system's lock (in the lock
// file lockFd) can be had at once: a note whose lock is held is one of a
// live run, in the middle of its join; `held` gets their keys. Notes left
// half written go too.
std::vector<Recovered> RecoverAllJoins(const JoinJournal& journal, int lockFd, const Text& outbound,
                                       std::vector<std::uint64_t>* held = nullptr);

// True when the directory of `found` (a flow file as found) is a point or
// zone directory that leads outside the outbound `outbound` through a
// symbolic link; `dir` is then that directory as found. The outbound itself
// may be a link anywhere.
bool LeadsOutsideOutbound(const Text& found, const Text& outbound, std::string& dir);

}  // namespace vardmol
