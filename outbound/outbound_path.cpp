// Base paths of addresses in the outbound tree.
#include "outbound/outbound_path.h"

#include "services/text.h"

namespace vardmol {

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

Text BusyFlagName(const Text& base) {
  return base + kBusyFlagExt;
}

}  // namespace vardmol
