// Parsing, matching, numbering and display of packed FidoNet addresses.
#include "outbound/address.h"

namespace vardmol {
namespace {

constexpr std::uint32_t kPackedMask = 0xFFFFF;  // five 4-bit codes
constexpr int kMaxCodes = 5;

// Code of an address character, or -1 when it ends a component.
int DigitCode(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c == '*') return static_cast<int>(kCodeAnyRest);
  if (c == '?') return static_cast<int>(kCodeAnyDigit);
  return -1;
}

// Reads one component from text at pos, consuming the character that ends
// it. A sixth code moves pos beyond the end so later components default.
std::uint32_t ReadComponent(const Text& text, std::size_t& pos, std::uint32_t fallback) {
  const std::size_t n = text.size();
  std::uint32_t value = 0;
  int taken = 0;
  while (pos < n) {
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

FidoAddress ParseAddress(const Text& text, bool asPattern) {
  const std::uint32_t fallback = asPattern ? kCodeAnyRest : 0;
  std::size_t pos = 0;
  FidoAddress a;
  a.Zone = ReadComponent(text, pos, fallback);
  a.Net = ReadComponent(text, pos, fallback);
  a.Node = ReadComponent(text, pos, fallback);
  // Anything left after the node (even a lone letter) names a point, so an
  // address that ends with its node stands for all its points in a pattern.
  const std::uint32_t pointFallback = pos < text.size() ? 0 : fallback;
  a.Point = ReadComponent(text, pos, pointFallback);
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
