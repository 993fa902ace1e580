// Names in the mailer's outbound tree: every address has one base path
// (zone directory, hex net and node, point directory and hex point) to which
// the flavour extension, the hiding extension or the busy flag is appended.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "outbound/address.h"
#include "services/counted_string.h"

namespace vardmol {

// Busy flag extension, appended to a base path.
inline constexpr std::string_view kBusyFlagExt = ".bsy";
// Suffix of a point directory, appended to the node base name.
inline constexpr std::string_view kPointDirSuffix = ".PNT/";

// Base path (without extension) of an exact address. mainAka's zone chooses the main outbound
// directory `outbound`; other zones go to `outbound` + "." + 3 hex digits. The result is cut at 255
// characters. Never fails.
Text OutboundBase(const FidoAddress& address, const FidoAddress& mainAka, const Text& outbound);

// The system an exact address names in the outbound, as a number: equal
// for two addresses exactly when OutboundBase builds one base path for them
// (2:200/17, 2:200/17.0 and 2:0200/17@fidonet are one system), whatever the
// outbound. The zone's directory (0 for the main zone's), net, node and
// point, in 60 bits.
std::uint64_t SystemNumber(const FidoAddress& address, const FidoAddress& mainAka);

// How much of a base path made by OutboundBase is never looked for in
// another case: the outbound and its '/' for the main zone, else the
// directory that holds the outbound (the zone directory is built).
std::size_t FixedPartOf(const Text& base, const Text& outbound);

// The busy flag of a base path: base + ".bsy".
Text BusyFlagName(const Text& base);

}  // namespace vardmol
