#include "services/files.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

namespace vardmol {

namespace {

// Bits 0 to 2 of the open-mode word give the access; the sharing bits have no
// POSIX counterpart, so nothing is locked.
int AccessFlags(std::uint32_t mode) {
  switch (mode & 7u) {
    case 0:
      return O_RDONLY;
    case 1:
      return O_WRONLY;
    default:
      return O_RDWR;
  }
}

// Opens without blocking on a FIFO or device. A directory is not a file:
// -1 (the kernel refuses to open one for writing, so only read-only opens
// need to look). A read-only handle gets its ordinary blocking reads back; a
// handle for writing keeps the flag, which regular files ignore and which
// turns a write that would wait on a FIFO or device into a failed one.
std::int32_t OpenFile(const std::string& path, int flags) {
  int fd = open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
  if (fd < 0) return -1;
  if ((flags & O_ACCMODE) != O_RDONLY) return fd;
  struct stat st {};
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    close(fd);
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    int status = fcntl(fd, F_GETFL);
    if (status >= 0) fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
  }
  return fd;
}

std::int32_t FitResult(off_t value) {
  if (value < 0 || value > std::numeric_limits<std::int32_t>::max()) return -1;
  return static_cast<std::int32_t>(value);
}

// The kernel or the file system cannot do an exclusive rename.
bool NoReplaceUnsupported(int error) {
  return error == EINVAL || error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP;
}

// The file system cannot make hard links (or not of this file).
bool LinkUnsupported(int error) {
  return error == EPERM || error == ENOTSUP || error == EOPNOTSUPP || error == EMLINK ||
         error == ENOSYS;
}

}  // namespace

std::int32_t FileOpenRead(SystemName name, std::uint32_t mode) {
  return OpenFile(std::string(name.bytes), AccessFlags(mode));
}

std::int32_t FileCreate(SystemName name, std::uint32_t mode) {
  return OpenFile(std::string(name.bytes), AccessFlags(mode) | O_CREAT | O_TRUNC);
}

std::int32_t FileOpenAppend(SystemName name, std::uint32_t mode) {
  // One open that creates a missing file and never cuts an existing one, so
  // that a log is never emptied and another writer's line never overwritten.
  // O_APPEND puts every write at the end of the file, so no seek is needed.
  return OpenFile(std::string(name.bytes), AccessFlags(mode) | O_CREAT | O_APPEND);
}

std::int32_t FileOpenRead(const Text& name, std::uint32_t mode) {
  return FileOpenRead(SystemName{name.CStr()}, mode);
}

std::int32_t FileCreate(const Text& name, std::uint32_t mode) {
  return FileCreate(SystemName{name.CStr()}, mode);
}

std::int32_t FileOpenAppend(const Text& name, std::uint32_t mode) {
  return FileOpenAppend(SystemName{name.CStr()}, mode);
}

std::int32_t FileClose(std::int32_t handle) {
  if (handle < 0) return -1;
  // After close() the descriptor is released even when it reports EINTR.
  if (close(handle) != 0 && errno != EINTR) return -1;
  return 0;
}

std::int32_t FileSeek(std::int32_t handle, std::int32_t offset, std::uint32_t method) {
  int whence;
  switch (method) {
    case 0:
      whence = SEEK_SET;
      break;
    case 1:
      whence = SEEK_CUR;
      break;
    case 2:
      whence = SEEK_END;
      break;
    default:
      return -1;
  }
  if (handle < 0) return -1;
  return FitResult(lseek(handle, offset, whence));
}

std::int32_t FileSize(std::int32_t handle) {
  struct stat st {};
  if (handle < 0 || fstat(handle, &st) != 0) return -1;
  return FitResult(st.st_size);
}

std::int32_t FileWrite(std::int32_t handle, const void* buffer, std::uint32_t count) {
  if (handle < 0) return -1;
  std::size_t n = std::min<std::size_t>(count, std::numeric_limits<std::int32_t>::max());
  ssize_t written;
  do {
    written = write(handle, buffer, n);
  } while (written < 0 && errno == EINTR);
  return written < 0 ? -1 : static_cast<std::int32_t>(written);
}

std::int32_t FileRead(std::int32_t handle, void* buffer, std::uint32_t count) {
  if (handle < 0) return -1;
  std::size_t n = std::min<std::size_t>(count, std::numeric_limits<std::int32_t>::max());
  ssize_t got;
  do {
    got = read(handle, buffer, n);
  } while (got < 0 && errno == EINTR);
  return got < 0 ? -1 : static_cast<std::int32_t>(got);
}

std::int32_t FileRename(const Text& oldName, const Text& newName) {
  const std::string from = oldName.CStr();
  const std::string to = newName.CStr();
  return FileRenameAt(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str());
}

std::int32_t FileRenameAt(int oldDir, const char* from, int newDir, const char* to) {
  // An exclusive rename: the kernel refuses when the target exists.
  if (syscall(SYS_renameat2, oldDir, from, newDir, to, RENAME_NOREPLACE) == 0) return 0;
  if (!NoReplaceUnsupported(errno)) return -1;
  // link() fails when the target exists, so no file is ever replaced.
  if (linkat(oldDir, from, newDir, to, 0) == 0) {
    if (unlinkat(oldDir, from, 0) == 0) return 0;
    unlinkat(newDir, to, 0);  // keep the file under its old name only
    return -1;
  }
  if (!LinkUnsupported(errno)) return -1;
  // Last resort on file systems without either: test right before rename.
  struct stat st {};
  if (fstatat(newDir, to, &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT) return -1;
  return renameat(oldDir, from, newDir, to) == 0 ? 0 : -1;
}

}  // namespace vardmol
