#include "outbound/system_lock.h"

#include "services/ascii.h"

namespace vardmol {

std::uint64_t SystemKey(const Text& base) {
  // FNV-1a over the name in lower case, kept to 62 bits: an offset that
  // every off_t holds, below the locks that are not a system's. Two systems
  // meeting on one key only wait for each other.
  std::uint64_t hash = 14695981039346656037ull;
  for (char c : base.view()) {
    const auto b = static_cast<unsigned char>(AsciiLower(c));
    hash = (hash ^ b) * 1099511628211ull;
  }
  return hash & 0x3FFFFFFFFFFFFFFFull;
}

}  // namespace vardmol
