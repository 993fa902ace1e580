// Outbound names matched without regard to ASCII letter case. The mailers
// on this host write lower-case names (00c80011.hlo, out.001, .pnt, .bsy)
// while the names are built with upper-case parts (.PNT, .HLO); every
// component of a path is found in any case. New names are made as built.
//
// A lookup tries the exact name, then its all-lower and all-upper forms
// (always fresh), and only then a per-directory index of the names that mix
// both cases; the index is rebuilt when the directory's inode or
// modification time changes, and follows our own renames without a rebuild.
// A mixed-case name that another program makes within the same clock tick
// as the index was read (or as our last rename there) is seen from the
// directory's next change on. No lookup opens a file, so a FIFO or a device
// in the outbound never blocks.
#pragma once

#include <cstdint>
#include <string_view>

#include "services/counted_string.h"

namespace vardmol {

// True when path names an entry that is not a directory, in any case.
bool FileExistsAnyCase(const Text& path);
// As FileExistsAnyCase; on success `found` is the actual name on disk
// (same length as path, letter case as found).
bool ResolveAnyCase(const Text& path, Text& found);
// Renames the file `from` (found in any case) to `to`: the directory part
// of `to` is found in any case, its last component is made as given.
// 0 on success; -1 when the source is missing, when the target exists in any
// case, or when the rename itself fails. Never replaces a file.
std::int32_t RenameAnyCase(const Text& from, const Text& to);
// Creates path with O_CREAT|O_EXCL and writes content into it (a busy flag
// of our own). 0 on success, else the errno value (EEXIST: it exists).
// The directory's index stays current, so the next lookup there does not
// read the directory again.
int CreateOwnFile(const Text& path, std::string_view content);
// Removes a file made by CreateOwnFile, keeping the index current.
void RemoveOwnFile(const Text& path);
// How many times a directory has been read to build an index (a lookup
// costs no directory read while the directory stays unchanged but for our
// own renames and busy flags).
std::uint64_t DirectoryReads();
// Forgets every cached directory index (tests, or after a long pause).
void ClearNameCache();

}  // namespace vardmol
