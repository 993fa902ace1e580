// Code page 437, the console's character set, to and from Unicode.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vardmol {

// The Unicode code point shown for a CP437 byte. Bytes below 32 and 0x7F are
// the IBM graphic glyphs (0x01 = U+263A ...); 0x00 shows as a blank.
char32_t Cp437ToUnicode(std::uint8_t byte);
// Appends the UTF-8 form of one CP437 byte.
void AppendCp437AsUtf8(std::string& out, std::uint8_t byte);
std::string Cp437ToUtf8(std::string_view bytes);
// The CP437 byte for a code point, or -1 when there is none. ASCII, including
// the control characters, maps to itself; the graphic glyphs map to their
// bytes as well.
int Utf8ToCp437(char32_t cp);

}  // namespace vardmol
