/*
 * Checks the packed address functions with tables of cases: text to packed value, matching of
 * packed values, and packed value back to text. Each written character takes four bits, so the hex
 * literals read like the text they stand for: "200" is 0x200, not 200. The address matching and
 * round-trip tests build their inputs with ParseAddress, so a change in its defaults shows up
 * there as well.
 */
#include "outbound/address.h"

#include <gtest/gtest.h>

#include <cstring>

namespace vardmol {
namespace {

// As a hex digit this is A, and '?' is F: "1*" packs to 0x1A and "24?" to 0x24F.
constexpr std::uint32_t S = kCodeAnyRest;  // '*' alone

struct ParseCase {
  const char* text;
  bool pattern;
  FidoAddress want;
};

// A component that reads as 0 takes the default whether it is absent or written as zeros, so node
// "0" becomes '*' in pattern mode. The point differs: its default is already 0 when any text is
// left after the node's ending character. Hence "17.0" gives point 0, while "17." and "17@" have
// nothing left and give '*'.
TEST(ParseAddress, ComponentsDefaultsAndLimits) {
  const ParseCase cases[] = {
      {"2:200/17", false, {0x2, 0x200, 0x17, 0}},
      {"2:200/17.3", false, {0x2, 0x200, 0x17, 0x3}},
      {"2:200/17", true, {0x2, 0x200, 0x17, S}},
      {"2:200/17.", true, {0x2, 0x200, 0x17, S}},
      {"2:200/17.0", true, {0x2, 0x200, 0x17, 0}},
      {"2:200/*", true, {0x2, 0x200, S, S}},
      {"2", true, {0x2, S, S, S}},
      {"", true, {S, S, S, S}},
      {"", false, {0, 0, 0, 0}},
      {"2:200/0", true, {0x2, 0x200, S, S}},
      {"2:200/000", true, {0x2, 0x200, S, S}},
      {"2:007/17", false, {0x2, 0x7, 0x17, 0}},
      {"2:24?/17", false, {0x2, 0x24F, 0x17, 0}},
      {"2:200/123456", false, {0x2, 0x200, 0x12345, 0}},
      // A sixth digit ends the whole parse: later parts take their defaults.
      {"2:123456/17", true, {0x2, 0x12345, S, S}},
      {"2:123456/17.5", false, {0x2, 0x12345, 0, 0}},
      {"200/17", false, {0x200, 0x17, 0, 0}},
      // Two separators in a row give an empty component.
      {"2::17", false, {0x2, 0, 0x17, 0}},
      // A domain ends the node; what remains makes the point 0 in both modes.
      {"2:200/17@fidonet", true, {0x2, 0x200, 0x17, 0}},
      {"2:200/17@fidonet", false, {0x2, 0x200, 0x17, 0}},
      // A domain's digits are never read as a point (or a node).
      {"2:200/17@7", false, {0x2, 0x200, 0x17, 0}},
      {"2:200/17@7net", true, {0x2, 0x200, 0x17, 0}},
      {"2:200@17", false, {0x2, 0x200, 0, 0}},
      {"2:200/17@", true, {0x2, 0x200, 0x17, S}},
      {"1*:2?/3", false, {0x1A, 0x2F, 0x3, 0}},
  };
  for (const auto& c : cases) {
    FidoAddress got = ParseAddress(c.text, c.pattern);
    EXPECT_EQ(got, c.want) << '"' << c.text << "\" pattern=" << c.pattern << " got " << std::hex
                           << got.Zone << ' ' << got.Net << ' ' << got.Node << ' ' << got.Point;
  }
}

TEST(IsAddressPattern, GroupPatterns) {
  for (const char* good : {"*", "2", "2:*", "2:200/*", "2:200/17", "2:200/17.", "2:200/17.0",
                           "2:24?/17", "2:200/17.*", "2:200/17@FIDONET", "?:*/*.*"}) {
    EXPECT_TRUE(IsAddressPattern(good)) << good;
  }
  // ParseAddress never fails and would give a value for each of these, so only this check refuses
  // them. "4096" and "2:65536/1" are one above their limits, "2:123456/1" has six digits, and
  // "2:200/17@" has an empty domain. A trailing '.' is accepted, but a trailing ':' or '/' is not.
  for (const char* bad : {"", "2:", "2:200/", "GROPU", "2-200", "2:200/17x", "2:65536/1", "4096",
                          "2:200/17.3.4", "2:123456/1", "2:200/17@"}) {
    EXPECT_FALSE(IsAddressPattern(bad)) << bad;
  }
}

TEST(ParseAddress, StoredFormIsLittleEndianFields) {
  FidoAddress a = ParseAddress("2:200/17", false);
  unsigned char bytes[16];
  std::memcpy(bytes, &a, sizeof bytes);
  // Low byte first: net 0x200 is stored as 00 02 00 00.
  const unsigned char want[16] = {0x02, 0, 0, 0, 0x00, 0x02, 0, 0, 0x17, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(0, std::memcmp(bytes, want, sizeof want));
}

// Unequal values are shifted up to five codes and filled with B before they are compared from the
// top. 1? becomes 1FBBB: against 1BBBB the F accepts the fill, so "1" matches, but against 123BB
// the fill B meets 3 and fails. A '*' ends the comparison with a match as soon as it is reached,
// so 1* also accepts 12345.
TEST(MatchComponent, WildcardsAndPlainValues) {
  struct Case {
    std::uint32_t a, b;
    bool match;
  } const cases[] = {
      {0x1F, 0x1, true},      // 1? matches 1
      {0x1F, 0x19, true},     // ... and 10 to 19
      {0x1F, 0x123, false},   // but not 123
      {0xFF, 0x42, true},     // ?? matches up to two digits
      {0xFF, 0x100, false},   //
      {0x12, 0x123, false},   // no wildcard: equal only
      {0x123, 0x12, false},   //
      {0x1A, 0x1, true},      // 1* matches 1, 12, 12345
      {0x1A, 0x12345, true},  //
      {0x1A, 0x2, false},     //
      {S, 0x65535, true},     // * matches anything
      {S, 0, true},           //
      {0, 0, true},           //
      {0, 0x2, false},        // nothing written is not a zone
      {0x2F3, 0x213, true},   // ? in the middle
      {0x2F3, 0x223, true},   //
      {0x2F3, 0x224, false},  //
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MatchComponent(c.a, c.b), c.match) << std::hex << c.a << " vs " << c.b;
    // Either argument may hold the wildcards, so the result must not depend on the order.
    EXPECT_EQ(MatchComponent(c.b, c.a), c.match) << std::hex << c.b << " vs " << c.a;
  }
}

// A pattern without a point gets '*' there and covers the node's points, while ".0" admits only
// point 0. The empty pattern is '*' in all four components.
TEST(MatchAddress, PatternAgainstExactAddresses) {
  struct Case {
    const char *pattern, *address;
    bool match;
  } const cases[] = {
      {"2:200/17", "2:200/17", true},
      {"2:200/17", "2:200/17.3", true},
      {"2:200/17.0", "2:200/17.3", false},
      {"2:200/17.0", "2:200/17", true},
      {"2:200/0", "2:200/99.1", true},
      {"2:200/17", "2:200/18", false},
      {"1:*", "1:105/42.7", true},
      {"2:2?"
       "?/1",
       "2:201/1", true},
      {"2:2?"
       "?/1",
       "2:2001/1", false},
      {"", "3:633/280", true},
  };
  for (const auto& c : cases) {
    FidoAddress p = ParseAddress(c.pattern, true), a = ParseAddress(c.address, false);
    EXPECT_EQ(MatchAddress(a, p), c.match) << c.pattern << " ~ " << c.address;
  }
  EXPECT_TRUE(MatchZone(ParseAddress("2:1/1", false), ParseAddress("2:9/9", false)));
  // Without a wildcard, 2 is no prefix match for 21: the fill after the 2 differs from the 1.
  EXPECT_FALSE(MatchZone(ParseAddress("2:1/1", false), ParseAddress("21:1/1", false)));
}

// The codes are summed as decimal digits without a check for wildcards: 0x1A gives 1 * 10 + 10 =
// 20. The number means something only for components made of digits.
TEST(ComponentNumber, DecimalValueWrapsAt16Bits) {
  struct Case {
    std::uint32_t value;
    std::uint16_t number;
  } const cases[] = {
      {0, 0},           {0x7, 7},     {0x200, 200},     {0x12345, 12345},
      {0x65535, 65535}, {0x65536, 0}, {0x99999, 34463},  // 99999 - 65536
      {0x1A, 20},       {0xF, 15},                       // wildcards count with their code value
  };
  for (const auto& c : cases) EXPECT_EQ(ComponentNumber(c.value), c.number) << std::hex << c.value;
}

// Once any component is nonzero, zone, net and node are written even when 0, and only a point of 0
// is left out. The last case is the longest form: four times five characters and three separators
// make 23.
TEST(FormatAddress, DisplayText) {
  struct Case {
    FidoAddress a;
    const char* text;
  } const cases[] = {
      {{0, 0, 0, 0}, ""},
      {{0x2, 0x200, 0x17, 0}, "2:200/17"},
      {{0x2, 0x200, 0x17, 0x3}, "2:200/17.3"},
      {{0x2, 0x200, S, S}, "2:200/*.*"},
      {{0, 0, 0, 0x5}, "0:0/0.5"},
      {{0x2, 0x24F, 0x17, 0}, "2:24?/17"},
      {{0x12345, 0x12345, 0x12345, 0x12345}, "12345:12345/12345.12345"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatAddress(c.a).str(), c.text);
}

// This holds only for texts without leading zeros or a written ".0": "2:007/17" would come back as
// "2:7/17". Zone 65535 passes because ParseAddress checks no numeric limits, unlike
// ReadExactAddress.
TEST(FormatAddress, NormalFormRoundTripsThroughExactParse) {
  for (const char* text :
       {"2:200/17", "2:200/17.3", "1:105/42", "65535:65535/65535.65535", "3:0/0", "0:0/0.5"}) {
    EXPECT_EQ(FormatAddress(ParseAddress(text, false)).str(), text);
  }
}

}  // namespace
}  // namespace vardmol
