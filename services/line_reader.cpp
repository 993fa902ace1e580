#include "services/line_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "services/ascii.h"
namespace vardmol {

namespace {

constexpr std::size_t kMaxLine = 255;
constexpr char kCR = 13;
constexpr char kLF = 10;

// Index of the first CR or LF among count bytes, or count.
std::size_t FindLineEnd(const char* buffer, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (buffer[i] == kCR || buffer[i] == kLF) return i;
  }
  return count;
}

}  // namespace

std::int32_t LineReader::Fill() {
  if (at_ < end_) return 0;
  at_ = end_ = 0;
  ssize_t got;
  do {
    got = read(handle_, buffer_, kBufferSize);
  } while (got < 0 && errno == EINTR);
  if (got == 0) return kEndOfFile;
  if (got < 0) return errno != 0 ? errno : -1;
  end_ = static_cast<std::size_t>(got);
  return 0;
}

std::int32_t LineReader::ReadLine(Text& line) {
  line.Clear();
  cut_ = false;
  std::int32_t state = Fill();
  if (state != 0) return state;
  // Straight into the line's own characters: no copy in between.
  std::size_t count = 0;
  for (;;) {
    const char* start = buffer_ + at_;
    std::size_t n = end_ - at_;
    std::size_t p = FindLineEnd(start, n);
    std::size_t take = std::min(p, kMaxLine - count);
    cut_ = cut_ || take < p;
    std::memcpy(line.chars + count, start, take);
    count += take;
    at_ += p;
    if (p < n) {
      // A CR LF pair is one line end, also when the buffer's end splits it.
      if (buffer_[at_++] == kCR && Fill() == 0 && buffer_[at_] == kLF) ++at_;
      break;
    }
    // Past the buffer's end: the line, or the part of it that is skipped,
    // goes on in the next read; the end of the file ends it.
    if (Fill() != 0) break;
  }
  line.len = static_cast<std::uint8_t>(count);
  return 0;
}

std::string_view TakeWord(std::string_view& text) {
  const std::size_t start = CountLeadingBlanks(text.data(), text.size());
  const char* rest = text.data() + start;
  const std::size_t restCount = text.size() - start;
  std::int32_t d = FindChar(rest, restCount, ' ');
  if (d < 0) d = FindChar(rest, restCount, '\t');
  if (d < 0) {
    text = text.substr(text.size());
    return std::string_view(rest, restCount);
  }
  text.remove_prefix(start + static_cast<std::size_t>(d) + 1);
  return std::string_view(rest, static_cast<std::size_t>(d));
}

Text TakeWord(Text& text) {
  std::string_view rest = text.view();
  const Text word(TakeWord(rest));
  text.Erase(0, text.size() - rest.size());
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
    const auto a = static_cast<unsigned char>(AsciiUpper(first[i]));
    const auto b = static_cast<unsigned char>(AsciiUpper(second[i]));
    if (a != b) return static_cast<int>(a) - static_cast<int>(b);
  }
  return 0;
}

}  // namespace vardmol
