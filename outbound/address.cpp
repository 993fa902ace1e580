// Parsing, matching, numbering and display of packed FidoNet addresses.
#include "outbound/address.h"

#include <algorithm>

#include "services/ascii.h"

namespace vardmol {
namespace {

constexpr std::uint32_t kPackedMask = 0xFFFFF;  // five 4-bit codes
constexpr int kMaxCodes = 5;
constexpr unsigned kMaxZone = 4095;
constexpr unsigned kMaxNumber = 65535;

// Code of an address character, or -1 when it ends a component.
int DigitCode(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c == '*') return static_cast<int>(kCodeAnyRest);
  if (c == '?') return static_cast<int>(kCodeAnyDigit);
  return -1;
}

// Reads one component from text at pos, consuming the character that ends
// it. A sixth code moves pos beyond the end so later components default.
// Nothing after `limit` (the domain's at-sign) is read: a domain's digits
// are no part of the address.
std::uint32_t ReadComponent(const Text& text, std::size_t& pos, std::size_t limit,
                            std::uint32_t fallback) {
  const std::size_t n = text.size();
  std::uint32_t value = 0;
  int taken = 0;
  while (pos < n && pos <= limit) {
    int code = DigitCode(text[pos++]);
    if (code < 0) break;
    if (taken == kMaxCodes) {
      pos = n;
      break;
    }
    value = value * 16 + static_cast<std::uint32_t>(code);
    ++taken;
  }
  return value == 0 ? fallback : value;
}

bool IsPatternChar(char c) {
  return IsAsciiDigit(c) || c == '*' || c == '?';
}

// One component of a written address: one to five characters accepted by
// `ok` at pos, read into their packed codes; `number` is their decimal value
// when all are digits (else `numeric` is false). False when there are none
// or more than five.
struct Component {
  std::uint32_t packed = 0;
  unsigned number = 0;
  bool numeric = true;
};
template <typename Accept>
bool ScanComponent(std::string_view text, std::size_t& pos, Accept ok, Component& c) {
  const std::size_t start = pos;
  c = Component{};
  while (pos < text.size() && ok(text[pos])) {
    const int code = DigitCode(text[pos]);
    if (pos - start < kMaxCodes) c.packed = c.packed * 16 + static_cast<std::uint32_t>(code);
    if (IsAsciiDigit(text[pos])) {
      c.number = c.number * 10 + static_cast<unsigned>(text[pos] - '0');
    } else {
      c.numeric = false;
    }
    ++pos;
  }
  const std::size_t n = pos - start;
  return n >= 1 && n <= kMaxCodes;
}

bool ScanNumber(std::string_view text, std::size_t& pos, unsigned max, std::uint32_t& packed) {
  Component c;
  if (!ScanComponent(text, pos, IsAsciiDigit, c) || c.number > max) return false;
  packed = c.packed;
  return true;
}

bool ScanPatternComponent(std::string_view text, std::size_t& pos, unsigned max) {
  Component c;
  return ScanComponent(text, pos, IsPatternChar, c) && (!c.numeric || c.number <= max);
}

bool Take(std::string_view text, std::size_t& pos, char c) {
  if (pos < text.size() && text[pos] == c) {
    ++pos;
    return true;
  }
  return false;
}

// "@domain" up to the end of the text, or nothing at all.
bool DomainToEnd(std::string_view text, std::size_t pos) {
  if (pos == text.size()) return true;
  if (text[pos] != '@' || pos + 1 == text.size()) return false;
  for (std::size_t i = pos + 1; i < text.size(); ++i) {
    const char c = text[i];
    if (!IsAsciiAlnum(c) && c != '-' && c != '_' && c != '.') return false;
  }
  return true;
}

// Shifts the codes up until the top one is used, filling from below.
std::uint32_t LeftAlign(std::uint32_t value) {
  value &= kPackedMask;
  for (int i = 0; i < kMaxCodes && ((value >> 16) & 0xF) == 0; ++i)
    value = ((value << 4) | kCodeFill) & kPackedMask;
  return value;
}

std::uint32_t CodeAt(std::uint32_t value, int group) {
  return (value >> (4 * group)) & 0xF;
}

char CodeChar(std::uint32_t code) {
  if (code <= 9) return static_cast<char>('0' + code);
  if (code == kCodeAnyRest) return '*';
  return '?';
}

void AppendComponent(Text& out, std::uint32_t value) {
  value &= kPackedMask;
  int top = 0;
  for (int g = kMaxCodes - 1; g > 0; --g) {
    if (CodeAt(value, g) != 0) {
      top = g;
      break;
    }
  }
  for (int g = top; g >= 0; --g) out += CodeChar(CodeAt(value, g));
}

}  // namespace

bool ReadExactAddress(std::string_view text, FidoAddress& address) {
  std::size_t pos = 0;
  FidoAddress a;
  Component zone;
  if (!ScanComponent(text, pos, IsAsciiDigit, zone) || zone.number < 1 || zone.number > kMaxZone) {
    return false;
  }
  a.Zone = zone.packed;
  if (!Take(text, pos, ':') || !ScanNumber(text, pos, kMaxNumber, a.Net)) return false;
  if (!Take(text, pos, '/') || !ScanNumber(text, pos, kMaxNumber, a.Node)) return false;
  if (Take(text, pos, '.') && !ScanNumber(text, pos, kMaxNumber, a.Point)) return false;
  if (!DomainToEnd(text, pos)) return false;
  address = a;
  return true;
}

bool IsAddressPattern(std::string_view text) {
  std::size_t pos = 0;
  if (!ScanPatternComponent(text, pos, kMaxZone)) return false;
  if (Take(text, pos, ':')) {
    if (!ScanPatternComponent(text, pos, kMaxNumber)) return false;
    if (Take(text, pos, '/')) {
      if (!ScanPatternComponent(text, pos, kMaxNumber)) return false;
      // "2:200/17." stands for the node and its points, as "2:200/17" does.
      if (Take(text, pos, '.') && pos < text.size() && text[pos] != '@' &&
          !ScanPatternComponent(text, pos, kMaxNumber)) {
        return false;
      }
    }
  }
  return DomainToEnd(text, pos);
}

FidoAddress ParseAddress(const Text& text, bool asPattern) {
  const std::uint32_t fallback = asPattern ? kCodeAnyRest : 0;
  const std::size_t limit = std::min(text.view().find('@'), text.size());
  std::size_t pos = 0;
  FidoAddress a;
  a.Zone = ReadComponent(text, pos, limit, fallback);
  a.Net = ReadComponent(text, pos, limit, fallback);
  a.Node = ReadComponent(text, pos, limit, fallback);
  // Anything left after the node (even a lone letter, or a domain) names a
  // point, so an address that ends with its node stands for all its points
  // in a pattern.
  const std::uint32_t pointFallback = pos < text.size() ? 0 : fallback;
  a.Point = ReadComponent(text, pos, limit, pointFallback);
  return a;
}

bool MatchComponent(std::uint32_t a, std::uint32_t b) {
  if (a == b) return true;
  a = LeftAlign(a);
  b = LeftAlign(b);
  for (int g = kMaxCodes - 1; g >= 0; --g) {
    std::uint32_t ca = CodeAt(a, g), cb = CodeAt(b, g);
    if (ca == kCodeAnyRest || cb == kCodeAnyRest) return true;
    if (ca != cb && ca != kCodeAnyDigit && cb != kCodeAnyDigit) return false;
  }
  return true;
}

bool MatchAddress(const FidoAddress& a, const FidoAddress& b) {
  return MatchComponent(a.Zone, b.Zone) && MatchComponent(a.Net, b.Net) &&
         MatchComponent(a.Node, b.Node) && MatchComponent(a.Point, b.Point);
}

bool MatchZone(const FidoAddress& a, const FidoAddress& b) {
  return MatchComponent(a.Zone, b.Zone);
}

std::uint16_t ComponentNumber(std::uint32_t value) {
  std::uint32_t sum = 0;
  for (int g = kMaxCodes - 1; g >= 0; --g) sum = sum * 10 + CodeAt(value, g);
  return static_cast<std::uint16_t>(sum & 0xFFFF);
}

Text FormatAddress(const FidoAddress& address) {
  Text out;
  if (address == FidoAddress{}) return out;
  AppendComponent(out, address.Zone);
  out += ':';
  AppendComponent(out, address.Net);
  out += '/';
  AppendComponent(out, address.Node);
  if (address.Point != 0) {
    out += '.';
    AppendComponent(out, address.Point);
  }
  return out;
}

}  // namespace vardmol
