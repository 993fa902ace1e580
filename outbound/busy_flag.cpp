#include "outbound/busy_flag.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string_view>

#include "outbound/name_lookup.h"
#include "services/process_identity.h"
#include "services/runtime.h"

namespace vardmol {
namespace {

constexpr std::string_view kMarkWord = "vardmol";

// The flag held at this moment, for the exit sequence, which may run inside
// a signal handler: a fixed buffer and a state word, no allocation. While
// the flag is being made or removed the exit sequence cannot know whether
// the file is there and ours, so it removes it only when it carries this
// process's mark; a mailer's flag of the same name carries the mailer's pid.
// While a moving flag goes from one name to the next it is under one of
// them: HeldPath is the name it goes to, MovedFrom the one it leaves.
enum HeldState : sig_atomic_t { kNoneHeld, kHeld, kChanging };
char HeldPath[Text::kCapacity + 1];
char MovedFrom[Text::kCapacity + 1];
volatile sig_atomic_t HeldNow = kNoneHeld;
char HeldMark[Text::kCapacity + 1];
std::size_t HeldMarkSize = 0;

// Async-signal-safe: open(), read(), close().
bool CarriesOurMark(const char* path) {
  const int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  char content[sizeof HeldMark];
  const ssize_t n = read(fd, content, sizeof content);
  close(fd);
  return n == static_cast<ssize_t>(HeldMarkSize) &&
         std::memcmp(content, HeldMark, HeldMarkSize) == 0;
}

// Async-signal-safe: only the calls above and unlink().
void RemoveHeldFlagAtExit(void*) {
  const sig_atomic_t state = HeldNow;
  HeldNow = kNoneHeld;
  if (state == kHeld || (state == kChanging && CarriesOurMark(HeldPath))) unlink(HeldPath);
  if (state == kChanging && MovedFrom[0] != '\0' && CarriesOurMark(MovedFrom)) unlink(MovedFrom);
}

void CopyPath(char* to, const Text& path) {
  std::memcpy(to, path.chars, path.size());
  to[path.size()] = '\0';
}

void NoteChanging(const Text& path, const std::string& mark) {
  HeldNow = kChanging;
  CopyPath(HeldPath, path);
  MovedFrom[0] = '\0';
  HeldMarkSize = std::min(mark.size(), sizeof HeldMark);
  std::memcpy(HeldMark, mark.data(), HeldMarkSize);
}

// The flag held now is at path (as it was noted changing).
void NoteHeldAt(const Text& path) {
  CopyPath(HeldPath, path);
  MovedFrom[0] = '\0';
  HeldNow = kHeld;
}

// The words of a flag's content, split at blanks and control characters.
std::size_t SplitWords(std::string_view text, std::string_view* words, std::size_t max) {
  std::size_t count = 0, i = 0;
  while (i < text.size()) {
    while (i < text.size() && static_cast<unsigned char>(text[i]) <= ' ') ++i;
    if (i >= text.size()) break;
    std::size_t start = i;
    while (i < text.size() && static_cast<unsigned char>(text[i]) > ' ') ++i;
    if (count == max) return max + 1;
    words[count++] = text.substr(start, i - start);
  }
  return count;
}

}  // namespace

bool MarkedOwner(std::string_view content, ProcessId& owner) {
  std::string_view words[4];
  const std::size_t n = SplitWords(content, words, 4);
  if (n < 3 || n > 4 || words[1] != kMarkWord) return false;
  // "<pid> vardmol <start> <boot>"; an earlier version wrote
  // "<pid> vardmol <host>": that one is told by its pid alone.
  if (n == 4) {
    const std::string identity =
        std::string(words[0]) + " " + std::string(words[2]) + " " + std::string(words[3]);
    return ParseIdentity(identity, owner);
  }
  long pid = 0;
  for (char c : words[0]) {
    if (c < '0' || c > '9' || pid > 4194304) return false;
    pid = pid * 10 + (c - '0');
  }
  if (pid <= 0) return false;
  owner = {pid, 0, "old"};
  return true;
}

bool OwnerGone(const ProcessId& owner) {
  if (owner.boot == "old") return kill(static_cast<pid_t>(owner.pid), 0) != 0 && errno == ESRCH;
  return !ProcessRuns(owner);
}

void ChainBusyFlagExitHandler() {
  ChainExitHandler(RemoveHeldFlagAtExit);
}

const std::string& BusyFlagMark() {
  static const std::string mark = [] {
    const ProcessId self = SelfProcess();
    return std::to_string(self.pid) + " " + std::string(kMarkWord) + " " +
           std::to_string(self.start) + " " + (self.boot.empty() ? "-" : self.boot) + "\n";
  }();
  return mark;
}

OwnBusyFlag::OwnBusyFlag(const Text& path) : path_(path) {
  Take();
}

OwnBusyFlag::~OwnBusyFlag() {
  if (!taken_) return;
  // Changing, not held, while the file goes: once it is gone, a flag of the
  // same name may be the mailer's, and the exit sequence must not remove it.
  HeldNow = kChanging;
  RemoveOwnFile(path_);
  HeldNow = kNoneHeld;
}

void OwnBusyFlag::Take() {
  NoteChanging(path_, BusyFlagMark());
  const int err = CreateOwnFile(path_, BusyFlagMark());
  heldElsewhere_ = err == EEXIST;
  taken_ = err == 0;
  HeldNow = taken_ ? kHeld : kNoneHeld;
}

void OwnBusyFlag::Sync() const {
  if (!taken_) return;
  const int fd = open(path_.CStr().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

void OwnBusyFlag::TakeAgain() {
  if (!taken_) Take();
}

int MovingBusyFlag::Make(const Text& path) {
  NoteChanging(path, BusyFlagMark());
  const int err = CreateOwnFile(path, BusyFlagMark());
  held_ = err == 0;
  synced_ = false;
  if (held_) {
    path_ = path;
    NoteHeldAt(path);
  } else {
    HeldNow = kNoneHeld;
  }
  return err;
}

int MovingBusyFlag::MoveTo(const Text& path) {
  if (!held_) return Make(path);
  if (path_ == path) return 0;
  HeldNow = kChanging;
  CopyPath(HeldPath, path);
  CopyPath(MovedFrom, path_);
  const int err = MoveOwnFile(path_, path);
  if (err == 0) {
    path_ = path;
    NoteHeldAt(path);
    return 0;
  }
  if (err == EEXIST) {
    NoteHeldAt(path_);
    return EEXIST;
  }
  // Not moved (another file system, a flag removed under us, no
  // RENAME_NOREPLACE here): the old one goes, if it is still ours, and a
  // new one is made.
  NoteHeldAt(path_);
  HeldNow = kChanging;
  if (CarriesOurMark(HeldPath)) RemoveOwnFile(path_);
  HeldNow = kNoneHeld;
  held_ = false;
  return Make(path);
}

void MovingBusyFlag::Sync() {
  if (!held_ || synced_) return;
  const int fd = open(path_.CStr().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
  synced_ = true;
}

void MovingBusyFlag::Drop() {
  if (!held_) return;
  // Changing, not held, while the file goes (as OwnBusyFlag's).
  HeldNow = kChanging;
  RemoveOwnFile(path_);
  HeldNow = kNoneHeld;
  held_ = false;
}

bool ReadBusyFlag(const Text& found, std::string& content, std::time_t& modified, bool linked) {
  content.clear();
  const std::string name = found.CStr();
  // Relative to its directory, never through a link: a link named like a
  // flag would have us read (and judge by) a file elsewhere.
  const std::size_t slash = name.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "." : name.substr(0, slash + 1);
  const int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return false;
  const int fd = openat(dirFd, name.c_str() + (slash == std::string::npos ? 0 : slash + 1),
                        O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  close(dirFd);
  if (fd < 0) return false;
  struct stat st {};
  const bool ok = fstat(fd, &st) == 0;
  // Only a plain file is read; one with a second link may be a file
  // elsewhere under another name.
  if (ok && S_ISREG(st.st_mode) && (st.st_nlink == 1 || linked)) {
    char bytes[kFlagReadMax];
    const ssize_t n = read(fd, bytes, sizeof bytes);
    if (n > 0) content.assign(bytes, static_cast<std::size_t>(n));
  }
  close(fd);
  modified = st.st_mtime;
  return ok;
}

bool RemoveStaleOwnFlag(const Text& path) {
  Text found;
  if (!ResolveAnyCase(path, found)) return false;
  std::string content;
  std::time_t modified = 0;
  if (!ReadBusyFlag(found, content, modified)) return false;
  // Our mark is short: a file that fills the read is not one of ours.
  if (content.empty() || content.size() == kFlagReadMax) return false;
  ProcessId owner;
  if (!MarkedOwner(content, owner) || !OwnerGone(owner)) return false;
  RemoveOwnFile(found);
  return true;
}

}  // namespace vardmol

namespace vardmol {

long FlagPid(std::string_view content) {
  std::size_t i = 0;
  while (i < content.size() && static_cast<unsigned char>(content[i]) <= ' ') ++i;
  long value = 0;
  for (std::size_t digits = 0; i < content.size() && content[i] >= '0' && content[i] <= '9'; ++i) {
    if (++digits > 9) return 0;  // no pid has ten digits
    value = value * 10 + (content[i] - '0');
  }
  return value;
}

FlagHolder HolderOf(const Text& flagPath, long& pid) {
  pid = 0;
  Text found;
  if (!ResolveAnyCase(flagPath, found)) return FlagHolder::kNone;
  std::string content;
  std::time_t modified = 0;
  if (!ReadBusyFlag(found, content, modified, true))
    return FileExistsAnyCase(flagPath) ? FlagHolder::kOther : FlagHolder::kNone;
  if (ProcessId owner; MarkedOwner(content, owner)) {
    pid = owner.pid;
    if (!OwnerGone(owner))
      return IsSelfOrAncestor(owner.pid) ? FlagHolder::kSession : FlagHolder::kOther;
    return RemoveStaleOwnFlag(flagPath) ? FlagHolder::kEndedOwn : FlagHolder::kOther;
  }
  // binkd writes its session's pid, ifcico its own; husky and CrashMail
  // leave the flag empty while they write.
  const long value = FlagPid(content);
  if (value <= 0) return FlagHolder::kOther;
  pid = value;
  if (IsSelfOrAncestor(value)) return FlagHolder::kSession;
  if (kill(static_cast<pid_t>(value), 0) == 0 || errno == EPERM) return FlagHolder::kOther;
  return FlagHolder::kEndedOther;
}

}  // namespace vardmol
