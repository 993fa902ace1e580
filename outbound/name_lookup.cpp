// Finding outbound names in any ASCII letter case.
#include "outbound/name_lookup.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "services/files.h"

namespace vardmol {
namespace {

enum class Want { File, Dir, Any };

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

char LowerChar(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

// Hash of a name without regard to ASCII letter case (FNV-1a).
std::uint32_t CaseHash(std::string_view name) {
  std::uint32_t h = 2166136261u;
  for (char c : name) {
    h ^= static_cast<unsigned char>(LowerChar(c));
    h *= 16777619u;
  }
  return h;
}

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerChar(a[i]) != LowerChar(b[i])) return false;
  }
  return true;
}

// What one directory holds of the names that mix upper- and lower-case
// letters: the sorted case-blind hashes of those names, four bytes a name,
// so that the memory stays small on an outbound of tens of thousands of
// files. A hash that is absent proves that no such name exists; a hash that
// is present (rare: a real other-case name, or a collision) sends the lookup
// to the directory itself. Names in one case only are found by trying the
// all-lower and all-upper forms directly and cost nothing here.
struct DirIndex {
  DirStamp stamp;
  // When the directory was last seen to carry `stamp`.
  std::chrono::steady_clock::time_point checkedAt;
  std::vector<std::uint32_t> mixed;

  bool MayHold(std::string_view name) const {
    return std::binary_search(mixed.begin(), mixed.end(), CaseHash(name));
  }
  void Add(std::string_view name) {
    const std::uint32_t h = CaseHash(name);
    mixed.insert(std::upper_bound(mixed.begin(), mixed.end(), h), h);
  }
  void Remove(std::string_view name) {
    const std::uint32_t h = CaseHash(name);
    auto it = std::lower_bound(mixed.begin(), mixed.end(), h);
    if (it != mixed.end() && *it == h) mixed.erase(it);
  }
};

// Directory indexes by actual directory prefix (with its final '/', or
// empty for the working directory).
std::unordered_map<std::string, DirIndex> g_indexes;
constexpr std::size_t kMaxCachedDirs = 4096;

char UpperChar(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

std::string Lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = LowerChar(c);
  return out;
}
std::string Uppered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = UpperChar(c);
  return out;
}

bool IsMixedCase(std::string_view s) {
  bool lower = false, upper = false;
  for (char c : s) {
    lower |= (c >= 'a' && c <= 'z');
    upper |= (c >= 'A' && c <= 'Z');
  }
  return lower && upper;
}

// stat() never opens the file, so FIFOs and devices cannot block here.
bool HasKind(const std::string& path, Want want, struct stat* out = nullptr) {
  struct stat st;
  int r = (want == Want::Any) ? lstat(path.c_str(), &st) : stat(path.c_str(), &st);
  if (r != 0) return false;
  if (want == Want::File && S_ISDIR(st.st_mode)) return false;
  if (want == Want::Dir && !S_ISDIR(st.st_mode)) return false;
  if (out) *out = st;
  return true;
}

std::string DirForSystem(const std::string& prefix) {
  return prefix.empty() ? "." : prefix;
}

struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};

std::uint64_t g_directoryReads = 0;

void Rebuild(const std::string& prefix, DirIndex& index) {
  ++g_directoryReads;
  index.mixed.clear();
  index.mixed.shrink_to_fit();
  std::unique_ptr<DIR, DirCloser> dir(opendir(DirForSystem(prefix).c_str()));
  if (!dir) return;
  while (const dirent* e = readdir(dir.get())) {
    std::string_view name(e->d_name);
    if (IsMixedCase(name)) index.mixed.push_back(CaseHash(name));
  }
  std::sort(index.mixed.begin(), index.mixed.end());
}

// The index of the directory at prefix, rebuilt when its stamp changed.
const DirIndex& IndexFor(const std::string& prefix, const struct stat& dirSt) {
  if (g_indexes.size() >= kMaxCachedDirs && !g_indexes.contains(prefix)) g_indexes.clear();
  DirIndex& index = g_indexes[prefix];
  const DirStamp now = StampOf(dirSt);
  if (!(index.stamp == now) || index.stamp == DirStamp{}) {
    Rebuild(prefix, index);
    index.stamp = now;
  }
  index.checkedAt = std::chrono::steady_clock::now();
  return index;
}

// Looks for name in the directory at prefix in any case; `tried` is a full
// path already found absent. On success found is the actual full path.
bool FindInDir(const std::string& prefix, const struct stat& dirSt, std::string_view name,
               Want want, const std::string& tried, std::string& found) {
  std::string candidates[3] = {prefix + std::string(name), prefix + Lowered(name),
                               prefix + Uppered(name)};
  for (int i = 0; i < 3; ++i) {
    const std::string& c = candidates[i];
    if (c == tried || (i > 0 && (c == candidates[0] || c == candidates[i - 1]))) continue;
    if (HasKind(c, want)) {
      found = c;
      return true;
    }
  }
  if (!IndexFor(prefix, dirSt).MayHold(name)) return false;
  // Some name in the directory mixes cases and may be this one: look.
  std::unique_ptr<DIR, DirCloser> dir(opendir(DirForSystem(prefix).c_str()));
  if (!dir) return false;
  while (const dirent* e = readdir(dir.get())) {
    const std::string_view entry(e->d_name);
    if (!IsMixedCase(entry) || !SameIgnoringCase(entry, name)) continue;
    std::string c = prefix + std::string(entry);
    if (HasKind(c, want)) {
      found = c;
      return true;
    }
  }
  return false;
}

// Where a path's last component begins (after its last '/').
std::size_t NameStart(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? 0 : slash + 1;
}

bool ResolvePath(const std::string& path, Want want, std::string& found, struct stat* st);

// Finds the directory that holds a path's last component, in any case:
// prefix is the path up to its last '/' (kept as written), actualPrefix the
// same with its components as found on disk.
bool ResolvePrefix(const std::string& prefix, std::string& actualPrefix, struct stat& dirSt) {
  std::size_t end = prefix.size();
  while (end > 0 && prefix[end - 1] == '/') --end;
  if (end == 0) {  // the working directory, or the root
    actualPrefix = prefix;
    return HasKind(DirForSystem(prefix), Want::Dir, &dirSt);
  }
  std::string actualDir;
  if (!ResolvePath(prefix.substr(0, end), Want::Dir, actualDir, &dirSt)) return false;
  actualPrefix = actualDir + prefix.substr(end);
  return true;
}

bool ResolvePath(const std::string& path, Want want, std::string& found, struct stat* st) {
  if (path.empty()) return false;
  if (HasKind(path, want, st)) {
    found = path;
    return true;
  }
  const std::size_t start = NameStart(path);
  if (start == path.size()) return false;
  std::string actualPrefix;
  struct stat dirSt;
  if (!ResolvePrefix(path.substr(0, start), actualPrefix, dirSt)) return false;
  if (!FindInDir(actualPrefix, dirSt, std::string_view(path).substr(start), want, path, found))
    return false;
  if (st) HasKind(found, want, st);
  return true;
}

// After a rename of our own in one directory whose index was current, the
// index is brought up to date instead of being rebuilt on its next use.
void NoteOwnRename(const std::string& prefix, const DirStamp& before, std::string_view oldName,
                   std::string_view newName) {
  auto it = g_indexes.find(prefix);
  if (it == g_indexes.end()) return;
  DirIndex& index = it->second;
  struct stat st;
  if (!(index.stamp == before) || !HasKind(DirForSystem(prefix), Want::Dir, &st)) {
    g_indexes.erase(it);
    return;
  }
  if (IsMixedCase(oldName)) index.Remove(oldName);
  if (IsMixedCase(newName)) index.Add(newName);
  index.stamp = StampOf(st);
  index.checkedAt = std::chrono::steady_clock::now();
}

}  // namespace

bool ResolveAnyCase(const Text& path, Text& found) {
  std::string actual;
  if (!ResolvePath(path.str(), Want::File, actual, nullptr)) return false;
  found = actual;
  return true;
}

bool FileExistsAnyCase(const Text& path) {
  Text found;
  return ResolveAnyCase(path, found);
}

std::int32_t RenameAnyCase(const Text& from, const Text& to) {
  std::string source;
  if (!ResolvePath(from.str(), Want::File, source, nullptr)) return -1;

  const std::string target = to.str();
  const std::size_t start = NameStart(target);
  if (start == target.size()) return -1;
  const std::string_view targetName = std::string_view(target).substr(start);
  std::string targetPrefix;
  struct stat dirSt;
  if (!ResolvePrefix(target.substr(0, start), targetPrefix, dirSt)) return -1;
  // The target must not exist in any case: another case of it is the same
  // flow file to the mailer, and a rename must never lose one.
  std::string existing;
  const std::string builtTarget = targetPrefix + std::string(targetName);
  if (HasKind(builtTarget, Want::Any) ||
      FindInDir(targetPrefix, dirSt, targetName, Want::Any, builtTarget, existing))
    return -1;

  if (FileRename(Text(source), Text(builtTarget)) == -1) return -1;

  const std::size_t sourceStart = NameStart(source);
  const std::string sourcePrefix = source.substr(0, sourceStart);
  if (sourcePrefix == targetPrefix) {
    NoteOwnRename(targetPrefix, StampOf(dirSt), std::string_view(source).substr(sourceStart),
                  targetName);
  } else {
    g_indexes.erase(sourcePrefix);
    g_indexes.erase(targetPrefix);
  }
  return 0;
}

namespace {

// The directory part of path, with its final '/' (empty for a bare name).
std::string PrefixOf(const std::string& path) {
  return path.substr(0, NameStart(path));
}

// A directory's modification time moves in clock ticks of a few
// milliseconds, so a stamp seen within the last millisecond tells as much as
// a new stat would.
constexpr auto kFreshStamp = std::chrono::milliseconds(1);

// The stamp of the directory at prefix, before a change of our own; empty
// when no index of it is kept (nothing to keep current).
DirStamp StampBefore(const std::string& prefix) {
  auto it = g_indexes.find(prefix);
  if (it == g_indexes.end()) return {};  // nothing to keep current
  if (std::chrono::steady_clock::now() - it->second.checkedAt < kFreshStamp)
    return it->second.stamp;
  struct stat st;
  return HasKind(DirForSystem(prefix), Want::Dir, &st) ? StampOf(st) : DirStamp{};
}

}  // namespace

int CreateOwnFile(const Text& path, std::string_view content) {
  const std::string name = path.str();
  const std::string prefix = PrefixOf(name);
  const DirStamp before = StampBefore(prefix);
  const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return errno;
  [[maybe_unused]] const ssize_t n = write(fd, content.data(), content.size());
  close(fd);
  NoteOwnRename(prefix, before, {}, std::string_view(name).substr(prefix.size()));
  return 0;
}

void RemoveOwnFile(const Text& path) {
  const std::string name = path.str();
  const std::string prefix = PrefixOf(name);
  const DirStamp before = StampBefore(prefix);
  if (unlink(name.c_str()) == 0)
    NoteOwnRename(prefix, before, std::string_view(name).substr(prefix.size()), {});
}

std::uint64_t DirectoryReads() {
  return g_directoryReads;
}

void ClearNameCache() {
  g_indexes.clear();
}

}  // namespace vardmol
