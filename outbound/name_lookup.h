// Outbound names matched without regard to ASCII letter case. The mailers
// on this host write lower-case names (00c80011.hlo, out.001, .pnt, .bsy)
// while the names are built with upper-case parts (.PNT, .HLO); every
// component of a path is found in any case. A name the walk makes is the
// built name in lower case below the outbound, in the lower-case zone and
// point directories (MadeName), and FindAllCases finds every case variant of
// one flow file, so that they can become one.
//
// A lookup tries the exact name and its all-lower form (the one of the two
// that was found last first; the all-lower form, which the mailers and
// tossers make, always fresh by stat), and then a per-directory index of
// the names that have an upper-case letter (FindAllCases: always), which
// holds those names themselves: a hit is confirmed by one stat of the name,
// never by reading the directory, so an all-lower outbound costs one stat a
// name. The index is rebuilt when the directory's inode or modification
// time changes through another program, and follows our own renames, flags
// and removals without a rebuild. The directory's stamp is taken again at
// most once a millisecond while lookups follow each other; a name with an
// upper-case letter that another program makes within that millisecond, or
// within the clock tick of one of our own changes there, is seen from the
// directory's next change by another program on. No lookup opens a file, so
// a FIFO or a device in the outbound never blocks.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string_view>
#include <vector>

#include "services/counted_string.h"

namespace vardmol {

// True when path names an entry that is not a directory, in any case.
bool FileExistsAnyCase(const Text& path);
// As FileExistsAnyCase; on success `found` is the actual name on disk
// (same length as path, letter case as found).
bool ResolveAnyCase(const Text& path, Text& found);

// The name to make for the built path `built` beside the file `found` (a
// name as found on disk): found's directory and built's last component with
// its ASCII letters in lower case.
Text NameToMake(const Text& found, const Text& built);

// One file found on disk under some letter case of a built name.
struct FoundFile {
  Text path;            // as found on disk
  timespec modified{};  // its modification time
};
// Every file on disk whose path is `built` in some letter case below its
// first `fixed` characters (the outbound's own path, taken as set): each
// directory component and the last one in any case, in every case variant
// of the directories. Oldest first (modification time). Costs one stat per
// component and one per name found with an upper-case letter, and no
// directory read while the directories are unchanged.
std::vector<FoundFile> FindAllCases(const Text& built, std::size_t fixed);
// False when FindAllCases would find nothing; true when it may find a
// file: the all-lower form is there, or the index holds a name of another
// case, unconfirmed. One stat per component where the outbound is all in
// lower case.
bool AnyCaseMayExist(const Text& built, std::size_t fixed);
// What that quick look saw: how many names may be the file (its all-lower
// form, found by stat, and the names of other cases in the index,
// unconfirmed) and the first of them, as on disk.
struct QuickLook {
  std::size_t count = 0;
  Text first;
};
QuickLook LookQuickly(const Text& built, std::size_t fixed);
// Whether the index of the directory of `made` (a name in lower case, as
// MadeName gives it) holds a name of another letter case of its last
// component, unconfirmed. The index is made current as a lookup makes it.
bool OtherCaseIndexed(const Text& made);
// The name the program makes for `built`: its first `fixed` characters as
// they are, the rest (zone and point directories, file name) in lower case.
Text MadeName(const Text& built, std::size_t fixed);
// Makes the directories of `made` below its first `fixed` characters that
// are missing, each with `mode` (not cut by the umask). 0, or the errno
// value. beforeSync, when set, runs before the first directory is synced.
int MakeDirectoriesFor(const Text& made, std::size_t fixed, mode_t mode,
                       const std::function<void()>& beforeSync = nullptr);

enum class RenameOutcome {
  kRenamed,
  kTargetExists,  // the target exists in some case; `existing` names it
  kFailed,        // the source is gone, or the system refused
};
// Renames `source`, a file as found on disk, to `target` (see NameToMake,
// MadeName). Never replaces anything: when the target exists in any letter
// case nothing is renamed and `existing` is its name on disk. A caller that
// has just looked for the target in every case (FindAllCases) passes
// lookForTarget false: the rename still never replaces the name itself.
RenameOutcome RenameFound(const Text& source, const Text& target, Text& existing,
                          bool lookForTarget = true);
// Finds `from` in any case and renames it to NameToMake(found, to). 0 on
// success, -1 when the source is missing, the target exists in any case or
// the rename fails.
std::int32_t RenameAnyCase(const Text& from, const Text& to);

// Creates path with O_CREAT|O_EXCL and writes content into it (a busy flag
// of our own). 0 on success, else the errno value (EEXIST: it exists).
// The directory's index stays current, so the next lookup there does not
// read the directory again.
int CreateOwnFile(const Text& path, std::string_view content);
// Moves a file of our own (the own busy flag, from one system to the next)
// with one rename that never replaces: 0, or the errno value (EEXIST: `to`
// exists, and nothing moved). The directories' indexes stay current.
int MoveOwnFile(const Text& from, const Text& to);
// Removes a file (one made by CreateOwnFile, or a flow file joined into
// another), keeping the index current. 0 on success, else the errno value.
int RemoveOwnFile(const Text& path);
// How many times a directory has been read to build an index (a lookup
// costs no directory read while the directory stays unchanged but for our
// own renames and busy flags).
std::uint64_t DirectoryReads();
// Forgets every cached directory index and which case was found last
// (tests, or after a long pause).
void ClearNameCache();

}  // namespace vardmol
