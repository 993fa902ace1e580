// Base paths of addresses in the outbound tree.
#include "outbound/outbound_path.h"

#include "services/text.h"

namespace vardmol {

// Builds an address's base path on the outbound, adding a zone suffix unless the main address's
// zone matches and a point directory for a non-zero point, then derives the busy flag name and the
// fixed prefix from such a path.
Text OutboundBase(const FidoAddress& a, const FidoAddress& mainAka, const Text& outbound) {
  Text path = outbound;
  if (!MatchZone(mainAka, a)) {
    path += '.';
    path += HexText(ComponentNumber(a.Zone), 3);
  }
  path += '/';
  path += HexText(ComponentNumber(a.Net), 4);
  path += HexText(ComponentNumber(a.Node), 4);
  const std::uint16_t point = ComponentNumber(a.Point);
  if (point != 0) {
    path += kPointDirSuffix;
    path += HexText(point, 8);
  }
  return path;
}

std::uint64_t SystemNumber(const FidoAddress& a, const FidoAddress& mainAka) {
  // OutboundBase writes three hex digits of the zone, so only those count;
  // an exact address's zone (1 to 4095) never gives 0 there.
  const std::uint64_t zone = MatchZone(mainAka, a) ? 0 : ComponentNumber(a.Zone) & 0xFFFu;
  return zone << 48 | static_cast<std::uint64_t>(ComponentNumber(a.Net)) << 32 |
         static_cast<std::uint64_t>(ComponentNumber(a.Node)) << 16 | ComponentNumber(a.Point);
}

std::size_t FixedPartOf(const Text& base, const Text& outbound) {
  const std::string_view b = base.view(), o = outbound.view();
  // Requiring the '/' tells "/out/0069002a", which gives 5, from "/out.001/0069002a", which falls
  // through and gives 1.
  if (b.size() > o.size() && b.substr(0, o.size()) == o && b[o.size()] == '/') return o.size() + 1;
  const std::size_t slash = o.rfind('/');
  return slash == std::string_view::npos ? 0 : slash + 1;
}

Text BusyFlagName(const Text& base) {
  return base + kBusyFlagExt;
}

}  // namespace vardmol
