// Finding outbound names in any ASCII letter case.
#include "outbound/name_lookup.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "services/ascii.h"
#include "services/cp437.h"
#include "services/files.h"
#include "services/instance_files.h"

namespace vardmol {
namespace {

using Clock = std::chrono::steady_clock;

enum class Want { kFile, kDir, kAny };

// Identity and modification time of a directory; any entry created,
// removed or renamed in it changes the modification time.
struct DirStamp {
  dev_t dev = 0;
  ino_t ino = 0;
  time_t sec = 0;
  long nsec = 0;
  bool operator==(const DirStamp&) const = default;
};

DirStamp StampOf(const struct stat& st) {
  return {st.st_dev, st.st_ino, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

// Hash of a name without regard to ASCII letter case (FNV-1a).
std::uint32_t CaseHash(std::string_view name) {
  std::uint32_t h = 2166136261u;
  for (char c : name) {
    h ^= static_cast<unsigned char>(AsciiLower(c));
    h *= 16777619u;
  }
  return h;
}

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

std::string Lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = AsciiLower(c);
  return out;
}
std::string Uppered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = AsciiUpper(c);
  return out;
}

// Names the mailers and this program never make: those with an upper-case
// letter (the index holds them; the all-lower ones are looked at by stat).
bool HasUpper(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return IsAsciiUpper(c); });
}

// A directory's modification time moves in clock ticks of a few
// milliseconds, so a stamp taken within the last millisecond tells as much
// as a new stat would.
constexpr auto kFreshStamp = std::chrono::milliseconds(1);

// A set of names kept small for outbounds of a hundred thousand files: the
// names end to end in one buffer of just their size, and an open-addressing
// table of eight-byte slots (case-blind hash, where the name starts) kept
// four fifths full after a build and never fuller than seven eighths.
// Adding or removing a name touches one slot and moves nothing else;
// removed names leave a tombstone and their bytes until the table is next
// rebuilt for its size.
class NameSet {
 public:
  void Clear() { *this = NameSet(); }

  // Appends a name to a buffer for Build.
  static void Append(std::string& names, std::string_view name) {
    names += static_cast<char>(std::min<std::size_t>(name.size(), 255));
    names.append(name.substr(0, 255));
  }
  // The set of the names in a buffer made by Append, with room for at least
  // `room` names, the table sized once.
  void Build(std::string names, std::size_t room) {
    std::size_t count = 0;
    for (std::size_t at = 0; at < names.size(); at += 1 + static_cast<unsigned char>(names[at]))
      ++count;
    names.shrink_to_fit();
    names_ = std::move(names);
    slots_ = {};  // the old table goes before the new one is made
    slots_.assign(std::max<std::size_t>(16, std::max(room, count) * 5 / 4 + 1), Slot{});
    used_ = live_ = 0;
    for (std::size_t at = 0; at < names_.size(); at += 1 + static_cast<unsigned char>(names_[at]))
      Insert(static_cast<std::uint32_t>(at + 2));
  }

  void Add(std::string_view name) {
    if ((used_ + 1) * 8 > slots_.size() * 7) Regrow(live_ + live_ / 4 + 1);
    const auto at = static_cast<std::uint32_t>(names_.size() + 2);
    Append(names_, name);
    Insert(at);
  }
  void Remove(std::string_view name) {
    if (slots_.empty()) return;
    const std::uint32_t h = CaseHash(name);
    for (std::size_t i = Home(h); slots_[i].at != kEmpty; i = Next(i)) {
      if (slots_[i].at != kGone && slots_[i].hash == h && NameAt(slots_[i].at) == name) {
        slots_[i].at = kGone;
        --live_;
        return;
      }
    }
  }
  // Calls f with each name whose case-blind hash is that of name until f
  // returns true; whether it did.
  template <typename F>
  bool FindFirst(std::string_view name, F f) const {
    if (slots_.empty()) return false;
    const std::uint32_t h = CaseHash(name);
    for (std::size_t i = Home(h); slots_[i].at != kEmpty; i = Next(i)) {
      if (slots_[i].at != kGone && slots_[i].hash == h && f(NameAt(slots_[i].at))) return true;
    }
    return false;
  }

 private:
  static constexpr std::uint32_t kEmpty = 0, kGone = 1;  // offsets start at 2
  struct Slot {
    std::uint32_t hash = 0;
    std::uint32_t at = kEmpty;  // where the name's length byte is, plus 2
  };

  // The table's size is no power of two: the hash is scaled to it.
  std::size_t Home(std::uint32_t h) const {
    return static_cast<std::size_t>((std::uint64_t{h} * slots_.size()) >> 32);
  }
  std::size_t Next(std::size_t i) const { return i + 1 == slots_.size() ? 0 : i + 1; }
  std::string_view NameAt(std::uint32_t at) const {
    const std::size_t start = at - 2;
    return std::string_view(names_).substr(start + 1, static_cast<unsigned char>(names_[start]));
  }
  void Insert(std::uint32_t at) {
    const std::uint32_t h = CaseHash(NameAt(at));
    std::size_t i = Home(h);
    while (slots_[i].at != kEmpty) i = Next(i);
    slots_[i] = {h, at};
    ++used_;
    ++live_;
  }
  void Regrow(std::size_t wanted) {
    std::size_t bytes = 0;
    for (const Slot& slot : slots_)
      if (slot.at != kEmpty && slot.at != kGone) bytes += 1 + NameAt(slot.at).size();
    std::string names;
    names.reserve(bytes);
    for (const Slot& slot : slots_)
      if (slot.at != kEmpty && slot.at != kGone) Append(names, NameAt(slot.at));
    Build(std::move(names), wanted);
  }

  std::vector<Slot> slots_;
  std::string names_;
  std::size_t used_ = 0;  // live names and tombstones
  std::size_t live_ = 0;
};

// The names in one directory that have an upper-case letter (all-upper or
// mixed). An absent hash proves that no such name exists; a present one
// gives the candidates, each confirmed by a stat of its own. All-lower
// names, the ones the mailers and tossers make while a pass runs, are found
// by a stat of the all-lower form and cost nothing here.
struct DirIndex {
  DirStamp stamp;
  // When a stat of the directory last showed the index to be current.
  Clock::time_point checkedAt;
  // Changes of our own since then have moved the stamp. A stamp that is no
  // later than the wall clock right after the last of them was set by them
  // (or by another change within the same clock tick) and is taken without
  // reading the directory.
  bool ownChanges = false;
  timespec ownChangeWall{};
  NameSet upper;

  void Add(std::string_view name) {
    if (HasUpper(name)) upper.Add(name);
  }
  void Remove(std::string_view name) {
    if (HasUpper(name)) upper.Remove(name);
  }
};

// Directory indexes by actual directory prefix (with its final '/', or
// empty for the working directory).
std::unordered_map<std::string, DirIndex> DirIndexes;
constexpr std::size_t kMaxCachedDirs = 4096;
// Directory prefixes as written (a point directory's .PNT/) that were found
// under another case, by the prefix as written.
std::unordered_map<std::string, std::string> DirAliases;
std::uint64_t DirectoryReadCount = 0;
// The outbound roots of FindAllCases as set, and as found on disk.
std::unordered_map<std::string, std::string> OutboundRoots;

// The outbound roots as found on disk, each with a descriptor from which
// the names below it are reached: the kernel then walks only the part of a
// path below the root. A root's descriptor is held to its path whenever a
// stamp of the root is taken (by its path), and opened again when the path
// names another directory by then.
struct RootDir {
  std::string path;  // with its final '/'
  Descriptor fd;
  dev_t dev = 0;
  ino_t ino = 0;
};
std::vector<RootDir> RootDirs;
constexpr std::size_t kMaxRootDirs = 8;

// A path as a directory's descriptor and a name relative to it.
struct At {
  int dir;
  const char* name;
};

At Below(const std::string& path) {
  const RootDir* best = nullptr;
  for (const RootDir& r : RootDirs)
    if ((best == nullptr || r.path.size() > best->path.size()) && path.starts_with(r.path))
      best = &r;
  if (best == nullptr) return {AT_FDCWD, path.empty() ? "." : path.c_str()};
  const char* rest = path.c_str() + best->path.size();
  return {best->fd.get(), *rest != '\0' ? rest : "."};
}

void NoteRoot(const std::string& path) {
  if (path.empty() || path.back() != '/') return;
  for (const RootDir& r : RootDirs)
    if (r.path == path) return;
  if (RootDirs.size() >= kMaxRootDirs) RootDirs.clear();
  RootDir root;
  root.path = path;
  root.fd.Reset(open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  struct stat st;
  if (!root.fd || fstat(root.fd.get(), &st) != 0) return;
  root.dev = st.st_dev;
  root.ino = st.st_ino;
  RootDirs.push_back(std::move(root));
}

// stat() never opens the file, so FIFOs and devices cannot block here.
bool HasKind(const std::string& path, Want want, struct stat* out = nullptr) {
  struct stat st;
  const At at = Below(path);
  if (fstatat(at.dir, at.name, &st, want == Want::kAny ? AT_SYMLINK_NOFOLLOW : 0) != 0)
    return false;
  if (want == Want::kFile && S_ISDIR(st.st_mode)) return false;
  if (want == Want::kDir && !S_ISDIR(st.st_mode)) return false;
  if (out) *out = st;
  return true;
}

std::string DirForSystem(const std::string& prefix) {
  return prefix.empty() ? "." : prefix;
}

// The stamp of the directory at prefix, taken by its path; the descriptor
// of a root that its path no longer names is opened again.
bool StatDir(const std::string& prefix, struct stat& st) {
  if (stat(DirForSystem(prefix).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  for (auto r = RootDirs.begin(); r != RootDirs.end(); ++r) {
    if (r->path != prefix) continue;
    if (r->dev != st.st_dev || r->ino != st.st_ino) {
      RootDirs.erase(r);
      NoteRoot(prefix);
    }
    break;
  }
  return true;
}

struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};

void Rebuild(const std::string& prefix, DirIndex& index) {
  ++DirectoryReadCount;
  index.upper.Clear();
  const At at = Below(prefix);
  const int fd = openat(at.dir, at.name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  std::unique_ptr<DIR, DirCloser> dir(fdopendir(fd));
  if (!dir) {
    close(fd);
    return;
  }
  std::string names;
  while (const dirent* e = readdir(dir.get()))
    if (HasUpper(e->d_name)) NameSet::Append(names, e->d_name);
  index.upper.Build(std::move(names), 0);
}

bool NotLaterThan(const DirStamp& stamp, const timespec& wall) {
  return stamp.sec < wall.tv_sec || (stamp.sec == wall.tv_sec && stamp.nsec <= wall.tv_nsec);
}

// The index of the directory at prefix, brought up to date with a stamp
// just taken: kept when the stamp is unchanged or moved only by our own
// changes, else rebuilt.
DirIndex& IndexWithStamp(const std::string& prefix, const DirStamp& now) {
  if (DirIndexes.size() >= kMaxCachedDirs && !DirIndexes.contains(prefix)) DirIndexes.clear();
  auto [it, added] = DirIndexes.try_emplace(prefix);
  DirIndex& index = it->second;
  const Clock::time_point t = Clock::now();
  const bool ownOnly = index.ownChanges && now.dev == index.stamp.dev &&
                       now.ino == index.stamp.ino && NotLaterThan(now, index.ownChangeWall);
  if (added || now == DirStamp{} || !(index.stamp == now || ownOnly)) Rebuild(prefix, index);
  index.stamp = now;
  index.checkedAt = t;
  index.ownChanges = false;
  return index;
}

// The index of prefix when a stat of the directory confirmed it within the
// last millisecond, else nullptr (the caller stats the directory).
DirIndex* FreshIndex(const std::string& prefix) {
  auto it = DirIndexes.find(prefix);
  if (it == DirIndexes.end() || Clock::now() - it->second.checkedAt >= kFreshStamp) return nullptr;
  return &it->second;
}

// Looks for name in the directory at prefix in any case; `tried` is a full
// path already found absent. dirSt is the directory's stat, or nullptr when
// FreshIndex(prefix) answers for it. On success found is the actual path
// and foundSt (when given) its stat.
bool FindInDir(const std::string& prefix, const struct stat* dirSt, std::string_view name,
               Want want, const std::string& tried, std::string& found,
               struct stat* foundSt = nullptr, const std::string& triedToo = {}) {
  std::string lower = prefix + Lowered(name);
  if (lower != tried && lower != triedToo && HasKind(lower, want, foundSt)) {
    found = std::move(lower);
    return true;
  }
  DirIndex* index = dirSt ? &IndexWithStamp(prefix, StampOf(*dirSt)) : FreshIndex(prefix);
  if (!index) {
    struct stat st;
    if (!StatDir(prefix, st)) return false;
    index = &IndexWithStamp(prefix, StampOf(st));
  }
  // The name as asked comes first, then its all-upper form, then the rest.
  const std::string upper = Uppered(name);
  std::vector<std::pair<int, std::string_view>> entries;
  index->upper.FindFirst(name, [&](std::string_view entry) {
    if (SameIgnoringCase(entry, name))
      entries.emplace_back(entry == name ? 0 : entry == upper ? 1 : 2, entry);
    return false;
  });
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [rank, entry] : entries) {
    std::string c = prefix + std::string(entry);
    if (c == tried || c == triedToo || !HasKind(c, want, foundSt)) continue;
    found = std::move(c);
    return true;
  }
  return false;
}

// Where a path's last component begins (after its last '/').
std::size_t NameStart(std::string_view path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? 0 : slash + 1;
}

bool ResolvePath(const std::string& path, Want want, std::string& found, struct stat* st);

// Finds the directory that holds a path's last component, in any case:
// prefix is the path up to its last '/' (kept as written), actualPrefix the
// same with its components as found on disk. dirSt gets the directory's
// stat, or is left null when a fresh index answers for the directory.
bool ResolvePrefix(const std::string& prefix, std::string& actualPrefix, struct stat& st,
                   const struct stat*& dirSt) {
  auto alias = DirAliases.find(prefix);
  const std::string& known = alias == DirAliases.end() ? prefix : alias->second;
  if (FreshIndex(known)) {
    actualPrefix = known;
    dirSt = nullptr;
    return true;
  }
  dirSt = &st;
  std::size_t end = prefix.size();
  while (end > 0 && prefix[end - 1] == '/') --end;
  if (end == 0) {  // the working directory, or the root
    actualPrefix = prefix;
    return StatDir(prefix, st);
  }
  std::string actualDir;
  if (!ResolvePath(prefix.substr(0, end), Want::kDir, actualDir, &st)) return false;
  actualPrefix = actualDir + prefix.substr(end);
  if (actualPrefix != prefix) {
    if (DirAliases.size() >= kMaxCachedDirs) DirAliases.clear();
    DirAliases[prefix] = actualPrefix;
  }
  return true;
}

// Whether the last name found in two cases was found in lower case: the
// name as built (00c80011.HLO) or the one the Linux tools and this program
// make (00c80011.hlo). The form found last is tried first; the other
// forms follow as always, so only the number of stats changes.
bool LowerFirst = false;

bool ResolvePath(const std::string& path, Want want, std::string& found, struct stat* st) {
  if (path.empty()) return false;
  const std::size_t start = NameStart(path);
  const std::string_view name = std::string_view(path).substr(start);
  std::string lower;
  if (LowerFirst) {
    lower = path.substr(0, start) + Lowered(name);
    if (lower == path) {
      lower.clear();
    } else if (HasKind(lower, want, st)) {
      found = std::move(lower);
      return true;
    }
  }
  if (HasKind(path, want, st)) {
    found = path;
    if (LowerFirst && !lower.empty()) LowerFirst = false;
    return true;
  }
  if (start == path.size()) return false;
  std::string actualPrefix;
  struct stat dirStat;
  const struct stat* dirSt = nullptr;
  if (!ResolvePrefix(path.substr(0, start), actualPrefix, dirStat, dirSt)) return false;
  if (!FindInDir(actualPrefix, dirSt, name, want, path, found, st, lower)) return false;
  const std::string_view foundName = std::string_view(found).substr(actualPrefix.size());
  if (foundName != name && foundName == Lowered(name)) LowerFirst = true;
  return true;
}

// Before a change of our own in the directory at prefix: its index, made
// current, or nullptr when there is none to keep.
DirIndex* IndexBeforeOwnChange(const std::string& prefix) {
  if (DirIndex* fresh = FreshIndex(prefix)) return fresh;
  if (!DirIndexes.contains(prefix)) return nullptr;
  struct stat st;
  if (!StatDir(prefix, st)) {
    DirIndexes.erase(prefix);
    return nullptr;
  }
  return &IndexWithStamp(prefix, StampOf(st));
}

// After a change of our own: the index follows it instead of being rebuilt.
void NoteOwnChange(DirIndex* index, std::string_view oldName, std::string_view newName) {
  if (!index) return;
  index->Remove(oldName);
  index->Add(newName);
  index->ownChanges = true;
  clock_gettime(CLOCK_REALTIME, &index->ownChangeWall);
}

}  // namespace

// The lookups take CP437 paths (the outbound setting and the names built
// from it) and work on their UTF-8 copies; a path found comes back as
// CP437. Below the outbound only ASCII names match the built ones, so the
// way back loses nothing.
bool ResolveAnyCase(const Text& path, Text& found) {
  std::string actual;
  if (!ResolvePath(path.CStr(), Want::kFile, actual, nullptr)) return false;
  found = ShownCp437(actual);
  return true;
}

bool FileExistsAnyCase(const Text& path) {
  Text found;
  return ResolveAnyCase(path, found);
}

Text NameToMake(const Text& found, const Text& built) {
  const std::string_view dir = found.view().substr(0, NameStart(found.view()));
  return Text(std::string(dir) + Lowered(built.view().substr(NameStart(built.view()))));
}

RenameOutcome RenameFound(const Text& source, const Text& target, Text& existing,
                          bool lookForTarget) {
  const std::string from = source.CStr(), to = target.CStr();
  const std::size_t fromStart = NameStart(from), toStart = NameStart(to);
  const std::string fromPrefix = from.substr(0, fromStart), prefix = to.substr(0, toStart);
  const std::string_view name = std::string_view(to).substr(toStart);
  // A change of case only would find the source itself as the target.
  if (name.empty() || (prefix == fromPrefix && SameIgnoringCase(name, from.substr(fromStart))))
    return RenameOutcome::kFailed;
  // The target must not exist in any case: another case of it is the same
  // flow file to the mailer. Its name as given is left to the rename, which
  // never replaces a file.
  std::string found;
  if (lookForTarget && FindInDir(prefix, nullptr, name, Want::kAny, to, found)) {
    existing = ShownCp437(found);
    return RenameOutcome::kTargetExists;
  }
  DirIndex* index = prefix == fromPrefix ? IndexBeforeOwnChange(prefix) : nullptr;
  const At fromAt = Below(from), toAt = Below(to);
  if (FileRenameAt(fromAt.dir, fromAt.name, toAt.dir, toAt.name) == -1) {
    const int error = errno;
    if (!HasKind(to, Want::kAny)) {
      errno = error;  // the system's reason, for the caller to report
      return RenameOutcome::kFailed;
    }
    existing = target;
    return RenameOutcome::kTargetExists;
  }
  if (prefix == fromPrefix) {
    NoteOwnChange(index, std::string_view(from).substr(fromStart), name);
  } else {
    DirIndexes.erase(fromPrefix);
    DirIndexes.erase(prefix);
  }
  return RenameOutcome::kRenamed;
}

std::int32_t RenameAnyCase(const Text& from, const Text& to) {
  Text source, existing;
  if (!ResolveAnyCase(from, source)) return -1;
  return RenameFound(source, NameToMake(source, to), existing) == RenameOutcome::kRenamed ? 0 : -1;
}

namespace {

// Calls f(path, stat) for every entry of the directory at prefix whose name
// is `name` in some letter case and of the kind wanted: its all-lower form
// by stat, the others (the name as built among them) from the directory's
// index, each confirmed by a stat. The matches are gathered before f runs,
// as f may look into other directories. Without confirm, the index's
// names are passed on unconfirmed, with an empty stat.
template <typename F>
void ForEachCase(const std::string& prefix, std::string_view name, Want want, F f,
                 bool confirm = true) {
  std::vector<std::pair<std::string, struct stat>> found;
  struct stat st;
  const struct stat unconfirmed {};
  std::string lower = prefix + Lowered(name);
  if (HasKind(lower, want, &st)) found.emplace_back(std::move(lower), st);
  DirIndex* index = FreshIndex(prefix);
  if (!index) {
    struct stat dirSt;
    if (!StatDir(prefix, dirSt)) return;
    index = &IndexWithStamp(prefix, StampOf(dirSt));
  }
  index->upper.FindFirst(name, [&](std::string_view entry) {
    if (!SameIgnoringCase(entry, name)) return false;
    std::string c = prefix + std::string(entry);
    if (!confirm) {
      found.emplace_back(std::move(c), unconfirmed);
    } else if (HasKind(c, want, &st)) {
      found.emplace_back(std::move(c), st);
    }
    return false;
  });
  for (const auto& [path, entrySt] : found) f(path, entrySt);
}

// The variants of `rest` (components split by '/') below the directory at
// prefix, appended to out; the last component's index names unconfirmed
// unless confirmLast.
void CollectCases(const std::string& prefix, std::string_view rest, std::vector<FoundFile>& out,
                  bool confirmLast = true) {
  const std::size_t slash = rest.find('/');
  const std::string_view name = rest.substr(0, slash);
  if (name.empty()) return;
  const bool last = slash == std::string_view::npos;
  ForEachCase(
      prefix, name, last ? Want::kFile : Want::kDir,
      [&](const std::string& path, const struct stat& st) {
        if (last) {
          out.push_back(FoundFile{Text(ShownCp437(path)), st.st_mtim});
        } else {
          CollectCases(path + "/", rest.substr(slash + 1), out, confirmLast);
        }
      },
      !last || confirmLast);
}

bool Earlier(const timespec& a, const timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// The outbound root of a built name as found on disk (the part below it
// in `rest`); false when the outbound is not there in any case.
bool OutboundRootOf(const Text& built, std::size_t fixed, std::string& root, std::string& rest) {
  const std::string_view v = built.view();
  fixed = std::min(fixed, v.size());
  root = SystemCopy(v.substr(0, fixed));
  rest = SystemCopy(v.substr(fixed));
  // The outbound as set; found in another case only when it is not there
  // as set. Looked at once: the outbound does not come and go in a run.
  if (!root.empty() && root.back() == '/') {
    auto known = OutboundRoots.find(root);
    if (known == OutboundRoots.end()) {
      std::string actual = root;
      if (!HasKind(root, Want::kDir)) {
        if (!ResolvePath(root.substr(0, root.size() - 1), Want::kDir, actual, nullptr))
          return false;
        actual += "/";
      }
      if (OutboundRoots.size() >= kMaxCachedDirs) OutboundRoots.clear();
      NoteRoot(actual);
      known = OutboundRoots.emplace(root, actual).first;
    }
    root = known->second;
  }
  return true;
}

}  // namespace

std::vector<FoundFile> FindAllCases(const Text& built, std::size_t fixed) {
  std::string root, rest;
  if (!OutboundRootOf(built, fixed, root, rest)) return {};
  std::vector<FoundFile> out;
  CollectCases(root, rest, out);
  std::stable_sort(out.begin(), out.end(), [](const FoundFile& a, const FoundFile& b) {
    return Earlier(a.modified, b.modified);
  });
  return out;
}

bool AnyCaseMayExist(const Text& built, std::size_t fixed) {
  return LookQuickly(built, fixed).count > 0;
}

QuickLook LookQuickly(const Text& built, std::size_t fixed) {
  QuickLook look;
  std::string root, rest;
  if (!OutboundRootOf(built, fixed, root, rest)) return look;
  std::vector<FoundFile> out;
  CollectCases(root, rest, out, false);
  look.count = out.size();
  if (!out.empty()) look.first = out.front().path;
  return look;
}

bool OtherCaseIndexed(const Text& made) {
  const std::string path = made.CStr();
  const std::size_t start = NameStart(path);
  const std::string prefix = path.substr(0, start);
  const std::string_view name = std::string_view(path).substr(start);
  DirIndex* index = FreshIndex(prefix);
  if (!index) {
    struct stat st;
    if (!StatDir(prefix, st)) return false;
    index = &IndexWithStamp(prefix, StampOf(st));
  }
  return index->upper.FindFirst(
      name, [&](std::string_view entry) { return entry != name && SameIgnoringCase(entry, name); });
}

Text MadeName(const Text& built, std::size_t fixed) {
  Text made = built;
  for (std::size_t i = std::min(fixed, made.size()); i < made.size(); ++i)
    made[i] = AsciiLower(made[i]);
  return made;
}

int MakeDirectoriesFor(const Text& made, std::size_t fixed, mode_t mode,
                       const std::function<void()>& beforeSync) {
  const std::string_view v = made.view();
  fixed = std::min(fixed, v.size());
  const std::string root = SystemCopy(v.substr(0, fixed));
  const std::string path = root + SystemCopy(v.substr(fixed));
  for (std::size_t slash = path.find('/', root.size()); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    const std::string dir = path.substr(0, slash);
    if (dir.empty() || HasKind(dir, Want::kDir)) continue;
    const std::string prefix = dir.substr(0, NameStart(dir));
    DirIndex* index = IndexBeforeOwnChange(prefix);
    if (mkdir(dir.c_str(), mode) != 0) {
      const int error = errno;
      if (error == EEXIST && HasKind(dir, Want::kDir)) continue;
      return error;
    }
    // As the tossers make them: with the outbound's mode, whatever the umask.
    if (chmod(dir.c_str(), mode) != 0) return errno;
    NoteOwnChange(index, {}, std::string_view(dir).substr(prefix.size()));
    // Its entry made durable before a flow file is renamed into it: a
    // power cut must not take the directory, and the file, with it.
    if (beforeSync) beforeSync();
    if (const int parent =
            open(prefix.empty() ? "." : prefix.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        parent >= 0) {
      fsync(parent);
      close(parent);
    }
  }
  return 0;
}

namespace {

// Whether a descriptor links by itself (linkat with AT_EMPTY_PATH): since
// Linux 6.10 for a file the caller opened, before only with
// CAP_DAC_READ_SEARCH. It spares the walk through /proc/self/fd, which costs
// as much as the rest of taking a flag.
bool LinkByDescriptor = true;

// Links the unnamed file fd under name; 0, or the errno value.
int LinkUnnamed(int fd, const std::string& name) {
  const At at = Below(name);
  if (LinkByDescriptor) {
    if (linkat(fd, "", at.dir, at.name, AT_EMPTY_PATH) == 0) return 0;
    if (errno == EEXIST) return EEXIST;
  }
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (linkat(AT_FDCWD, self.c_str(), at.dir, at.name, AT_SYMLINK_FOLLOW) != 0) return errno;
  LinkByDescriptor = false;
  return 0;
}

// Creates name, which must not exist, holding content. The file appears
// with its content or not at all: it is written unnamed in its directory
// (O_TMPFILE) and then linked under its name, which fails when the name
// exists, as O_EXCL would. A process killed in between leaves nothing. Where
// the file system cannot do that, O_CREAT|O_EXCL and a write.
int CreateWithContent(const std::string& dir, const std::string& name, std::string_view content) {
  const At dirAt = Below(dir);
  const int unnamed = openat(dirAt.dir, dirAt.name, O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
  if (unnamed >= 0) {
    const bool written =
        write(unnamed, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    const int err = written ? LinkUnnamed(unnamed, name) : EIO;
    close(unnamed);
    if (err == 0 || err == EEXIST) return err;
    // Any other failure (no /proc, say): the plain way below.
  }
  const At at = Below(name);
  const int fd = openat(at.dir, at.name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return errno;
  [[maybe_unused]] const ssize_t n = write(fd, content.data(), content.size());
  close(fd);
  return 0;
}

}  // namespace

int CreateOwnFile(const Text& path, std::string_view content) {
  const std::string name = path.CStr();
  const std::string prefix = name.substr(0, NameStart(name));
  DirIndex* index = IndexBeforeOwnChange(prefix);
  if (const int err = CreateWithContent(prefix, name, content); err != 0) return err;
  NoteOwnChange(index, {}, std::string_view(name).substr(prefix.size()));
  return 0;
}

int MoveOwnFile(const Text& from, const Text& to) {
  const std::string source = from.CStr(), target = to.CStr();
  const std::string fromPrefix = source.substr(0, NameStart(source));
  const std::string toPrefix = target.substr(0, NameStart(target));
  DirIndex* fromIndex = IndexBeforeOwnChange(fromPrefix);
  DirIndex* toIndex = toPrefix == fromPrefix ? fromIndex : IndexBeforeOwnChange(toPrefix);
  const At fromAt = Below(source), toAt = Below(target);
  if (renameat2(fromAt.dir, fromAt.name, toAt.dir, toAt.name, RENAME_NOREPLACE) != 0) return errno;
  NoteOwnChange(fromIndex, std::string_view(source).substr(fromPrefix.size()), {});
  NoteOwnChange(toIndex, {}, std::string_view(target).substr(toPrefix.size()));
  return 0;
}

int RemoveOwnFile(const Text& path) {
  const std::string name = path.CStr();
  const std::string prefix = name.substr(0, NameStart(name));
  DirIndex* index = IndexBeforeOwnChange(prefix);
  const At at = Below(name);
  if (unlinkat(at.dir, at.name, 0) != 0) return errno;
  NoteOwnChange(index, std::string_view(name).substr(prefix.size()), {});
  return 0;
}

std::uint64_t DirectoryReads() {
  return DirectoryReadCount;
}

void ClearNameCache() {
  RootDirs.clear();
  DirIndexes.clear();
  DirAliases.clear();
  OutboundRoots.clear();
  LowerFirst = false;
}

}  // namespace vardmol
