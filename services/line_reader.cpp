#include "services/line_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vardmol {

namespace {

constexpr std::size_t kWindowSize = 255;
// The buffer every ReadLine reads into; it means nothing between calls.
char ReadWindow[kWindowSize];

constexpr char kCR = 13;
constexpr char kLF = 10;

// One read, retried when a signal interrupts it; -1 with errno on failure.
ssize_t ReadSome(std::int32_t handle, char* buffer, std::size_t count) {
  ssize_t got;
  do {
    got = read(handle, buffer, count);
  } while (got < 0 && errno == EINTR);
  return got;
}

// Index of the first CR or LF among count bytes, or count.
std::size_t FindLineEnd(const char* buffer, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (buffer[i] == kCR || buffer[i] == kLF) return i;
  }
  return count;
}

// After a CR that ended the bytes read, takes an LF that follows it in the
// file, so that a CR LF pair split by the window's end is one line end.
void TakeLFAfterCR(std::int32_t handle) {
  char next;
  ssize_t got = ReadSome(handle, &next, 1);
  if (got == 1 && next != kLF) lseek(handle, -1, SEEK_CUR);
}

// Number of line-end bytes at buffer[at] (at < count), looking past the
// window for the LF of a split CR LF pair.
std::size_t ConsumeLineEnd(std::int32_t handle, const char* buffer, std::size_t at,
                           std::size_t count) {
  if (buffer[at] == kLF) return 1;
  if (at + 1 < count) return buffer[at + 1] == kLF ? 2 : 1;
  TakeLFAfterCR(handle);
  return 1;
}

// Skips the rest of an over-long line, up to and including its line end.
void SkipRestOfLine(std::int32_t handle) {
  for (;;) {
    ssize_t got = ReadSome(handle, ReadWindow, kWindowSize);
    if (got <= 0) return;
    std::size_t n = static_cast<std::size_t>(got);
    std::size_t p = FindLineEnd(ReadWindow, n);
    if (p == n) continue;
    std::size_t used = p + ConsumeLineEnd(handle, ReadWindow, p, n);
    if (used < n) lseek(handle, -static_cast<off_t>(n - used), SEEK_CUR);
    return;
  }
}

}  // namespace

std::int32_t ReadLine(std::int32_t handle, Text& line) {
  line.Clear();
  ssize_t got = ReadSome(handle, ReadWindow, kWindowSize);
  if (got == 0) return kEndOfFile;
  if (got < 0) return errno != 0 ? errno : -1;
  std::size_t n = static_cast<std::size_t>(got);
  std::size_t p = FindLineEnd(ReadWindow, n);
  line.Assign(std::string_view(ReadWindow, p));
  if (p == n) {
    // A full window without a line end is the start of an over-long line.
    if (n == kWindowSize) SkipRestOfLine(handle);
    return 0;
  }
  std::size_t used = p + ConsumeLineEnd(handle, ReadWindow, p, n);
  if (used < n) lseek(handle, -static_cast<off_t>(n - used), SEEK_CUR);
  return 0;
}

Text TakeWord(Text& text) {
  std::size_t n = text.size();
  std::size_t start = CountLeadingBlanks(text.chars, n);
  const char* rest = text.chars + start;
  std::size_t restCount = n - start;
  std::int32_t d = FindChar(rest, restCount, ' ');
  if (d < 0) d = FindChar(rest, restCount, '\t');
  if (d < 0) {
    Text word(std::string_view(rest, restCount));
    text.Clear();
    return word;
  }
  Text word(std::string_view(rest, static_cast<std::size_t>(d)));
  text.Erase(0, start + static_cast<std::size_t>(d) + 1);
  return word;
}

std::int32_t FindChar(const char* buffer, std::size_t count, char byte) {
  if (count == 0) return -1;
  const void* hit = std::memchr(buffer, static_cast<unsigned char>(byte), count);
  if (hit == nullptr) return -1;
  return static_cast<std::int32_t>(static_cast<const char*>(hit) - buffer);
}

std::size_t CountLeadingBlanks(const char* buffer, std::size_t count) {
  std::size_t i = 0;
  while (i < count && (buffer[i] == ' ' || buffer[i] == '\t')) ++i;
  return i;
}

int CompareNoCase(const char* first, const char* second, std::size_t count) {
  if (count == 0) return 0;
  // Positions compared: the second text with its terminating zero, at most count.
  std::size_t positions = std::min(std::strlen(second) + 1, count);
  for (std::size_t i = 0; i < positions; ++i) {
    auto a = static_cast<unsigned char>(first[i]);
    auto b = static_cast<unsigned char>(second[i]);
    if (a == b) continue;
    if (a >= 'a' && a <= 'z') a = static_cast<unsigned char>(a - 32);
    if (b >= 'a' && b <= 'z') b = static_cast<unsigned char>(b - 32);
    if (a != b) return static_cast<int>(a) - static_cast<int>(b);
  }
  return 0;
}

}  // namespace vardmol
