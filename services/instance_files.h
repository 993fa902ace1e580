// The instance directory's own files, named once: VARDMOL.CFG (control
// file), VARDMOL.INI (settings), the error file, VARDMOL.PND (pending
// record), VARDMOL.LCK (locks) and VARDMOL.JNL (join notes). One object
// per run owns the descriptors of the directory, the lock file and the
// journal; every file in it is opened relative to the directory, never
// through a link, and read with a cap.
//
// A small instance file is kept one way only: WriteInstanceFile writes a
// temporary name made with O_EXCL|O_NOFOLLOW, syncs it, renames it over the
// file and syncs the directory; a reader sees the old file or the new one.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vardmol {

// Owns one descriptor.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() { Reset(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) Reset(other.release());
    return *this;
  }
  void Reset(int fd = -1);
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  explicit operator bool() const { return fd_ >= 0; }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// More than any instance file holds; a larger one is damaged or foreign.
inline constexpr std::size_t kInstanceFileMax = 65536;

inline constexpr std::string_view kControlName = "VARDMOL.CFG";
inline constexpr std::string_view kSettingsName = "VARDMOL.INI";
inline constexpr std::string_view kPendingName = "VARDMOL.PND";
inline constexpr std::string_view kLockName = "VARDMOL.LCK";
inline constexpr std::string_view kJournalName = "VARDMOL.JNL";
// The temporary name WriteInstanceFile makes beside a file.
inline constexpr std::string_view kTemporarySuffix = ".new";

// Writes bytes as the file `name` in the directory dirFd, whole or not at
// all (synced with the directory unless durable is false). A temporary name
// left by a writer that died is removed first: callers of one file hold
// its lock. 0, or the errno value.
int WriteInstanceFile(int dirFd, std::string_view name, std::string_view bytes, mode_t mode = 0644,
                      bool durable = true);
// Reads the regular file `name` in dirFd, at most `cap` bytes, never
// through a link or from a FIFO or device. 0; ENOENT when there is none;
// EFBIG when it holds more than cap; EINVAL when it is not a
// regular file; or the errno value.
int ReadInstanceFile(int dirFd, std::string_view name, std::string& bytes,
                     std::size_t cap = kInstanceFileMax);
// fsync of a directory; 0 or the errno value.
int SyncDirectoryFd(int dirFd);
// The names of the entries in the directory dirFd (without "." and ".."),
// listed through a descriptor of its own, so that dirFd stays as it is;
// empty when it cannot be read.
std::vector<std::string> ListNames(int dirFd);

class InstanceFiles {
 public:
  // dir: the instance directory in the system's form, with or without its
  // final '/'; errorName: the error file's name in it.
  InstanceFiles(std::string dir, std::string errorName);
  InstanceFiles(const InstanceFiles&) = delete;
  InstanceFiles& operator=(const InstanceFiles&) = delete;

  // The directory's descriptor, opened at the first use; -1 (errno set)
  // when it cannot be opened.
  int Dir();
  // VARDMOL.LCK, opened (made 0600 when missing) at the first use and kept
  // open to the end of the run; -1 with Error() when it cannot be.
  int LockFile();
  // VARDMOL.JNL, made when `make` and missing; -1 with Error() when it is
  // missing (ENOENT), not a directory, or a link.
  int Journal(bool make);
  int Error() const { return error_; }
  // What the run may still wait for locks of systems, in milliseconds: one
  // budget for the whole run, not one per system.
  std::int64_t& SystemWaitLeftMs() { return systemWaitLeftMs_; }

  // The paths for messages and for readers that take a path.
  std::string Path(std::string_view name) const { return dir_ + std::string(name); }
  const std::string& DirPath() const { return dir_; }
  const std::string& ErrorName() const { return errorName_; }

 private:
  std::string dir_;  // with its final '/'
  std::string errorName_;
  Descriptor dirFd_, lockFd_, journalFd_;
  int error_ = 0;
  std::int64_t systemWaitLeftMs_ = 10000;
};

}  // namespace vardmol
