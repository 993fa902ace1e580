// What a power cut keeps, in the strict model (never more than ext4 keeps):
//
//  - Before the run the tree under the root is read whole: every
//    directory's entries (name -> file and its kind) and every file's bytes.
//    That state is durable.
//  - A file is known by its device, inode and birth time (an inode number
//    that is freed and used again is another file).
//  - At the entry of fsync or fdatasync on a regular file, the file's bytes
//    as they are then become its durable content; on a directory, its
//    entries as they are then become its durable entries. sync and syncfs
//    make the whole tree durable as it is.
//  - After the cut a directory has its last durable entries: those of its
//    last sync, else those it had before the run, else none (one made during
//    the run and never synced). A directory whose own entry is not durable is
//    gone with everything in it.
//  - A file under a durable name has its durable content: as at its last
//    sync, else as before the run (the same file), else nothing (a file made
//    during the run and never synced keeps its name but not its bytes). A
//    file under two durable names is one file with two links.
//  - Modes and modification times come back as they were at the file's last
//    sync or before the run; owners and extended attributes are not
//    modelled.
//
// The tree is put back with the same inodes wherever the file still exists,
// also a file the run removed: at the entry of each call that removes a
// name (unlink, a rename over a file) the tracer keeps the file alive with a
// hard link in the morgue. So the device and inode a program noted for a
// file stay true, as they do after a real power cut. Directories come back
// as new ones.
//
// The tracer stops every process of the traced tree at each system call
// entry (PTRACE_GET_SYSCALL_INFO, Linux 5.3 or later) and counts a call that
// changes something under the root: an open for writing or with O_CREAT or
// O_TRUNC, write and its kin, truncate, fallocate, rename, link, symlink,
// unlink, mkdir, rmdir, mknod, chmod and chown, and the syncs. At the cut it
// kills every traced process before the call runs.
#include "tests/support/power_cut.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <compare>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string_view>

namespace vardmol::e2e {
namespace {

// A descriptor closed when it goes.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

struct FileId {
  std::uint64_t dev = 0, ino = 0;
  std::int64_t bornSec = 0;
  std::uint32_t bornNsec = 0;
  auto operator<=>(const FileId&) const = default;
};

enum class Kind : char { kFile = 'f', kDir = 'd', kLink = 'l', kOther = 'o' };

struct Meta {
  FileId id;
  Kind kind = Kind::kOther;
  mode_t mode = 0;
  timespec modified{};
};

std::optional<Meta> MetaOf(int dirfd, const char* path, int flags) {
  struct statx sx {};
  if (statx(dirfd, path, flags | AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
    return std::nullopt;
  Meta m;
  m.id.dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  m.id.ino = sx.stx_ino;
  if (sx.stx_mask & STATX_BTIME) {
    m.id.bornSec = sx.stx_btime.tv_sec;
    m.id.bornNsec = sx.stx_btime.tv_nsec;
  }
  const mode_t type = sx.stx_mode & S_IFMT;
  m.kind = type == S_IFREG   ? Kind::kFile
           : type == S_IFDIR ? Kind::kDir
           : type == S_IFLNK ? Kind::kLink
                             : Kind::kOther;
  m.mode = sx.stx_mode & 07777;
  m.modified = {static_cast<time_t>(sx.stx_mtime.tv_sec), static_cast<long>(sx.stx_mtime.tv_nsec)};
  return m;
}

struct Entry {
  FileId id;
  Kind kind = Kind::kOther;
  std::string linkTarget;
};
using Listing = std::map<std::string, Entry>;

struct FileState {
  std::string content;
  mode_t mode = 0644;
  timespec modified{};
};

std::string ReadFd(int fd) {
  std::string text;
  char buffer[16384];
  for (off_t at = 0;;) {
    const ssize_t n = pread(fd, buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    at += n;
  }
  return text;
}

std::string ReadLinkAt(int dirfd, const char* path) {
  char target[PATH_MAX];
  const ssize_t n = readlinkat(dirfd, path, target, sizeof target);
  return n < 0 ? std::string() : std::string(target, static_cast<std::size_t>(n));
}

bool WriteAllTo(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Removes path and everything below it; a missing path is fine.
void RemoveTree(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    chmod(path.c_str(), 0700);
    if (DIR* d = opendir(path.c_str())) {
      std::vector<std::string> names;
      while (const dirent* e = readdir(d)) {
        const std::string_view name = e->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
      }
      closedir(d);
      for (const std::string& name : names) RemoveTree(path + "/" + name);
    }
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

// Removes everything in dir, keeping dir.
void EmptyDirectory(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  std::vector<std::string> names;
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(d);
  for (const std::string& name : names) RemoveTree(dir + "/" + name);
}

// The model of one tree: what was there before the run, and what the syncs
// made durable since.
class DurableModel {
 public:
  DurableModel(std::string root, std::vector<std::string> keep)
      : root_(std::move(root)), keep_(keep.begin(), keep.end()) {}

  bool Begin(std::string& error) {
    Fd dir(open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const std::optional<Meta> m = dir.ok() ? MetaOf(dir.get(), "", AT_EMPTY_PATH) : std::nullopt;
    if (!m) {
      error = "cannot open " + root_ + " (" + std::strerror(errno) + ")";
      return false;
    }
    rootId_ = m->id;
    Walk(dir.get(), *m, true, before_);
    return true;
  }

  // fsync or fdatasync of the file or directory open at path (a
  // /proc/PID/fd/N link).
  void Synced(const std::string& path) {
    Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.ok()) return;
    const std::optional<Meta> m = MetaOf(fd.get(), "", AT_EMPTY_PATH);
    if (!m) return;
    if (m->kind == Kind::kFile) {
      synced_.files[m->id] = {ReadFd(fd.get()), m->mode, m->modified};
    } else if (m->kind == Kind::kDir) {
      synced_.dirModes[m->id] = m->mode;
      synced_.dirs[m->id] = ReadListing(fd.get(), m->id == rootId_);
    }
  }
  // sync or syncfs: everything as it is now.
  void AllSynced() {
    Fd dir(open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (const std::optional<Meta> m =
            dir.ok() ? MetaOf(dir.get(), "", AT_EMPTY_PATH) : std::nullopt)
      Walk(dir.get(), *m, true, synced_);
  }

  // A rename of the file at path (its directory open at dirPath) is about
  // to run.
  void Renaming(const std::string& dirPath, const std::string& name) {
    Fd dir(open(dirPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.ok()) return;
    const std::optional<Meta> self = MetaOf(dir.get(), "", AT_EMPTY_PATH);
    const std::optional<Meta> file = MetaOf(dir.get(), name.c_str(), AT_SYMLINK_NOFOLLOW);
    if (self && file && file->kind != Kind::kDir) movedFrom_[file->id].push_back({self->id, name});
  }

  // Puts the tree back to what is durable; the morgue holds the files the
  // run removed. False, with why, when a step failed.
  bool Restore(const std::string& morgue, std::string& error) {
    std::vector<Node> nodes;
    std::set<FileId> dirsSeen{rootId_};
    Build(rootId_, "", nodes, dirsSeen);
    DropRenamedAway(nodes);

    // Every file still alive, under the root or in the morgue, by identity.
    std::map<FileId, std::string> alive;
    Alive(root_, true, alive);
    Alive(morgue, false, alive);
    const std::string staging = morgue + "/.staging";
    RemoveTree(staging);
    if (mkdir(staging.c_str(), 0700) != 0) {
      error = "cannot make " + staging + " (" + std::strerror(errno) + ")";
      return false;
    }
    std::map<FileId, std::string> staged;
    for (const Node& n : nodes) {
      if (n.kind != Kind::kFile || staged.count(n.id)) continue;
      const std::string at = staging + "/" + std::to_string(staged.size());
      const auto it = alive.find(n.id);
      if (it != alive.end()
              ? link(it->second.c_str(), at.c_str()) != 0
              : !Fd(open(at.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644)).ok()) {
        error = "cannot keep " + n.rel + " (" + std::strerror(errno) + ")";
        return false;
      }
      staged[n.id] = at;
    }

    if (DIR* d = opendir(root_.c_str())) {
      std::vector<std::string> names;
      while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != ".." && !keep_.count(name)) names.push_back(name);
      }
      closedir(d);
      for (const std::string& name : names) RemoveTree(root_ + "/" + name);
    }

    std::set<FileId> written;
    for (const Node& n : nodes) {
      const std::string path = root_ + "/" + n.rel;
      bool ok = true;
      if (n.kind == Kind::kDir) {
        ok = mkdir(path.c_str(), DirMode(n.id)) == 0;
      } else if (n.kind == Kind::kLink) {
        ok = symlink(n.linkTarget.c_str(), path.c_str()) == 0;
      } else if (n.kind == Kind::kFile) {
        ok = link(staged[n.id].c_str(), path.c_str()) == 0;
        if (ok && written.insert(n.id).second) ok = PutContent(path, DurableFile(n.id));
      }
      if (!ok) {
        error = "cannot put back " + n.rel + " (" + std::strerror(errno) + ")";
        return false;
      }
    }
    // The directories' own modes last: one without write permission would
    // have kept its entries out.
    for (const Node& n : nodes)
      if (n.kind == Kind::kDir) chmod((root_ + "/" + n.rel).c_str(), DirMode(n.id));
    RemoveTree(staging);
    return true;
  }

 private:
  struct State {
    std::map<FileId, Listing> dirs;
    std::map<FileId, mode_t> dirModes;
    std::map<FileId, FileState> files;
  };
  struct Node {
    std::string rel;
    Kind kind = Kind::kOther;
    FileId id;
    std::string linkTarget;
    FileId parent;
    std::string name;
  };
  // A name a file was renamed away from: its directory and the name.
  using Place = std::pair<FileId, std::string>;

  Listing ReadListing(int dirfd, bool isRoot) const {
    Listing listing;
    const int copy = dup(dirfd);
    if (copy < 0) return listing;
    DIR* d = fdopendir(copy);
    if (!d) {
      close(copy);
      return listing;
    }
    rewinddir(d);
    while (const dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name == "." || name == ".." || (isRoot && keep_.count(name))) continue;
      const std::optional<Meta> m = MetaOf(dirfd, name.c_str(), AT_SYMLINK_NOFOLLOW);
      if (!m) continue;
      Entry entry{m->id, m->kind, {}};
      if (m->kind == Kind::kLink) entry.linkTarget = ReadLinkAt(dirfd, name.c_str());
      listing[name] = entry;
    }
    closedir(d);
    return listing;
  }

  // The directory open at dirfd and everything below it, into state.
  void Walk(int dirfd, const Meta& self, bool isRoot, State& state) const {
    const Listing listing = ReadListing(dirfd, isRoot);
    state.dirs[self.id] = listing;
    state.dirModes[self.id] = self.mode;
    for (const auto& [name, entry] : listing) {
      if (entry.kind == Kind::kDir) {
        Fd sub(openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        const std::optional<Meta> m =
            sub.ok() ? MetaOf(sub.get(), "", AT_EMPTY_PATH) : std::nullopt;
        if (m) Walk(sub.get(), *m, false, state);
      } else if (entry.kind == Kind::kFile) {
        Fd file(openat(dirfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        const std::optional<Meta> m =
            file.ok() ? MetaOf(file.get(), "", AT_EMPTY_PATH) : std::nullopt;
        if (m) state.files[m->id] = {ReadFd(file.get()), m->mode, m->modified};
      }
    }
  }

  void Build(const FileId& dir, const std::string& rel, std::vector<Node>& nodes,
             std::set<FileId>& dirsSeen) const {
    const Listing* listing = nullptr;
    if (const auto it = synced_.dirs.find(dir); it != synced_.dirs.end()) {
      listing = &it->second;
    } else if (const auto was = before_.dirs.find(dir); was != before_.dirs.end()) {
      listing = &was->second;
    }
    if (!listing) return;  // made in the run and never synced: empty
    for (const auto& [name, entry] : *listing) {
      const std::string childRel = rel.empty() ? name : rel + "/" + name;
      // A directory is in one place: a second durable entry (a rename of a
      // directory synced on one side only) is left out.
      if (entry.kind == Kind::kDir && !dirsSeen.insert(entry.id).second) continue;
      if (entry.kind == Kind::kOther) continue;
      nodes.push_back({childRel, entry.kind, entry.id, entry.linkTarget, dir, name});
      if (entry.kind == Kind::kDir) Build(entry.id, childRel, nodes, dirsSeen);
    }
  }

  // A rename moves a file in one step on ext4, whichever of the two
  // directories is synced: a file durable under its new name is not also
  // under a name it was renamed away from. (Made durable only in the old
  // directory, it is lost: less than ext4 keeps, which the strict model
  // allows.) A file under more than one name keeps the names it was not
  // renamed away from, else the one it left last.
  void DropRenamedAway(std::vector<Node>& nodes) const {
    std::map<FileId, std::vector<std::size_t>> byFile;
    for (std::size_t i = 0; i < nodes.size(); ++i)
      if (nodes[i].kind != Kind::kDir) byFile[nodes[i].id].push_back(i);
    std::set<std::size_t> dropped;
    for (const auto& [id, at] : byFile) {
      const auto moves = movedFrom_.find(id);
      if (at.size() < 2 || moves == movedFrom_.end()) continue;
      // The rank of each name: past every move when it was never left,
      // else the number of the last move that left it.
      const std::size_t never = moves->second.size();
      std::vector<std::size_t> rank;
      for (const std::size_t i : at) {
        std::size_t r = never;
        for (std::size_t m = 0; m < moves->second.size(); ++m)
          if (moves->second[m] == Place{nodes[i].parent, nodes[i].name}) r = m;
        rank.push_back(r);
      }
      const std::size_t best = *std::max_element(rank.begin(), rank.end());
      for (std::size_t k = 0; k < at.size(); ++k)
        if (rank[k] != best) dropped.insert(at[k]);
    }
    std::vector<Node> kept;
    for (std::size_t i = 0; i < nodes.size(); ++i)
      if (!dropped.count(i)) kept.push_back(nodes[i]);
    nodes = std::move(kept);
  }

  FileState DurableFile(const FileId& id) const {
    if (const auto it = synced_.files.find(id); it != synced_.files.end()) return it->second;
    if (const auto it = before_.files.find(id); it != before_.files.end()) return it->second;
    FileState empty;
    clock_gettime(CLOCK_REALTIME, &empty.modified);
    return empty;
  }

  mode_t DirMode(const FileId& id) const {
    if (const auto it = synced_.dirModes.find(id); it != synced_.dirModes.end()) return it->second;
    if (const auto it = before_.dirModes.find(id); it != before_.dirModes.end()) return it->second;
    return 0755;
  }

  // Rewrites the file in place (the same inode) when its bytes differ.
  static bool PutContent(const std::string& path, const FileState& state) {
    Fd fd(open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
    if (!fd.ok()) return false;
    if (ReadFd(fd.get()) != state.content) {
      if (ftruncate(fd.get(), 0) != 0 || !WriteAllTo(fd.get(), state.content)) return false;
    }
    fchmod(fd.get(), state.mode);
    const timespec times[2] = {{0, UTIME_OMIT}, state.modified};
    futimens(fd.get(), times);
    return true;
  }

  // The files below dir by identity (the first path found for each).
  void Alive(const std::string& dir, bool isRoot, std::map<FileId, std::string>& alive) const {
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    std::vector<std::string> names;
    while (const dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != ".." && !(isRoot && keep_.count(name))) names.push_back(name);
    }
    closedir(d);
    for (const std::string& name : names) {
      const std::string path = dir + "/" + name;
      const std::optional<Meta> m = MetaOf(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW);
      if (!m) continue;
      if (m->kind == Kind::kDir) {
        Alive(path, false, alive);
      } else {
        alive.emplace(m->id, path);
      }
    }
  }

  std::string root_;
  std::set<std::string> keep_;
  FileId rootId_;
  State before_, synced_;
  std::map<FileId, std::vector<Place>> movedFrom_;
};

// Lexically: no "." or ".." parts, no doubled or trailing slashes.
std::string Normalize(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t slash = path.find('/', at);
    if (slash == std::string::npos) slash = path.size();
    const std::string part = path.substr(at, slash - at);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    at = slash + 1;
  }
  std::string out;
  for (const std::string& p : parts) out += "/" + p;
  return out.empty() ? "/" : out;
}

std::string ReadLinkPath(const std::string& path) {
  std::string target = ReadLinkAt(AT_FDCWD, path.c_str());
  constexpr std::string_view kDeleted = " (deleted)";
  if (target.size() > kDeleted.size() &&
      target.compare(target.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0)
    target.resize(target.size() - kDeleted.size());
  return target;
}

std::string ProcPath(pid_t pid, const std::string& rest) {
  return "/proc/" + std::to_string(pid) + "/" + rest;
}

// A call as the tracer sees it at its entry.
struct Call {
  const char* name = "";
  std::vector<std::string> paths;  // absolute, normalized
  enum class Sync { kNone, kFd, kAll } sync = Sync::kNone;
  int fd = -1;                            // kFd: the descriptor synced
  std::vector<std::string> removedNames;  // names the call may remove a file from
  std::string renamedFrom;                // a rename's source
};

class Tracer {
 public:
  Tracer(const PowerCutRequest& request, dev_t rootDev, DurableModel& model,
         PowerCutOutcome& outcome)
      : request_(request), rootDev_(rootDev), model_(model), outcome_(outcome) {
    for (const std::string& k : request.keep) keepPaths_.push_back(request.root + "/" + k);
  }

  void Run() {
    std::vector<std::string> argv = request_.argv, env = request_.env;
    std::vector<char*> args, envp;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const pid_t child = fork();
    if (child < 0) {
      outcome_.error = std::string("fork: ") + std::strerror(errno);
      return;
    }
    if (child == 0) {
      if (chdir(request_.workDir.c_str()) != 0) _exit(126);
      const int in = open("/dev/null", O_RDONLY);
      if (in >= 0) dup2(in, 0);
      if (!request_.outputPath.empty()) {
        const int out = open(request_.outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0) _exit(126);
        dup2(out, 1);
        dup2(out, 2);
      }
      for (int fd = 3; fd < 1024; ++fd) close(fd);
      if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(125);
      raise(SIGSTOP);
      execve(args[0], args.data(), envp.data());
      _exit(127);
    }
    main_ = child;
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) {
      outcome_.error = "the child did not stop for the tracer";
      return;
    }
    const long options = PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEFORK | PTRACE_O_TRACEVFORK |
                         PTRACE_O_TRACECLONE | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL;
    if (ptrace(PTRACE_SETOPTIONS, child, nullptr, reinterpret_cast<void*>(options)) != 0) {
      outcome_.error = std::string("PTRACE_SETOPTIONS: ") + std::strerror(errno);
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
      return;
    }
    live_.insert(child);
    ptrace(PTRACE_SYSCALL, child, nullptr, nullptr);
    Loop();
  }

 private:
  void Loop() {
    while (!live_.empty()) {
      int status = 0;
      const pid_t pid = waitpid(-1, &status, __WALL);
      if (pid < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (WIFEXITED(status) || WIFSIGNALED(status)) {
        live_.erase(pid);
        fresh_.erase(pid);
        if (pid == main_)
          outcome_.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        continue;
      }
      if (!WIFSTOPPED(status)) continue;
      if (!live_.count(pid)) {
        live_.insert(pid);
        fresh_.insert(pid);
      }
      if (cutDone_) {
        kill(pid, SIGKILL);
        ptrace(PTRACE_CONT, pid, nullptr, nullptr);
        continue;
      }
      const int sig = WSTOPSIG(status);
      const int event = status >> 16;
      long deliver = 0;
      if (sig == (SIGTRAP | 0x80)) {
        __ptrace_syscall_info info{};
        if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, reinterpret_cast<void*>(sizeof info), &info) > 0 &&
            info.op == PTRACE_SYSCALL_INFO_ENTRY) {
          OnEntry(pid, info);
          if (cutDone_) continue;  // killed where it stands
        }
      } else if (event == PTRACE_EVENT_FORK || event == PTRACE_EVENT_VFORK ||
                 event == PTRACE_EVENT_CLONE) {
        unsigned long child = 0;
        ptrace(PTRACE_GETEVENTMSG, pid, nullptr, &child);
        const auto added = static_cast<pid_t>(child);
        if (!live_.count(added)) {
          live_.insert(added);
          fresh_.insert(added);
        }
      } else if (event != 0) {
        // PTRACE_EVENT_EXEC and the like: nothing to pass on.
      } else if (sig == SIGSTOP && fresh_.count(pid)) {
        fresh_.erase(pid);  // the first stop of a process that was just made
      } else {
        deliver = sig;
      }
      ptrace(PTRACE_SYSCALL, pid, nullptr, reinterpret_cast<void*>(deliver));
    }
  }

  void KillAll() {
    for (const pid_t pid : live_) kill(pid, SIGKILL);
  }

  std::string ReadString(pid_t pid, std::uint64_t address) const {
    Fd mem(open(ProcPath(pid, "mem").c_str(), O_RDONLY | O_CLOEXEC));
    std::string text;
    if (!mem.ok() || address == 0) return text;
    char chunk[256];
    while (text.size() < PATH_MAX) {
      const ssize_t n =
          pread(mem.get(), chunk, sizeof chunk, static_cast<off_t>(address + text.size()));
      if (n <= 0) break;
      const char* end =
          static_cast<const char*>(std::memchr(chunk, '\0', static_cast<std::size_t>(n)));
      if (end) return text.append(chunk, static_cast<std::size_t>(end - chunk));
      text.append(chunk, static_cast<std::size_t>(n));
    }
    return text;
  }

  std::string FdPath(pid_t pid, int fd) const {
    return ReadLinkPath(ProcPath(pid, "fd/" + std::to_string(fd)));
  }

  std::string Resolve(pid_t pid, int dirfd, const std::string& path) const {
    if (!path.empty() && path[0] == '/') return Normalize(path);
    const std::string base =
        dirfd == AT_FDCWD ? ReadLinkPath(ProcPath(pid, "cwd")) : FdPath(pid, dirfd);
    return Normalize(path.empty() ? base : base + "/" + path);
  }

  std::string PathArg(pid_t pid, std::uint64_t dirfd, std::uint64_t address) const {
    return Resolve(pid, static_cast<int>(dirfd), ReadString(pid, address));
  }

  bool UnderRoot(const std::string& path) const {
    const std::string& root = request_.root;
    if (path != root && path.compare(0, root.size() + 1, root + "/") != 0) return false;
    for (const std::string& k : keepPaths_)
      if (path == k || path.compare(0, k.size() + 1, k + "/") == 0) return false;
    return true;
  }

  std::string Shown(const std::string& path) const {
    if (path == request_.root) return ".";
    return UnderRoot(path) ? path.substr(request_.root.size() + 1) : path;
  }

  Call Classify(pid_t pid, const __ptrace_syscall_info& info) const {
    const auto& a = info.entry.args;
    Call c;
    auto path = [&](std::uint64_t dirfd, std::uint64_t address) {
      c.paths.push_back(PathArg(pid, dirfd, address));
    };
    auto fdPath = [&](std::uint64_t fd) { c.paths.push_back(FdPath(pid, static_cast<int>(fd))); };
    auto open = [&](const char* name, std::uint64_t dirfd, std::uint64_t address,
                    std::uint64_t flags) {
      if ((flags & O_ACCMODE) == O_RDONLY && !(flags & (O_CREAT | O_TRUNC))) return;
      c.name = name;
      path(dirfd, address);
    };
    const auto cwd = static_cast<std::uint64_t>(static_cast<std::int64_t>(AT_FDCWD));
    switch (info.entry.nr) {
#ifdef SYS_open
      case SYS_open:
        open("open", cwd, a[0], a[1]);
        break;
#endif
#ifdef SYS_creat
      case SYS_creat:
        open("creat", cwd, a[0], O_CREAT | O_WRONLY | O_TRUNC);
        break;
#endif
      case SYS_openat:
        open("openat", a[0], a[1], a[2]);
        break;
#ifdef SYS_openat2
      case SYS_openat2: {
        std::uint64_t flags = 0;
        Fd mem(::open(ProcPath(pid, "mem").c_str(), O_RDONLY | O_CLOEXEC));
        if (mem.ok()) pread(mem.get(), &flags, sizeof flags, static_cast<off_t>(a[2]));
        open("openat2", a[0], a[1], flags);
        break;
      }
#endif
      case SYS_write:
        c.name = "write";
        fdPath(a[0]);
        break;
      case SYS_pwrite64:
        c.name = "pwrite64";
        fdPath(a[0]);
        break;
      case SYS_writev:
        c.name = "writev";
        fdPath(a[0]);
        break;
      case SYS_pwritev:
        c.name = "pwritev";
        fdPath(a[0]);
        break;
#ifdef SYS_pwritev2
      case SYS_pwritev2:
        c.name = "pwritev2";
        fdPath(a[0]);
        break;
#endif
      case SYS_ftruncate:
        c.name = "ftruncate";
        fdPath(a[0]);
        break;
      case SYS_fallocate:
        c.name = "fallocate";
        fdPath(a[0]);
        break;
      case SYS_fchmod:
        c.name = "fchmod";
        fdPath(a[0]);
        break;
      case SYS_fchown:
        c.name = "fchown";
        fdPath(a[0]);
        break;
      case SYS_copy_file_range:
        c.name = "copy_file_range";
        fdPath(a[2]);
        break;
      case SYS_splice:
        c.name = "splice";
        fdPath(a[2]);
        break;
      case SYS_sendfile:
        c.name = "sendfile";
        fdPath(a[0]);
        break;
      case SYS_truncate:
        c.name = "truncate";
        path(cwd, a[0]);
        break;
#ifdef SYS_rename
      case SYS_rename:
        c.name = "rename";
        path(cwd, a[0]);
        path(cwd, a[1]);
        c.removedNames.push_back(c.paths[1]);
        c.renamedFrom = c.paths[0];
        break;
#endif
      case SYS_renameat:
      case SYS_renameat2:
        c.name = info.entry.nr == SYS_renameat ? "renameat" : "renameat2";
        path(a[0], a[1]);
        path(a[2], a[3]);
        if (info.entry.nr == SYS_renameat || !(a[4] & (RENAME_NOREPLACE | RENAME_EXCHANGE)))
          c.removedNames.push_back(c.paths[1]);
        if (info.entry.nr == SYS_renameat || !(a[4] & RENAME_EXCHANGE)) c.renamedFrom = c.paths[0];
        break;
#ifdef SYS_link
      case SYS_link:
        c.name = "link";
        path(cwd, a[0]);
        path(cwd, a[1]);
        break;
#endif
      case SYS_linkat:
        c.name = "linkat";
        path(a[0], a[1]);
        path(a[2], a[3]);
        break;
#ifdef SYS_symlink
      case SYS_symlink:
        c.name = "symlink";
        path(cwd, a[1]);
        break;
#endif
      case SYS_symlinkat:
        c.name = "symlinkat";
        path(a[1], a[2]);
        break;
#ifdef SYS_unlink
      case SYS_unlink:
        c.name = "unlink";
        path(cwd, a[0]);
        c.removedNames.push_back(c.paths[0]);
        break;
#endif
      case SYS_unlinkat:
        c.name = "unlinkat";
        path(a[0], a[1]);
        if (!(a[2] & AT_REMOVEDIR)) c.removedNames.push_back(c.paths[0]);
        break;
#ifdef SYS_mkdir
      case SYS_mkdir:
        c.name = "mkdir";
        path(cwd, a[0]);
        break;
#endif
      case SYS_mkdirat:
        c.name = "mkdirat";
        path(a[0], a[1]);
        break;
#ifdef SYS_rmdir
      case SYS_rmdir:
        c.name = "rmdir";
        path(cwd, a[0]);
        break;
#endif
#ifdef SYS_mknod
      case SYS_mknod:
        c.name = "mknod";
        path(cwd, a[0]);
        break;
#endif
      case SYS_mknodat:
        c.name = "mknodat";
        path(a[0], a[1]);
        break;
#ifdef SYS_chmod
      case SYS_chmod:
        c.name = "chmod";
        path(cwd, a[0]);
        break;
#endif
      case SYS_fchmodat:
        c.name = "fchmodat";
        path(a[0], a[1]);
        break;
#ifdef SYS_chown
      case SYS_chown:
        c.name = "chown";
        path(cwd, a[0]);
        break;
#endif
      case SYS_fchownat:
        c.name = "fchownat";
        path(a[0], a[1]);
        break;
      case SYS_fsync:
      case SYS_fdatasync:
        c.name = info.entry.nr == SYS_fsync ? "fsync" : "fdatasync";
        c.sync = Call::Sync::kFd;
        c.fd = static_cast<int>(a[0]);
        fdPath(a[0]);
        break;
      case SYS_sync:
        c.name = "sync";
        c.sync = Call::Sync::kAll;
        c.paths.push_back(request_.root);
        break;
      case SYS_syncfs: {
        c.name = "syncfs";
        c.sync = Call::Sync::kAll;
        struct stat fdStat {};
        const bool sameFs =
            stat(ProcPath(pid, "fd/" + std::to_string(a[0])).c_str(), &fdStat) == 0 &&
            fdStat.st_dev == rootDev_;
        if (sameFs) c.paths.push_back(request_.root);
        break;
      }
      default:
        break;
    }
    return c;
  }

  void OnEntry(pid_t pid, const __ptrace_syscall_info& info) {
    const Call c = Classify(pid, info);
    if (!*c.name) return;
    bool counted = false;
    for (const std::string& p : c.paths) counted = counted || UnderRoot(p);
    if (!counted) return;
    TracedCall call;
    call.number = static_cast<long>(outcome_.calls.size()) + 1;
    call.pid = pid;
    call.sync = c.sync != Call::Sync::kNone;
    call.what = c.name;
    for (const std::string& p : c.paths) call.what += " " + Shown(p);
    std::string comm = ReadFdText(ProcPath(pid, "comm"));
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    call.what += " (" + comm + ")";
    if (request_.cutAt > 0 && call.number == request_.cutAt) {
      outcome_.cut = true;
      outcome_.cutCall = call;
      cutDone_ = true;
      KillAll();
      return;
    }
    for (const std::string& name : c.removedNames) Preserve(name);
    if (!c.renamedFrom.empty() && UnderRoot(c.renamedFrom)) {
      const std::size_t slash = c.renamedFrom.rfind('/');
      model_.Renaming(c.renamedFrom.substr(0, slash), c.renamedFrom.substr(slash + 1));
    }
    if (c.sync == Call::Sync::kFd) model_.Synced(ProcPath(pid, "fd/" + std::to_string(c.fd)));
    if (c.sync == Call::Sync::kAll) model_.AllSynced();
    outcome_.calls.push_back(call);
  }

  static std::string ReadFdText(const std::string& path) {
    Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    return fd.ok() ? ReadFd(fd.get()) : std::string();
  }

  // A file whose name the call may remove stays alive in the morgue.
  void Preserve(const std::string& path) {
    struct stat st {};
    if (!UnderRoot(path) || lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return;
    const std::string kept = request_.morgue + "/" + std::to_string(++kept_);
    link(path.c_str(), kept.c_str());
  }

  const PowerCutRequest& request_;
  dev_t rootDev_;
  DurableModel& model_;
  PowerCutOutcome& outcome_;
  std::vector<std::string> keepPaths_;
  std::set<pid_t> live_, fresh_;
  pid_t main_ = 0;
  bool cutDone_ = false;
  long kept_ = 0;
};

}  // namespace

PowerCutOutcome RunToPowerCut(const PowerCutRequest& original) {
  PowerCutOutcome outcome;
  PowerCutRequest request = original;
  char real[PATH_MAX];
  if (!realpath(request.root.c_str(), real)) {
    outcome.error = "no root " + request.root;
    return outcome;
  }
  request.root = real;
  struct stat rootStat {
  }, morgueStat{};
  if (stat(request.root.c_str(), &rootStat) != 0 ||
      stat(request.morgue.c_str(), &morgueStat) != 0 || rootStat.st_dev != morgueStat.st_dev) {
    outcome.error =
        "the morgue " + request.morgue + " must be a directory on the root's file system";
    return outcome;
  }
  char realMorgue[PATH_MAX];
  const std::string morgue = realpath(request.morgue.c_str(), realMorgue) ? realMorgue : "";
  if (morgue.empty() || morgue == request.root ||
      morgue.compare(0, request.root.size() + 1, request.root + "/") == 0) {
    outcome.error = "the morgue " + request.morgue + " must be outside the root";
    return outcome;
  }
  request.morgue = morgue;
  // The morgue holds only what this run removes.
  EmptyDirectory(request.morgue);
  DurableModel model(request.root, request.keep);
  if (!model.Begin(outcome.error)) return outcome;
  Tracer tracer(request, rootStat.st_dev, model, outcome);
  tracer.Run();
  if (outcome.error.empty() && request.cutAt > 0) model.Restore(request.morgue, outcome.error);
  EmptyDirectory(request.morgue);
  return outcome;
}

bool TracingWorks(std::string& why) {
  const pid_t child = fork();
  if (child < 0) {
    why = std::string("fork: ") + std::strerror(errno);
    return false;
  }
  if (child == 0) {
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(125);
    raise(SIGSTOP);
    syscall(SYS_getppid);
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFSTOPPED(status)) {
    why = "PTRACE_TRACEME is not allowed here";
    return false;
  }
  bool works = ptrace(PTRACE_SETOPTIONS, child, nullptr,
                      reinterpret_cast<void*>(static_cast<long>(PTRACE_O_TRACESYSGOOD))) == 0 &&
               ptrace(PTRACE_SYSCALL, child, nullptr, nullptr) == 0 &&
               waitpid(child, &status, 0) == child && WIFSTOPPED(status);
  __ptrace_syscall_info info{};
  works = works &&
          ptrace(PTRACE_GET_SYSCALL_INFO, child, reinterpret_cast<void*>(sizeof info), &info) > 0;
  if (!works)
    why =
        "ptrace cannot stop a child at its system calls here (PTRACE_GET_SYSCALL_INFO needs Linux "
        "5.3)";
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  return works;
}

}  // namespace vardmol::e2e
