// Joining one flow file into another, and putting right a join that a
// killed run left half done.
#include "outbound/flow_join.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>
#include <utility>

#include "outbound/name_lookup.h"
#include "services/ascii.h"
#include "services/cp437.h"
#include "services/error_line.h"
#include "services/instance_files.h"
#include "services/instance_lock.h"
#include "services/write_all.h"

namespace vardmol {
namespace {

std::size_t NameStart(std::string_view path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string_view::npos ? 0 : slash + 1;
}

// A flow file opened relative to its directory, never through a link.
struct FlowFile {
  std::string path;  // the system's name
  Descriptor dir, file;
  struct stat st {};
};

// Opens path (a system's name) with flags; on a refusal or failure false
// and why says which file and why.
bool OpenFlow(const std::string& path, int flags, FlowFile& f, JoinResult& why) {
  f.path = path;
  const std::size_t start = NameStart(path);
  const std::string dir = start == 0 ? "." : path.substr(0, start);
  f.dir.Reset(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (f.dir.ok()) {
    f.file.Reset(openat(f.dir.get(), path.c_str() + start,
                        flags | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  }
  if (!f.file.ok()) {
    const int err = errno;
    why.outcome = err == ELOOP ? JoinOutcome::kRefused : JoinOutcome::kFailed;
    why.why = path + (err == ELOOP ? " is a symbolic link" : " (" + SystemReason(err) + ")");
    return false;
  }
  if (fstat(f.file.get(), &f.st) != 0) {
    why.why = path + " (" + SystemReason(errno) + ")";
    return false;
  }
  if (!S_ISREG(f.st.st_mode) || f.st.st_nlink != 1) {
    why.outcome = JoinOutcome::kRefused;
    why.why = path + (S_ISREG(f.st.st_mode) ? " has " + std::to_string(f.st.st_nlink) + " links"
                                            : std::string(" is not a regular file"));
    return false;
  }
  return true;
}

// True when the name of f still names the file it opened.
bool StillNamed(const FlowFile& f) {
  struct stat now {};
  return fstatat(f.dir.get(), f.path.c_str() + NameStart(f.path), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
         now.st_dev == f.st.st_dev && now.st_ino == f.st.st_ino;
}

// Reads size bytes of fd from offset into the buffer, as far as there are.
bool ReadAt(int fd, char* buffer, std::size_t size, off_t offset) {
  while (size > 0) {
    const ssize_t n = pread(fd, buffer, size, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buffer += n;
    size -= static_cast<std::size_t>(n);
    offset += n;
  }
  return true;
}

// The bytes a join appends: a CR LF when the target's last line had no line
// end, then the first sourceSize bytes of the source.
class Appended {
 public:
  Appended(int source, off_t sourceSize, bool lineEndFirst)
      : source_(source), size_(sourceSize), lead_(lineEndFirst ? 2 : 0) {}
  off_t size() const { return size_ + lead_; }
  // The bytes from pos on, up to max of them.
  bool Read(off_t pos, char* buffer, std::size_t max, std::size_t& got) const {
    got = static_cast<std::size_t>(std::min<off_t>(static_cast<off_t>(max), size() - pos));
    std::size_t done = 0;
    for (; done < got && pos + static_cast<off_t>(done) < lead_; ++done)
      buffer[done] = "\r\n"[pos + static_cast<off_t>(done)];
    return ReadAt(source_, buffer + done, got - done, pos + static_cast<off_t>(done) - lead_);
  }

 private:
  int source_;
  off_t size_, lead_;
};

bool AppendAndSync(const Appended& data, int out) {
  char buffer[16384];
  for (off_t pos = 0; pos < data.size();) {
    std::size_t got = 0;
    if (!data.Read(pos, buffer, sizeof buffer, got)) return false;
    if (!WriteAll(out, std::string_view(buffer, got))) return false;
    pos += static_cast<off_t>(got);
  }
  return fsync(out) == 0;
}

// How the target's bytes from `from` on compare with data: the length of
// what is there, and whether it all matches data (as far as data goes).
bool TailMatches(int target, off_t from, off_t targetSize, const Appended& data) {
  char want[16384], have[16384];
  const off_t length = std::min(targetSize - from, data.size());
  for (off_t pos = 0; pos < length;) {
    const std::size_t chunk = static_cast<std::size_t>(std::min<off_t>(length - pos, sizeof want));
    std::size_t got = 0;
    if (!data.Read(pos, want, chunk, got) || got != chunk) return false;
    if (!ReadAt(target, have, chunk, from + pos)) return false;
    if (!std::equal(want, want + chunk, have)) return false;
    pos += static_cast<off_t>(chunk);
  }
  return true;
}

void CutBack(int fd, off_t size) {
  if (ftruncate(fd, size) == 0) fsync(fd);
}

// Removes the source of a join, keeping the name index current, and writes
// the removal through to the disk. 0, or the errno value.
int RemoveSource(const FlowFile& source) {
  if (const int err = RemoveOwnFile(Text(ShownCp437(source.path))); err != 0) return err;
  fsync(source.dir.get());
  return 0;
}

std::string RealPath(const std::string& path) {
  char real[PATH_MAX];
  return realpath(path.c_str(), real) ? std::string(real) : std::string();
}

}  // namespace

JoinResult JoinFlowFile(const Text& source, const Text& target, const JoinPlace& place) {
  // Names as found, in CP437: the system gets their UTF-8 copies.
  JoinResult result;
  FlowFile in, out;
  if (!OpenFlow(source.CStr(), O_RDONLY, in, result) ||
      !OpenFlow(target.CStr(), O_RDWR | O_APPEND, out, result))
    return result;
  const off_t size = out.st.st_size;
  char last = 0;
  if (size > 0 && !ReadAt(out.file.get(), &last, 1, size - 1)) {
    result.why = out.path + " (" + SystemReason(errno) + ")";
    return result;
  }
  const Appended data(in.file.get(), in.st.st_size, size > 0 && last != '\n');
  if (place.journal != nullptr) {
    JoinNote note;
    note.source = in.path;
    note.target = out.path;
    note.sourceDev = in.st.st_dev;
    note.sourceIno = in.st.st_ino;
    note.targetDev = out.st.st_dev;
    note.targetIno = out.st.st_ino;
    note.sourceSize = in.st.st_size;
    note.targetSize = size;
    note.lineEndFirst = size > 0 && last != '\n';
    if (place.owner != nullptr) note.owner = *place.owner;
    if (const int err = place.journal->Write(place.key, note); err != 0) {
      result.why =
          "cannot note the join in " + place.journal->Dir() + " (" + SystemReason(err) + ")";
      return result;
    }
  }
  auto undo = [&](const std::string& why) {
    // A part written before a full disk stopped it would send some
    // attaches twice: the target goes back to what it held.
    CutBack(out.file.get(), size);
    if (place.journal != nullptr) place.journal->Remove(place.key);
    result.why = why;
    return result;
  };
  if (!AppendAndSync(data, out.file.get()))
    return undo("cannot append " + in.path + " to " + out.path + " (" + SystemReason(errno) + ")");
  // Lines added to the source meanwhile, or a source renamed away, would be
  // lost with its removal.
  struct stat now {};
  if (fstat(in.file.get(), &now) != 0 || now.st_size != in.st.st_size || !StillNamed(in))
    return undo(in.path + " changed during the join");
  if (const int err = RemoveSource(in); err != 0)
    return undo("cannot remove " + in.path + " (" + SystemReason(err) + ")");
  if (place.journal != nullptr) place.journal->Remove(place.key);
  result.outcome = JoinOutcome::kJoined;
  return result;
}

Recovery RecoverJoin(const JoinJournal& journal, std::uint64_t key, const Text& outbound,
                     JoinNote& note) {
  if (!journal.Read(key, note)) return Recovery::kNone;
  // The journal is a file like any other: what it names must be a flow
  // file of this outbound before anything is cut or removed.
  std::string dir;
  if (LeadsOutsideOutbound(Text(ShownCp437(note.source)), outbound, dir) ||
      LeadsOutsideOutbound(Text(ShownCp437(note.target)), outbound, dir)) {
    journal.Remove(key);
    return Recovery::kLeft;
  }
  JoinResult ignored;
  FlowFile in, out;
  const bool haveSource = OpenFlow(note.source, O_RDONLY, in, ignored) &&
                          in.st.st_dev == note.sourceDev && in.st.st_ino == note.sourceIno;
  const bool haveTarget = OpenFlow(note.target, O_RDWR, out, ignored) &&
                          out.st.st_dev == note.targetDev && out.st.st_ino == note.targetIno;
  Recovery done = Recovery::kLeft;
  if (!haveSource) {
    // Removed after the whole was on the disk: the lines are in the target.
    done = Recovery::kThrough;
  } else if (haveTarget) {
    const Appended data(in.file.get(), note.sourceSize, note.lineEndFirst);
    const off_t there = out.st.st_size - note.targetSize;
    const bool sourceSame = in.st.st_size == note.sourceSize;
    if (there == 0) {
      done = Recovery::kNothingDone;
    } else if (there > 0 && TailMatches(out.file.get(), note.targetSize, out.st.st_size, data)) {
      if (there < data.size() || (there == data.size() && !sourceSame)) {
        CutBack(out.file.get(), note.targetSize);
        done = Recovery::kTargetCut;
      } else if (sourceSame && RemoveSource(in) == 0) {
        done = Recovery::kSourceRemoved;
      }
    }
  }
  // A target gone (sent, say) or changed otherwise keeps the source: an
  // attach sent twice is better than one lost.
  journal.Remove(key);
  return done;
}

std::vector<Recovered> RecoverAllJoins(const JoinJournal& journal, int lockFd, const Text& outbound,
                                       std::vector<std::uint64_t>* held) {
  std::vector<Recovered> found;
  for (std::uint64_t key : journal.Keys()) {
    const InstanceLock lock(lockFd, key, LockWait{});
    if (lock.State() != LockState::kHeld) {
      if (held != nullptr) held->push_back(key);
      continue;
    }
    journal.RemovePart(key);
    Recovered r{Recovery::kNone, {}};
    r.done = RecoverJoin(journal, key, outbound, r.note);
    if (r.done != Recovery::kNone) found.push_back(std::move(r));
  }
  return found;
}

bool LeadsOutsideOutbound(const Text& found, const Text& outbound, std::string& dir) {
  const std::string path = found.CStr(), set = outbound.CStr();
  const std::size_t start = NameStart(path);
  dir = path.substr(0, start > 0 ? start - 1 : 0);
  std::string_view bare = set;
  while (bare.size() > 1 && bare.back() == '/') bare.remove_suffix(1);
  if (dir == bare) return false;
  const std::string real = RealPath(dir), root = RealPath(std::string(bare));
  if (real.empty() || root.empty()) return false;  // the rename fails on its own
  if (real == root || real.starts_with(root + "/")) return false;
  // Zone directories sit beside the outbound: out.002 beside out.
  const std::size_t cut = bare.find_last_of('/');
  const std::string parent = RealPath(cut == std::string_view::npos ? "."
                                      : cut == 0                    ? "/"
                                                 : std::string(bare.substr(0, cut)));
  const std::string zonePrefix =
      std::string(cut == std::string_view::npos ? bare : bare.substr(cut + 1)) + ".";
  if (parent.empty() || !real.starts_with(parent == "/" ? "/" : parent + "/")) return true;
  const std::string_view below =
      std::string_view(real).substr(parent == "/" ? 1 : parent.size() + 1);
  const std::string_view zone = below.substr(0, below.find('/'));
  return !(zone.size() > zonePrefix.size() &&
           EqualNoCase(zone.substr(0, zonePrefix.size()), zonePrefix));
}

}  // namespace vardmol
