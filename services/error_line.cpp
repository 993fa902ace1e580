/*
 * Builds the fault line, escaping the message before the line feed is added, so that it stays one
 * line.
 */
#include "services/error_line.h"

#include <cstring>

#include "services/console_channel.h"

namespace vardmol {

std::string EscapeControls(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Unsigned, because UTF-8 bytes may be negative as char and would then pass for control
    // characters.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

void ErrorLine(std::string_view message) {
  StandardErrorWrite("vardmol: " + EscapeControls(message) + "\n");
}

std::string SystemReason(int error) {
  return std::strerror(error);
}

}  // namespace vardmol
