// Notes of joins in progress, kept where the next run finds them: a join
// appends one flow file to another and then removes the first, and a run
// killed between the two would leave the lines in both (an attach sent
// twice) or, half way through the append, a part of them. Before it
// appends, a join notes what it does in a file of the journal directory
// (VARDMOL.JNL in the instance directory), one file per system named after the
// system's lock key, written through to the disk; the note goes once the
// join is through. A note is only written and read under the system's lock
// (outbound/system_lock.h), so a note that a run finds while it holds that
// lock is always one of a run that died.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "services/process_identity.h"

namespace vardmol {

struct JoinNote {
  // The run that wrote it (a note of an earlier version names none).
  ProcessId owner;
  // The two files as the join opened them (the system's names), and which
  // files they were: a name may be another file by now.
  std::string source, target;
  std::uint64_t sourceDev = 0, sourceIno = 0, targetDev = 0, targetIno = 0;
  // The source's size, whose bytes are appended, and the target's size
  // before the append.
  std::int64_t sourceSize = 0, targetSize = 0;
  // A CR LF went first: the target's last line had no line end.
  bool lineEndFirst = false;
};

// The journal directory VARDMOL.JNL, through its descriptor (owned by the
// run's InstanceFiles); every note is one instance file in it.
class JoinJournal {
 public:
  // dirFd: the journal directory, -1 when there is none; path: its name,
  // for messages.
  JoinJournal(int dirFd, std::string path) : dirFd_(dirFd), path_(std::move(path)) {}

  // Writes the note of the system with `key` through to the disk; 0, or
  // the errno value (the join must then not begin).
  int Write(std::uint64_t key, const JoinNote& note) const;
  // The note of the system with `key`, if there is one that reads whole.
  bool Read(std::uint64_t key, JoinNote& note) const;
  // Whether a note of the system is there at all (whole or not).
  bool Has(std::uint64_t key) const;
  void Remove(std::uint64_t key) const;
  // The keys of the notes in the journal, and of notes left half written.
  std::vector<std::uint64_t> Keys() const;
  // Removes a note that was left half written by a run that died.
  void RemovePart(std::uint64_t key) const;
  // When the note of `key` was written (seconds since the epoch), 0 unknown.
  std::int64_t Since(std::uint64_t key) const;

  const std::string& Dir() const { return path_; }
  bool Usable() const { return dirFd_ >= 0; }

 private:
  int dirFd_;
  std::string path_;
};

// The note's bytes, and back; false for bytes that are not a whole note.
std::string NoteBytes(const JoinNote& note);
bool ParseNote(const std::string& bytes, JoinNote& note);

}  // namespace vardmol
