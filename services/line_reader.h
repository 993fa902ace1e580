// Line reader and word splitting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "services/counted_string.h"

namespace vardmol {

inline constexpr std::int32_t kEndOfFile = 38;

// Reads the lines of an open file from its present position through a
// buffer of its own, so that a line costs no system call of its own. The
// handle stays the caller's.
class LineReader {
 public:
  static constexpr std::size_t kBufferSize = 8192;

  explicit LineReader(std::int32_t handle) : handle_(handle) {}
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // The next line (CR, LF or CR LF ended; at most 255 characters, the rest
  // of a longer line is skipped). 0 = a line, 38 = end of file, else the
  // system's error code (line empty). A read that fails inside a line ends
  // that line; the next call reports the error.
  std::int32_t ReadLine(Text& line);
  // Whether the line ReadLine gave last was longer than 255 characters.
  bool LastLineCut() const { return cut_; }

 private:
  // At least one unread byte in the buffer: 0, else 38 or the error code.
  std::int32_t Fill();

  std::int32_t handle_;
  std::size_t at_ = 0;
  std::size_t end_ = 0;
  bool cut_ = false;
  char buffer_[kBufferSize];
};
// Removes and returns the first blank-separated word of text.
Text TakeWord(Text& text);
// The same on a view: text is left after the word and its separator.
std::string_view TakeWord(std::string_view& text);
std::int32_t FindChar(const char* buffer, std::size_t count, char byte);
std::size_t CountLeadingBlanks(const char* buffer, std::size_t count);
// Both texts zero-terminated; 0 when equal ignoring ASCII letter case.
int CompareNoCase(const char* first, const char* second, std::size_t count);

}  // namespace vardmol
