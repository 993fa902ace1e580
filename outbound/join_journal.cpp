/*
 * Turns a join note into text and back, and keeps each note as a file named by its key in the
 * directory behind dirFd_. Write goes through NoteBytes and Read through ParseNote, which accepts
 * a note only if it is whole down to the trailer. Has, Since and Keys look at names and file times
 * without parsing, so they also see notes that Read refuses.
 */
#include "outbound/join_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <string_view>

#include "services/instance_files.h"

namespace vardmol {
namespace {

constexpr std::string_view kHeaderV1 = "vardmol join 1\n";
constexpr std::string_view kHeader = "vardmol join 2\n";
constexpr std::string_view kTrailer = "end\n";

// Reads "<number><end>" at pos; false when there is none.
bool Number(std::string_view bytes, std::size_t& pos, char end, std::uint64_t& value) {
  value = 0;
  const std::size_t start = pos;
  while (pos < bytes.size() && bytes[pos] >= '0' && bytes[pos] <= '9') {
    // Tested before multiplying: a value that passes still fits in 64 bits after times 10 plus 9.
    if (value > (UINT64_MAX - 9) / 10) return false;
    value = value * 10 + static_cast<std::uint64_t>(bytes[pos++] - '0');
  }
  if (pos == start || pos >= bytes.size() || bytes[pos] != end) return false;
  ++pos;
  return true;
}

// "<length> <bytes>\n"
bool Name(std::string_view bytes, std::size_t& pos, std::string& name) {
  // The length goes first so that a name may hold spaces or line ends. For "5 a.flo\n" the five
  // bytes are taken and pos moves six, past the line end. Comparing length with the bytes left
  // comes first, which keeps pos + length from wrapping.
  std::uint64_t length = 0;
  if (!Number(bytes, pos, ' ', length) || length > bytes.size() - pos ||
      pos + length >= bytes.size() || bytes[pos + length] != '\n')
    return false;
  name.assign(bytes.substr(pos, length));
  pos += length + 1;
  return true;
}

std::string NoteName(std::uint64_t key) {
  char name[24];
  // Zero-filled to 16 lower-case digits, the form Keys looks for: key 42 becomes 000000000000002a.
  std::snprintf(name, sizeof name, "%016" PRIx64, key);
  return name;
}

}  // namespace

std::string NoteBytes(const JoinNote& note) {
  // Six numbers of at most 20 characters, one digit and seven separators make 128, so 160 holds
  // them with the final null.
  char numbers[160];
  std::snprintf(numbers, sizeof numbers,
                "%" PRIu64 " %" PRIu64 " %" PRId64 "\n%" PRIu64 " %" PRIu64 " %" PRId64 " %d\n",
                note.sourceDev, note.sourceIno, note.sourceSize, note.targetDev, note.targetIno,
                note.targetSize, note.lineEndFirst ? 1 : 0);
  std::string bytes(kHeader);
  bytes += "run " + IdentityWords(note.owner) + "\n";
  bytes += numbers;
  bytes += std::to_string(note.source.size()) + " " + note.source + "\n";
  bytes += std::to_string(note.target.size()) + " " + note.target + "\n";
  bytes += kTrailer;
  return bytes;
}

// On false, note may be partly filled and must not be used.
bool ParseNote(const std::string& bytes, JoinNote& note) {
  const std::string_view v = bytes;
  std::size_t pos = 0;
  // Cleared first, so a note with the older header, which has no run line, leaves no owner from an
  // earlier use.
  note.owner = {};
  if (v.starts_with(kHeader)) {
    pos = kHeader.size();
    const std::size_t end = v.find('\n', pos);
    if (end == std::string_view::npos || !v.substr(pos).starts_with("run ") ||
        !ParseIdentity(v.substr(pos + 4, end - pos - 4), note.owner))
      return false;
    pos = end + 1;
  } else if (v.starts_with(kHeaderV1)) {
    pos = kHeaderV1.size();
  } else {
    return false;
  }
  std::uint64_t sourceSize = 0, targetSize = 0, lineEnd = 0;
  // Number takes digits alone, so a minus sign fails; the INT64_MAX limits keep the casts below
  // from turning negative.
  if (!Number(v, pos, ' ', note.sourceDev) || !Number(v, pos, ' ', note.sourceIno) ||
      !Number(v, pos, '\n', sourceSize) || !Number(v, pos, ' ', note.targetDev) ||
      !Number(v, pos, ' ', note.targetIno) || !Number(v, pos, ' ', targetSize) ||
      !Number(v, pos, '\n', lineEnd) || lineEnd > 1 || sourceSize > INT64_MAX ||
      targetSize > INT64_MAX)
    return false;
  note.sourceSize = static_cast<std::int64_t>(sourceSize);
  note.targetSize = static_cast<std::int64_t>(targetSize);
  note.lineEndFirst = lineEnd == 1;
  // Comparing all that is left with the trailer refuses both a note cut short and one with bytes
  // after its end.
  return Name(v, pos, note.source) && Name(v, pos, note.target) && v.substr(pos) == kTrailer;
}

int JoinJournal::Write(std::uint64_t key, const JoinNote& note) const {
  if (dirFd_ < 0) return ENOENT;
  // Renamed over its name once it is on the disk: a note is there whole or
  // not at all.
  return WriteInstanceFile(dirFd_, NoteName(key), NoteBytes(note));
}

bool JoinJournal::Read(std::uint64_t key, JoinNote& note) const {
  if (dirFd_ < 0) return false;
  std::string bytes;
  return ReadInstanceFile(dirFd_, NoteName(key), bytes) == 0 && ParseNote(bytes, note);
}

bool JoinJournal::Has(std::uint64_t key) const {
  struct stat st {};
  // The name itself is looked at, so a symbolic link counts even when its target is gone.
  return dirFd_ >= 0 && fstatat(dirFd_, NoteName(key).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

std::int64_t JoinJournal::Since(std::uint64_t key) const {
  struct stat st {};
  if (dirFd_ < 0 || fstatat(dirFd_, NoteName(key).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return 0;
  return static_cast<std::int64_t>(st.st_mtime);
}

void JoinJournal::Remove(std::uint64_t key) const {
  if (dirFd_ >= 0) unlinkat(dirFd_, NoteName(key).c_str(), 0);
}

void JoinJournal::RemovePart(std::uint64_t key) const {
  if (dirFd_ >= 0) unlinkat(dirFd_, (NoteName(key) + std::string(kTemporarySuffix)).c_str(), 0);
}

std::vector<std::uint64_t> JoinJournal::Keys() const {
  std::vector<std::uint64_t> keys;
  if (dirFd_ < 0) return keys;
  // A part's name is the 16 digits plus the temporary suffix, as in RemovePart.
  const std::size_t partSize = 16 + kTemporarySuffix.size();
  for (const std::string& entry : ListNames(dirFd_)) {
    const std::string_view name = entry;
    if (name.size() != 16 && !(name.size() == partSize && name.ends_with(kTemporarySuffix)))
      continue;
    std::uint64_t key = 0;
    bool hex = true;
    for (char c : name.substr(0, 16)) {
      const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
      hex = hex && digit >= 0;
      // A bad digit shifts in as 0 and clears hex, which drops the whole name; upper-case digits
      // are bad too.
      key = key << 4 | static_cast<std::uint64_t>(digit < 0 ? 0 : digit);
    }
    if (hex) keys.push_back(key);
  }
  std::sort(keys.begin(), keys.end());
  // A note and a part of the same key give that key twice; unique needs the sort before it to join
  // them.
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

}  // namespace vardmol
