// Line reader and word splitting.
#pragma once

#include <cstddef>
#include <cstdint>

#include "services/counted_string.h"

namespace vardmol {

inline constexpr std::int32_t kEndOfFile = 38;

// Reads the next line (CR, LF or CR LF ended; at most 255 characters, the
// rest of a longer line is skipped). 0 = a line, 38 = end of file, else the
// system's error code.
std::int32_t ReadLine(std::int32_t handle, Text& line);
// Removes and returns the first blank-separated word of text.
Text TakeWord(Text& text);
std::int32_t FindChar(const char* buffer, std::size_t count, char byte);
std::size_t CountLeadingBlanks(const char* buffer, std::size_t count);
// Both texts zero-terminated; 0 when equal ignoring ASCII letter case.
int CompareNoCase(const char* first, const char* second, std::size_t count);

}  // namespace vardmol
