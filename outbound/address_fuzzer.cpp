// Fuzz target: address parsing in both modes, formatting, matching and the
// component numbers. Input: the address text (cut at 255 characters as a Text
// would be).
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "outbound/address.h"

namespace {

using vardmol::FidoAddress;
using vardmol::Text;

// Codes 11 to 14 never come out of the parser, and only 20 bits are used.
bool WellFormed(std::uint32_t value) {
  if (value >> 20) return false;
  for (int shift = 0; shift < 20; shift += 4) {
    std::uint32_t code = (value >> shift) & 0xF;
    if (code >= 11 && code <= 14) return false;
  }
  return true;
}

bool WellFormed(const FidoAddress& a) {
  return WellFormed(a.Zone) && WellFormed(a.Net) && WellFormed(a.Node) && WellFormed(a.Point);
}

void CheckMatchSymmetric(const FidoAddress& a, const FidoAddress& b) {
  FUZZ_CHECK(vardmol::MatchComponent(a.Zone, b.Zone) == vardmol::MatchComponent(b.Zone, a.Zone));
  FUZZ_CHECK(vardmol::MatchComponent(a.Net, b.Net) == vardmol::MatchComponent(b.Net, a.Net));
  FUZZ_CHECK(vardmol::MatchComponent(a.Node, b.Node) == vardmol::MatchComponent(b.Node, a.Node));
  FUZZ_CHECK(vardmol::MatchComponent(a.Point, b.Point) ==
             vardmol::MatchComponent(b.Point, a.Point));
  FUZZ_CHECK(vardmol::MatchAddress(a, b) == vardmol::MatchAddress(b, a));
}

// A normal-form text (plain numbers of at most five digits, no leading
// zeros, point left out when 0) is given back by format after parse.
void CheckNormalFormRoundTrip(std::string_view bytes) {
  std::uint32_t numbers[4] = {};
  for (std::size_t i = 0; i < 4 && 3 * i + 2 < bytes.size(); ++i) {
    numbers[i] = (static_cast<std::uint8_t>(bytes[3 * i]) |
                  static_cast<std::uint8_t>(bytes[3 * i + 1]) << 8 |
                  static_cast<std::uint8_t>(bytes[3 * i + 2]) << 16) %
                 100000;
  }
  if ((numbers[0] | numbers[1] | numbers[2] | numbers[3]) == 0) return;
  std::string text = std::to_string(numbers[0]) + ":" + std::to_string(numbers[1]) + "/" +
                     std::to_string(numbers[2]);
  if (numbers[3] != 0) text += "." + std::to_string(numbers[3]);
  FidoAddress a = vardmol::ParseAddress(Text(text), false);
  FUZZ_CHECK(vardmol::FormatAddress(a) == std::string_view(text));
  for (int i = 0; i < 4; ++i) {
    std::uint32_t value = i == 0 ? a.Zone : i == 1 ? a.Net : i == 2 ? a.Node : a.Point;
    FUZZ_CHECK(vardmol::ComponentNumber(value) == numbers[i] % 65536);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest = vardmol::fuzz::ByteReader(data, size).Rest();
  Text text(rest);

  FidoAddress exact = vardmol::ParseAddress(text, false);
  FidoAddress pattern = vardmol::ParseAddress(text, true);
  FUZZ_CHECK(WellFormed(exact));
  FUZZ_CHECK(WellFormed(pattern));

  // The modes differ only in the defaults.
  FUZZ_CHECK(pattern.Zone != 0 && pattern.Net != 0 && pattern.Node != 0);
  if (exact.Zone != 0) FUZZ_CHECK(pattern.Zone == exact.Zone);
  if (exact.Net != 0) FUZZ_CHECK(pattern.Net == exact.Net);
  if (exact.Node != 0) FUZZ_CHECK(pattern.Node == exact.Node);
  if (exact.Point != 0) FUZZ_CHECK(pattern.Point == exact.Point);

  // Format then parse in the same mode gives the same address back; only a
  // pattern's explicit point 0 is lost, since format leaves a 0 point out.
  Text shown = vardmol::FormatAddress(exact);
  FUZZ_CHECK(shown.size() <= 23);
  FUZZ_CHECK(shown.empty() == (exact == FidoAddress{}));
  FUZZ_CHECK(vardmol::ParseAddress(shown, false) == exact);
  Text shownPattern = vardmol::FormatAddress(pattern);
  FUZZ_CHECK(shownPattern.size() <= 23);
  FidoAddress again = vardmol::ParseAddress(shownPattern, true);
  if (pattern.Point == 0) again.Point = 0;
  FUZZ_CHECK(again == pattern);

  // Every address matches itself, and matching is symmetric.
  FUZZ_CHECK(vardmol::MatchAddress(exact, exact));
  FUZZ_CHECK(vardmol::MatchAddress(pattern, pattern));
  CheckMatchSymmetric(exact, pattern);
  // The pattern of a text matches the exact address of the same text: each
  // component is either the same or a default '*' where the exact one is 0.
  FUZZ_CHECK(vardmol::MatchAddress(pattern, exact));
  FUZZ_CHECK(vardmol::MatchZone(exact, exact));

  // A text that reads as an exact address (as AKA lines and Main AKA are
  // checked) gives the exact parse's value, and is a GROUP pattern too.
  FidoAddress read;
  if (vardmol::ReadExactAddress(text.view(), read)) {
    FUZZ_CHECK(read == exact);
    FUZZ_CHECK(vardmol::IsAddressPattern(text.view()));
    FUZZ_CHECK(vardmol::ReadExactAddress(shown.view(), read) && read == exact);
  }

  vardmol::ComponentNumber(exact.Zone);
  vardmol::ComponentNumber(pattern.Point);

  CheckNormalFormRoundTrip(rest);
  return 0;
}
