// Form fields: a value shown clipped between two marker cells, and the
// in-place editor with insert and overwrite modes, word moves, deletion keys,
// horizontal scrolling, character classes and undo with Esc.
#pragma once

#include <cstdint>

#include "services/counted_string.h"

namespace vardmol {

// Low byte: capacity (most characters reachable by typing, 1 to 255).
// High byte: display width (0 = the capacity for EditField, up to the
// window's right edge for WriteField).
using FieldSpec = std::uint16_t;

constexpr FieldSpec MakeFieldSpec(std::uint8_t capacity, std::uint8_t displayWidth = 0) {
  return static_cast<FieldSpec>(capacity | (displayWidth << 8));
}

using FieldFlags = std::uint8_t;

inline constexpr FieldFlags kFieldAny = 0x00;          // any character from a blank up
inline constexpr FieldFlags kFieldUpper = 0x01;        // a to z stored upper-case
inline constexpr FieldFlags kFieldDirectory = 0x02;    // path separator appended at the end
inline constexpr FieldFlags kFieldDigits = 0x04;       // 0 to 9
inline constexpr FieldFlags kFieldAddress = 0x08;      // . / 0 to 9 :
inline constexpr FieldFlags kFieldPattern = 0x10;      // * . / 0 to 9 : ?
inline constexpr FieldFlags kFieldDigitsColon = 0x20;  // 0 to 9 :

// The separator that kFieldDirectory appends.
inline constexpr char kFieldSeparator = '/';

// True at start; switched by Insert in any field and kept between edits.
extern bool InsertMode;

// Shows text (which may hold markup) from window column col, row row of the
// current window, clipped to the room it has, followed by the right marker
// when it is cut or by blanks up to the end of the field.
void WriteField(std::uint16_t col, std::uint16_t row, FieldSpec shape, const Text& text);

// Edits text in place at the current window cursor (the left marker cell)
// until Enter or an Esc that leaves; returns the edited text and leaves the
// field drawn in the window's colours. The current window must have a frame.
Text EditField(const Text& text, FieldSpec shape, FieldFlags flags);

// GotoXY (col, row), then EditField.
Text EditAt(std::uint16_t col, std::uint16_t row, const Text& text, FieldSpec shape,
            FieldFlags flags);

}  // namespace vardmol
