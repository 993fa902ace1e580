/*
 * Stores join notes as small text files, one per key, and reads them back. Write puts the text
 * from NoteBytes under a temporary name, syncs it and renames it into place; Read finds it through
 * a directory descriptor kept open between calls and hands the bytes to ParseNote, which accepts
 * them only up to an exact trailer. Keys lists finished and half-written notes alike, so a key
 * from it need not have a note that Read accepts.
 */
#include "outbound/join_journal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <string_view>

#include "services/write_all.h"

namespace vardmol {
namespace {

constexpr std::string_view kHeader = "vardmol join 1\n";
constexpr std::string_view kTrailer = "end\n";

// A created or renamed entry outlasts a power loss only once its directory is synced too. errno is
// saved before close can change it.
int SyncDir(const std::string& dir) {
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int err = fsync(fd) == 0 ? 0 : errno;
  close(fd);
  return err;
}

// "/a/b" gives "/a", "/a" gives "/", and a bare "a" gives ".".
std::string Parent(const std::string& dir) {
  const std::size_t slash = dir.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : dir.substr(0, slash);
}

// Reads "<number><end>" at pos; false when there is none.
bool Number(std::string_view bytes, std::size_t& pos, char end, std::uint64_t& value) {
  value = 0;
  const std::size_t start = pos;
  while (pos < bytes.size() && bytes[pos] >= '0' && bytes[pos] <= '9') {
    // Tested before the multiplication, so value cannot wrap around.
    if (value > (UINT64_MAX - 9) / 10) return false;
    value = value * 10 + static_cast<std::uint64_t>(bytes[pos++] - '0');
  }
  if (pos == start || pos >= bytes.size() || bytes[pos] != end) return false;
  ++pos;
  return true;
}

// "<length> <bytes>\n"
bool Name(std::string_view bytes, std::size_t& pos, std::string& name) {
  std::uint64_t length = 0;
  // The length is compared with what is left before it is added to pos, so a huge one cannot
  // overflow the sum. With "3 a b\n" the name is "a b" and pos ends after the line feed; counting
  // bytes lets a name hold spaces and line feeds.
  if (!Number(bytes, pos, ' ', length) || length > bytes.size() - pos ||
      pos + length >= bytes.size() || bytes[pos + length] != '\n')
    return false;
  name.assign(bytes.substr(pos, length));
  pos += length + 1;
  return true;
}

// The journal directory stays open from the first look for a note to the
// end of the run (CloseJournalDir): every rename looks for one, and a name
// looked up in an open directory costs a fraction of a whole path.
int OpenDir = -1;
std::string OpenDirPath;

// Creates the directory when it is missing, so a mere Read does too. A failed mkdir is ignored, as
// the open decides; after a failed open OpenDir stays negative and the next call tries again.
int JournalDir(const std::string& dir) {
  if (OpenDir >= 0 && OpenDirPath == dir) return OpenDir;
  CloseJournalDir();
  if (mkdir(dir.c_str(), 0755) == 0) SyncDir(Parent(dir));
  OpenDir = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (OpenDir >= 0) OpenDirPath = dir;
  return OpenDir;
}

// Fixed width, lower-case hex: key 7 becomes "0000000000000007". Keys accepts just this form, so
// the two must change together.
std::string NoteName(std::uint64_t key) {
  char name[24];
  std::snprintf(name, sizeof name, "%016" PRIx64, key);
  return name;
}

}  // namespace

void CloseJournalDir() {
  if (OpenDir >= 0) close(OpenDir);
  OpenDir = -1;
  OpenDirPath.clear();
}

std::string NoteBytes(const JoinNote& note) {
  char numbers[160];
  // Six numbers of at most 20 characters, the flag and seven separators come to 128 characters,
  // which fits. The order and separators must match ParseNote.
  std::snprintf(numbers, sizeof numbers,
                "%" PRIu64 " %" PRIu64 " %" PRId64 "\n%" PRIu64 " %" PRIu64 " %" PRId64 " %d\n",
                note.sourceDev, note.sourceIno, note.sourceSize, note.targetDev, note.targetIno,
                note.targetSize, note.lineEndFirst ? 1 : 0);
  std::string bytes(kHeader);
  bytes += numbers;
  bytes += std::to_string(note.source.size()) + " " + note.source + "\n";
  bytes += std::to_string(note.target.size()) + " " + note.target + "\n";
  bytes += kTrailer;
  return bytes;
}

// On false, note may already be partly filled, so callers must not use it.
bool ParseNote(const std::string& bytes, JoinNote& note) {
  const std::string_view v = bytes;
  if (!v.starts_with(kHeader)) return false;
  std::size_t pos = kHeader.size();
  std::uint64_t sourceSize = 0, targetSize = 0, lineEnd = 0;
  if (!Number(v, pos, ' ', note.sourceDev) || !Number(v, pos, ' ', note.sourceIno) ||
      !Number(v, pos, '\n', sourceSize) || !Number(v, pos, ' ', note.targetDev) ||
      !Number(v, pos, ' ', note.targetIno) || !Number(v, pos, ' ', targetSize) ||
      !Number(v, pos, '\n', lineEnd) || lineEnd > 1 || sourceSize > INT64_MAX ||
      targetSize > INT64_MAX)
    return false;
  note.sourceSize = static_cast<std::int64_t>(sourceSize);
  note.targetSize = static_cast<std::int64_t>(targetSize);
  note.lineEndFirst = lineEnd == 1;
  // Comparing the whole rest with the trailer refuses both a cut note and extra bytes after it.
  return Name(v, pos, note.source) && Name(v, pos, note.target) && v.substr(pos) == kTrailer;
}

std::string JoinJournal::NotePath(std::uint64_t key) const {
  return dir_ + "/" + NoteName(key);
}

int JoinJournal::Write(std::uint64_t key, const JoinNote& note) const {
  if (mkdir(dir_.c_str(), 0755) == 0) {
    // The new directory's own entry is in its parent, so that is synced before the note is relied
    // on.
    if (const int err = SyncDir(Parent(dir_)); err != 0) return err;
  } else if (errno != EEXIST) {
    return errno;
  }
  // Written beside its name and renamed over it once it is on the disk:
  // a note is there whole or not at all.
  const std::string path = NotePath(key), part = path + ".new";
  const int fd = open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return errno;
  int err = WriteAll(fd, NoteBytes(note)) && fsync(fd) == 0 ? 0 : errno;
  close(fd);
  if (err == 0 && rename(part.c_str(), path.c_str()) != 0) err = errno;
  // Makes the rename itself last; until then a crash could lose the note's name.
  if (err == 0) err = SyncDir(dir_);
  if (err != 0) unlink(part.c_str());
  return err == 0 ? 0 : err;
}

bool JoinJournal::Read(std::uint64_t key, JoinNote& note) const {
  const int dir = JournalDir(dir_);
  if (dir < 0) return false;  // no journal, no note
  // O_NONBLOCK keeps the open from hanging on a FIFO of that name.
  const int fd = openat(dir, NoteName(key).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  std::string bytes;
  char buffer[4096];
  ssize_t n = 0;
  // The size limit bounds memory for an oversized file. A read error just ends the loop, leaving
  // ParseNote to judge what was read.
  while (bytes.size() < 65536 && (n = read(fd, buffer, sizeof buffer)) > 0)
    bytes.append(buffer, static_cast<std::size_t>(n));
  close(fd);
  return ParseNote(bytes, note);
}

void JoinJournal::Remove(std::uint64_t key) const {
  unlink(NotePath(key).c_str());
}

void JoinJournal::RemovePart(std::uint64_t key) const {
  unlink((NotePath(key) + ".new").c_str());
}

std::vector<std::uint64_t> JoinJournal::Keys() const {
  std::vector<std::uint64_t> keys;
  DIR* dir = opendir(dir_.c_str());
  if (dir == nullptr) return keys;
  while (const dirent* entry = readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name.size() != 16 && !(name.size() == 20 && name.ends_with(".new"))) continue;
    std::uint64_t key = 0;
    bool hex = true;
    for (char c : name.substr(0, 16)) {
      const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
      hex = hex && digit >= 0;
      // A bad digit counts as 0 here, since shifting in -1 would set every bit; hex already rules
      // the name out.
      key = key << 4 | static_cast<std::uint64_t>(digit < 0 ? 0 : digit);
    }
    if (hex) keys.push_back(key);
  }
  closedir(dir);
  std::sort(keys.begin(), keys.end());
  // A note and its ".new" part give the same key; sorting has put them side by side for unique.
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

}  // namespace vardmol
