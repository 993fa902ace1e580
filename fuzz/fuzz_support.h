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

#if defined(__SANITIZE_ADDRESS__)
#define VARDMOL_FUZZ_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VARDMOL_FUZZ_ASAN 1
#endif
#endif
#ifdef VARDMOL_FUZZ_ASAN
#include <sanitizer/asan_interface.h>
#endif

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

inline std::string MakeScratchDir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/vardmol-fuzz-XXXXXX";
  if (!::mkdtemp(tmpl.data())) std::abort();
  return tmpl;
}

inline void RemoveScratchDir();

// A directory of this process, made on first use and removed at exit. The
// removal is registered once the path is made, so that it runs before the
// path itself is destroyed.
inline const std::string& ScratchDir() {
  static const std::string dir = MakeScratchDir();
  static const bool removeAtExit = (std::atexit(RemoveScratchDir), true);
  (void)removeAtExit;
  return dir;
}

inline void RemoveScratchDir() {
  ::nftw(ScratchDir().c_str(), RemoveEntry, 8, FTW_DEPTH | FTW_PHYS);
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

// MemAlloc hands out whole pages, so the address sanitizer sees no end to a
// block before its page ends. A BlockTail marks the rest of the block's page
// as unusable while it lives, so that a write past the block is reported; it
// must go before the block is given back. Memory that the sanitizer already
// watches (a heap block's redzone) is left alone.
class BlockTail {
 public:
  BlockTail(const void* block, std::size_t size) {
#ifdef VARDMOL_FUZZ_ASAN
    auto start = reinterpret_cast<std::uintptr_t>(block) + size;
    auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    std::uintptr_t end = (start + page - 1) / page * page;
    void* tail = reinterpret_cast<void*>(start);
    if (end > start && __asan_region_is_poisoned(tail, end - start) == nullptr) {
      ASAN_POISON_MEMORY_REGION(tail, end - start);
      tail_ = tail;
      length_ = end - start;
    }
#else
    (void)block;
    (void)size;
#endif
  }
  BlockTail(BlockTail&& other) noexcept : tail_(other.tail_), length_(other.length_) {
    other.tail_ = nullptr;
  }
  BlockTail(const BlockTail&) = delete;
  BlockTail& operator=(const BlockTail&) = delete;
  BlockTail& operator=(BlockTail&&) = delete;
  ~BlockTail() {
#ifdef VARDMOL_FUZZ_ASAN
    if (tail_ != nullptr) ASAN_UNPOISON_MEMORY_REGION(tail_, length_);
#endif
  }

 private:
  void* tail_ = nullptr;
  std::size_t length_ = 0;
};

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
