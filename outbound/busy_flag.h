// Busy flags of VARDMOL's own: taken for the moment of a toss-mode rename,
// made the way the mailers make theirs (O_CREAT|O_EXCL), and marked as ours
// by their content, so that a flag that outlived its run (a kill in that
// moment) can be told from a mailer's and cleared by a later run.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>

#include "services/counted_string.h"
#include "services/process_identity.h"

namespace vardmol {

// The content of every flag this process makes:
// "<pid> vardmol <start> <boot>\n", the run's identity
// (services/process_identity.h). The mailers only test that a flag exists
// (ifcico reads the pid first); the words are for us.
const std::string& BusyFlagMark();

// A busy flag of our own, removed when it goes out of scope. While it
// exists the mailer does not call the system, so a rename never happens
// under a flag that the mailer took after our busy test. The flag held at
// any moment is also removed by the exit sequence (ChainBusyFlagExitHandler),
// however the program ends (a fatal error, a signal), unless the kernel ends
// it outright.
class OwnBusyFlag {
 public:
  explicit OwnBusyFlag(const Text& path);
  ~OwnBusyFlag();
  OwnBusyFlag(const OwnBusyFlag&) = delete;
  OwnBusyFlag& operator=(const OwnBusyFlag&) = delete;

  // Someone else holds the flag. Any other failure to make it (a read-only
  // outbound, say) leaves the rename to fail or succeed on its own.
  bool HeldElsewhere() const { return heldElsewhere_; }
  // Tries once more, after a stale flag was removed.
  void TakeAgain();
  // Writes the flag's content through to the disk: before its directory
  // is synced, so that a power cut never leaves its name without its mark
  // (an empty flag reads as a tosser's, busy for ever).
  void Sync() const;
  bool Taken() const { return taken_; }
  const Text& path() const { return path_; }

 private:
  void Take();

  Text path_;
  bool taken_ = false;
  bool heldElsewhere_ = false;
};

// The own flag of a toss pass: made once, at the first system it changes,
// and moved from there to each system it changes next with one rename that
// never replaces, so that it is at the system being changed (the mailer
// keeps away from it) and, being moved, never without its mark. It goes
// with Drop (the walk drops it at a group's END and a pass's end), when the
// object ends, or by the exit sequence, as OwnBusyFlag's does.
class MovingBusyFlag {
 public:
  MovingBusyFlag() = default;
  ~MovingBusyFlag() { Drop(); }
  MovingBusyFlag(const MovingBusyFlag&) = delete;
  MovingBusyFlag& operator=(const MovingBusyFlag&) = delete;

  // Puts the flag at path (a flag name as the program makes it): moved
  // there from where it is, or made there when none is held or the move
  // cannot be done (another file system, say: the old flag then goes). 0;
  // EEXIST when path exists: someone else's flag, or a stale one, and ours
  // stays where it was; any other errno value when none could be made (none
  // is held then).
  int MoveTo(const Text& path);
  // Removes the flag held, if any.
  void Drop();
  // Writes the flag's content through to the disk, once per flag made (a
  // move keeps it): before a directory or file is synced while it is held.
  void Sync();
  bool Held() const { return held_; }
  // Where it is; meaningful while Held().
  const Text& Path() const { return path_; }

 private:
  int Make(const Text& path);

  Text path_;
  bool held_ = false;
  bool synced_ = false;
};

// Chains the exit handler that removes the flag held at the moment the
// program ends. Called once, at program start.
void ChainBusyFlagExitHandler();

// Reads the flag at `found`, a name as found on disk, never following a
// link or blocking on a FIFO: its modification time, and its first
// kFlagReadMax bytes when it is a regular file with one link (else
// nothing), opened relative to its directory. False when it
// cannot be opened.
// With linked, a file with a second link is read too (ifcico links its
// flag to a file of its own): for the pid it names, never to remove it.
inline constexpr std::size_t kFlagReadMax = 256;
bool ReadBusyFlag(const Text& found, std::string& content, std::time_t& modified,
                  bool linked = false);

// The pid a flag's content starts with (after blanks, as binkd writes it);
// 0 when it has none (an empty flag, as husky and CrashMail make).
long FlagPid(std::string_view content);

// Who holds a system's busy flag, as a release run must know it.
enum class FlagHolder {
  kNone,        // no flag
  kSession,     // the pid of this run or of one of its ancestors: the session that started it
  kOther,       // the pid of another live process, or no pid (an empty flag): busy
  kEndedOwn,    // our mark, its run has ended: removed
  kEndedOther,  // a pid of a process that has ended (another program's flag): stale
};
// Reads the flag at flagPath (any case) and says who holds it; `pid` is
// the pid it names (0 none).
FlagHolder HolderOf(const Text& flagPath, long& pid);

// The run a flag's content names when it carries our mark.
bool MarkedOwner(std::string_view content, ProcessId& owner);
// Whether that run has ended (or ran in another boot).
bool OwnerGone(const ProcessId& owner);

// True when path (found in any case) is a flag with our mark whose run has
// ended (a pid now of another process, or another boot, counts as ended);
// such a flag is removed. A flag without the mark or of a live run is left
// as it is, and so is anything that is not a regular file.
bool RemoveStaleOwnFlag(const Text& path);

}  // namespace vardmol
