// Shared pieces of the fuzz targets: a scratch directory for the files an
// input is written to, a fresh memory screen per input, a small byte reader
// that decodes the leading bytes of an input, and the check macro.
#pragma once

#include <fcntl.h>
#include <ftw.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "platform/memory_screen.h"

// Aborts (a crash for libFuzzer, a failed test for the replay) when a
// property does not hold.
#define FUZZ_CHECK(cond)                                                            \
  do {                                                                              \
    if (!(cond)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                 \
    }                                                                               \
  } while (0)

namespace vardmol::fuzz {

inline int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
  return ::remove(path);
}

// A directory of this process, made on first use and removed at exit.
inline const std::string& ScratchDir() {
  static const std::string dir = [] {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/vardmol-fuzz-XXXXXX";
    if (!::mkdtemp(tmpl.data())) std::abort();
    std::atexit([] { ::nftw(ScratchDir().c_str(), RemoveEntry, 8, FTW_DEPTH | FTW_PHYS); });
    return tmpl;
  }();
  return dir;
}

// Writes bytes as the whole content of the scratch file name; returns its path.
inline std::string WriteScratchFile(std::string_view name, const std::uint8_t* data,
                                    std::size_t size) {
  std::string path = ScratchDir() + "/" + std::string(name);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) std::abort();
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, data + done, size - done);
    if (n <= 0) std::abort();
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return path;
}

// A new, blank memory screen made the active console; the one of the input
// before is dropped, so nothing (tones, keys, cells) carries over.
inline MemoryScreen& FreshScreen() {
  static std::unique_ptr<MemoryScreen> screen;
  auto next = std::make_unique<MemoryScreen>();
  SetActiveConsole(next.get());
  screen = std::move(next);
  return *screen;
}

// Takes bytes from the front of an input; 0 once it is used up.
class ByteReader {
 public:
  ByteReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  std::uint16_t Word() {
    std::uint16_t lo = Byte();
    return static_cast<std::uint16_t>(lo | (Byte() << 8));
  }
  bool Empty() const { return pos_ >= size_; }
  // The bytes not yet taken.
  std::string_view Rest() const {
    if (pos_ >= size_) return {};
    return std::string_view(reinterpret_cast<const char*>(data_) + pos_, size_ - pos_);
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

}  // namespace vardmol::fuzz
