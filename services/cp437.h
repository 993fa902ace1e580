// Code page 437, the program's character set, to and from Unicode.
//
// Where a text changes its code page. Inside, texts are CP437: the program's
// own texts and the settings as VARDMOL.INI keeps them. The system holds
// UTF-8. A text changes code page only where it crosses, once:
//  - CP437 to the system: the zero-terminated copy made for a system call
//    (SystemCopy, through CountedString::CStr), the log writer and the
//    screen and standard-output writers (Cp437ToUtf8);
//  - from the system: texts the system handed over (command-line words, the
//    executable's path, the instance directory, the environment) stay as
//    they are and go back to the system unchanged; shown on the screen or in
//    the log they are first made CP437 by ShownCp437, with a stand-in for a
//    character that CP437 lacks;
//  - keys: UTF-8 input becomes CP437 bytes (the key decoder), and so do the
//    values given to --set (Cp437FromUtf8), which are stored as typed.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vardmol {

// The Unicode code point shown for a CP437 byte. Bytes below 32 and 0x7F are
// the IBM graphic glyphs (0x01 = U+263A ...); 0x00 shows as a blank.
char32_t Cp437ToUnicode(std::uint8_t byte);
// The UTF-8 form of each CP437 byte: one to three bytes.
struct Utf8Form {
  std::uint8_t length = 0;
  char bytes[3] = {};
};
extern const std::array<Utf8Form, 256> kCp437Utf8;

// Appends the UTF-8 form of one CP437 byte (inline: the screen writers
// call it for every character).
inline void AppendCp437AsUtf8(std::string& out, std::uint8_t byte) {
  const Utf8Form& form = kCp437Utf8[byte];
  if (form.length == 1) {
    out.push_back(form.bytes[0]);
  } else {
    out.append(form.bytes, form.length);
  }
}
std::string Cp437ToUtf8(std::string_view bytes);
// The CP437 byte for a code point, or -1 when there is none. ASCII, including
// the control characters, maps to itself; the graphic glyphs map to their
// bytes as well.
int Utf8ToCp437(char32_t cp);

// The UTF-8 form of a CP437 text for a system call: ASCII (control
// characters too) as it is, the bytes above 0x7F as their characters.
std::string SystemCopy(std::string_view cp437);
// What CP437 shows for a text from the system: its UTF-8 characters as
// CP437 bytes, kStandIn for a character CP437 lacks or a byte that is not
// UTF-8.
inline constexpr char kStandIn = '?';
std::string ShownCp437(std::string_view systemText);
// The CP437 bytes of a UTF-8 text the user typed for a setting (--set),
// appended to out; false when a character has no CP437 byte or the bytes
// are not UTF-8.
bool Cp437FromUtf8(std::string_view utf8, std::string& out);

}  // namespace vardmol
