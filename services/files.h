// File handle services: thin wrappers over POSIX descriptors; -1 on every
// failure. Every descriptor is opened O_CLOEXEC.
#pragma once

#include <cstdint>
#include <string_view>

#include "services/counted_string.h"

namespace vardmol {

inline constexpr std::uint32_t kModeReadDenyNone = 64;       // 0x40
inline constexpr std::uint32_t kModeReadWriteDenyNone = 66;  // 0x42

// The Text forms take a CP437 name and hand the system its UTF-8 copy
// (CountedString::CStr). The SystemName forms take a name that came from
// the system (a command-line word, the instance directory, the executable's
// path) and hand it back unchanged.
struct SystemName {
  std::string_view bytes;
};

std::int32_t FileOpenRead(const Text& name, std::uint32_t mode);
std::int32_t FileOpenRead(SystemName name, std::uint32_t mode);
std::int32_t FileCreate(SystemName name, std::uint32_t mode);
std::int32_t FileOpenAppend(SystemName name, std::uint32_t mode);
std::int32_t FileCreate(const Text& name, std::uint32_t mode);
// Never truncates: one open with O_CREAT | O_APPEND; every write lands at
// the end of the file.
std::int32_t FileOpenAppend(const Text& name, std::uint32_t mode);
std::int32_t FileClose(std::int32_t handle);
std::int32_t FileSeek(std::int32_t handle, std::int32_t offset, std::uint32_t method);
std::int32_t FileSize(std::int32_t handle);
std::int32_t FileWrite(std::int32_t handle, const void* buffer, std::uint32_t count);
std::int32_t FileRead(std::int32_t handle, void* buffer, std::uint32_t count);
// Never replaces an existing file: renameat2(RENAME_NOREPLACE), else
// link + unlink, else a test for the target right before rename().
std::int32_t FileRename(const Text& oldName, const Text& newName);
// The same with names in the system's form, each relative to a directory's
// descriptor (AT_FDCWD: the working directory).
std::int32_t FileRenameAt(int oldDir, const char* oldName, int newDir, const char* newName);

// Owns one handle of FileOpenRead / FileOpenAppend / FileCreate and closes it
// when it goes out of scope. A writer that must know its bytes reached the
// file calls Close() and looks at the result.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(std::int32_t handle) : handle_(handle) {}
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  FileHandle(FileHandle&& other) noexcept : handle_(other.release()) {}
  FileHandle& operator=(FileHandle&& other) noexcept {
    if (this != &other) {
      Close();
      handle_ = other.release();
    }
    return *this;
  }
  ~FileHandle() { Close(); }

  std::int32_t get() const { return handle_; }
  // Hands the handle over; this object no longer closes it.
  std::int32_t release() {
    std::int32_t handle = handle_;
    handle_ = -1;
    return handle;
  }
  explicit operator bool() const { return handle_ >= 0; }
  // Closes now: FileClose's result, -1 when nothing was open.
  std::int32_t Close() { return FileClose(release()); }

 private:
  std::int32_t handle_ = -1;
};

}  // namespace vardmol
