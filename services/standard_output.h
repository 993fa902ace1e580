// Standard output gathered in a buffer, for the console lines of a headless
// run: one write per full buffer instead of one per line. The buffer is
// written before anything else reaches the same descriptors (a child
// process, standard error, an unbuffered standard output writer), at every
// key wait and on every way out of the program, so the order of the lines
// with other output stays that of the calls and no line is lost. On a
// terminal nothing is held back.
#pragma once

#include <cstddef>
#include <string_view>

namespace vardmol {

inline constexpr std::size_t kStandardOutputBufferSize = 4096;

// Appends text; the buffer is written first when text does not fit, and a
// text longer than the buffer goes out at once.
void BufferedStandardOutput(std::string_view text);
// Writes what is gathered. Async-signal-safe: the exit sequence after a
// fault uses it.
void FlushStandardOutput();

}  // namespace vardmol
