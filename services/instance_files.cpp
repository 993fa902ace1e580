/*
 * Opens, reads, writes and lists the instance directory's entries relative to its descriptor.
 * Dir() opens the directory at first use; LockFile() and Journal() go through it and keep what
 * they open, so later calls return the same descriptor. On failure they leave an errno value in
 * error_, which a later success does not clear. The free functions take the directory's descriptor
 * from the caller and keep no state.
 */
#include "services/instance_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "services/write_all.h"

namespace vardmol {

void Descriptor::Reset(int fd) {
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
}

int SyncDirectoryFd(int dirFd) {
  return fsync(dirFd) == 0 ? 0 : errno;
}

std::vector<std::string> ListNames(int dirFd) {
  std::vector<std::string> names;
  if (dirFd < 0) return names;
  // A new open of "." has its own read position; a dup of dirFd would share one, and a second
  // listing would start where the first ended.
  const int listed = openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listed < 0) return names;
  DIR* dir = fdopendir(listed);
  if (dir == nullptr) {
    close(listed);
    return names;
  }
  while (const dirent* entry = readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  closedir(dir);
  return names;
}

int WriteInstanceFile(int dirFd, std::string_view name, std::string_view bytes, mode_t mode,
                      bool durable) {
  const std::string target(name), temporary = target + std::string(kTemporarySuffix);
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
  Descriptor fd(openat(dirFd, temporary.c_str(), kFlags, mode));
  if (!fd && errno == EEXIST) {
    // Left by a writer that died: the name only is removed, never what a
    // link there would lead to.
    unlinkat(dirFd, temporary.c_str(), 0);
    fd.Reset(openat(dirFd, temporary.c_str(), kFlags, mode));
  }
  if (!fd) return errno;
  int err = 0;
  // The bytes are synced before the rename, or a crash could leave the final name on data that
  // never reached the disk.
  if (!WriteAll(fd.get(), bytes) || (durable && fsync(fd.get()) != 0))
    err = errno != 0 ? errno : EIO;
  fd.Reset();
  if (err == 0 && renameat(dirFd, temporary.c_str(), dirFd, target.c_str()) != 0) err = errno;
  if (err != 0) {
    unlinkat(dirFd, temporary.c_str(), 0);
    return err;
  }
  // The rename is done by now: an error from here means the new content is in place but perhaps
  // not yet durable.
  return durable ? SyncDirectoryFd(dirFd) : 0;
}

int ReadInstanceFile(int dirFd, std::string_view name, std::string& bytes, std::size_t cap) {
  bytes.clear();
  const std::string file(name);
  // O_NONBLOCK keeps a FIFO without a writer from blocking the open, so that fstat gets to refuse
  // it.
  Descriptor fd(
      openat(dirFd, file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return errno == ELOOP ? EINVAL : errno;
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return EINVAL;
  if (static_cast<unsigned long long>(st.st_size) > cap) return EFBIG;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return 0;
    // With a cap of 65536, sixteen full reads pass and one more byte gives EFBIG; bytes then keeps
    // what was read so far.
    if (bytes.size() + static_cast<std::size_t>(n) > cap) return EFBIG;  // grew meanwhile
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
}

InstanceFiles::InstanceFiles(std::string dir, std::string errorName)
    : dir_(std::move(dir)), errorName_(std::move(errorName)) {
  if (dir_.empty()) dir_ = "./";
  if (dir_.back() != '/') dir_ += '/';
}

int InstanceFiles::Dir() {
  if (!dirFd_) {
    dirFd_.Reset(open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dirFd_) error_ = errno;
  }
  return dirFd_.get();
}

int InstanceFiles::LockFile() {
  if (lockFd_) return lockFd_.get();
  const int dir = Dir();
  if (dir < 0) return -1;
  const std::string name(kLockName);
  // O_RDWR because a shared lock needs a descriptor open for reading and an exclusive one needs
  // writing.
  lockFd_.Reset(
      openat(dir, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600));
  if (!lockFd_) {
    error_ = errno == ELOOP ? EINVAL : errno;
    return -1;
  }
  struct stat st {};
  if (fstat(lockFd_.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    error_ = EINVAL;
    lockFd_.Reset();
    return -1;
  }
  // Nobody else may take a lock in it: a read lock of another user would
  // hold every run up. A file made by an earlier version was 0644.
  if ((st.st_mode & 077) != 0 && st.st_uid == geteuid()) fchmod(lockFd_.get(), 0600);
  return lockFd_.get();
}

int InstanceFiles::Journal(bool make) {
  if (journalFd_) return journalFd_.get();
  const int dir = Dir();
  if (dir < 0) return -1;
  const std::string name(kJournalName);
  journalFd_.Reset(openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!journalFd_ && errno == ENOENT && make) {
    // mkdirat may lose to another run that made it first; the second openat decides, and its errno
    // is what gets reported.
    if (mkdirat(dir, name.c_str(), 0755) == 0) SyncDirectoryFd(dir);
    journalFd_.Reset(openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  if (!journalFd_) {
    error_ = errno == ELOOP ? ENOTDIR : errno;
    return -1;
  }
  return journalFd_.get();
}

}  // namespace vardmol
