// FidoNet addresses and address patterns in the packed digit form: each
// component holds the written characters as 4-bit codes (0-9 digits,
// 10 '*', 15 '?'), the first written character in the highest used group.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "services/counted_string.h"

namespace vardmol {

inline constexpr std::uint32_t kCodeAnyRest = 10;   // '*'
inline constexpr std::uint32_t kCodeFill = 11;      // only inside MatchComponent
inline constexpr std::uint32_t kCodeAnyDigit = 15;  // '?'

// zone:net/node.point; stored as four 32-bit little-endian values (16 bytes).
// All zeros means "no address". A stored record: CamelCase fields, as in the
// settings record that holds it.
// NOLINTBEGIN(readability-identifier-naming)
struct FidoAddress {
  std::uint32_t Zone = 0;
  std::uint32_t Net = 0;
  std::uint32_t Node = 0;
  std::uint32_t Point = 0;

  bool operator==(const FidoAddress&) const = default;
};
// NOLINTEND(readability-identifier-naming)
static_assert(sizeof(FidoAddress) == 16);
static_assert(offsetof(FidoAddress, Zone) == 0 && offsetof(FidoAddress, Net) == 4 &&
              offsetof(FidoAddress, Node) == 8 && offsetof(FidoAddress, Point) == 12);
static_assert(std::endian::native == std::endian::little,
              "the stored form is the in-memory form on a little-endian host");

// zone:net/node[.point][@domain]: digits only, zone 1 to 4095, net, node and
// point 0 to 65535, a domain of letters, digits, '-', '_' and '.'. The zone
// must be written: components are taken by position, so "200/17" would be
// read as zone 200, net 17. True, with the address (the value ParseAddress
// gives for it), when the text is one; the domain is not kept.
bool ReadExactAddress(std::string_view text, FidoAddress& address);

// An address pattern as a GROUP line writes it: components of up to five
// digits, '*' or '?', separated by ':', '/' and '.' in that order, each
// optional from the right, and an optional @domain; "*" alone is fine.
bool IsAddressPattern(std::string_view text);

// Never fails. Exact mode (asPattern false): missing zone, net and node are
// 0; pattern mode: they are '*', and a point is '*' when the text ends after
// the node.
FidoAddress ParseAddress(const Text& text, bool asPattern);
// Symmetric wildcard comparison of two packed values.
bool MatchComponent(std::uint32_t a, std::uint32_t b);
bool MatchAddress(const FidoAddress& a, const FidoAddress& b);
bool MatchZone(const FidoAddress& a, const FidoAddress& b);
// The decimal number spelt by the codes, modulo 65536.
std::uint16_t ComponentNumber(std::uint32_t value);
// "zone:net/node[.point]" (at most 23 characters); empty for all zeros.
Text FormatAddress(const FidoAddress& address);

}  // namespace vardmol
