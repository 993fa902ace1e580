// Turns the bytes a terminal sends for keys into PC keys (character code,
// scan code): xterm, VT220 / rxvt and Linux console sequences, xterm
// modifiers, Alt as an Esc prefix, UTF-8 characters as CP437 bytes (a
// character CP437 lacks is refused: no key, counted for a beep).
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

#include "platform/console.h"

namespace vardmol {

inline constexpr KeyStroke kEscKey{0x1B, 0x01};

class KeyDecoder {
 public:
  // Adds bytes as read from the terminal; a sequence may arrive in parts.
  void Feed(std::string_view bytes);
  // Takes the next complete key; false when none is complete.
  bool Next(KeyStroke& key);
  bool HasKey() const { return !ready_.empty(); }
  // True when bytes wait that may still become a key (a lone Esc, a part of
  // a sequence or of a UTF-8 character).
  bool Incomplete() const { return !pending_.empty(); }
  // The rest did not come in time: a lone Esc is the Esc key, Esc O is
  // Alt+O, anything else that waits is dropped.
  void Expire();
  void Clear();
  // Characters refused since the last call (CP437 lacks them).
  std::size_t TakeRefused();

 private:
  void Decode();
  std::string pending_;
  std::deque<KeyStroke> ready_;
  std::size_t refused_ = 0;
};

}  // namespace vardmol
