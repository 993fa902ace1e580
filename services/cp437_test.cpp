#include "services/cp437.h"

#include <gtest/gtest.h>

#include <set>

namespace vardmol {
namespace {

// Decodes one UTF-8 sequence (test helper; the input is known to be valid).
char32_t DecodeOne(const std::string& s) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  if (b(0) < 0x80) return b(0);
  if (b(0) < 0xE0) return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
  return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
}

TEST(Cp437, EveryByteBut0RoundTripsThroughUtf8) {
  std::set<char32_t> seen;
  for (int byte = 1; byte < 256; ++byte) {
    std::string utf8;
    AppendCp437AsUtf8(utf8, static_cast<std::uint8_t>(byte));
    char32_t cp = DecodeOne(utf8);
    EXPECT_TRUE(seen.insert(cp).second)
        << "byte " << byte << " shares U+" << std::hex << static_cast<std::uint32_t>(cp);
    EXPECT_EQ(Utf8ToCp437(cp), byte) << "U+" << std::hex << static_cast<std::uint32_t>(cp);
    // Nothing sent to a terminal may be a control character.
    EXPECT_FALSE(cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) << "byte " << byte;
  }
}

TEST(Cp437, KnownGlyphs) {
  EXPECT_EQ(Cp437ToUtf8(std::string("\x00\x01\x7F\xB0\xC9\xCD\xFF", 7)),
            " \u263A\u2302\u2591\u2554\u2550\u00A0");
  EXPECT_EQ(Cp437ToUtf8("Abc"), "Abc");
  // Runs of plain bytes between glyphs come out as byte by byte.
  std::string all, one;
  for (int b = 0; b < 256; ++b) all += std::string("ab") + static_cast<char>(b) + "~ \x7F";
  for (char c : all) AppendCp437AsUtf8(one, static_cast<std::uint8_t>(c));
  EXPECT_EQ(Cp437ToUtf8(all), one);
}

TEST(Cp437, ReverseLookup) {
  struct Case {
    char32_t cp;
    int byte;
  } cases[] = {
      {U'a', 'a'},  {0x01, 0x01},  {0x263A, 0x01}, {0x00E4, 0x84}, {0x2588, 0xDB},
      {0x20AC, -1}, {0x1F600, -1}, {0x00A7, 0x15}, {0x00C0, -1},   {0xFFFF, -1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Utf8ToCp437(c.cp), c.byte) << std::hex << static_cast<std::uint32_t>(c.cp);
}

TEST(Cp437, SystemCopyIsUtf8AndKeepsControlCharacters) {
  EXPECT_EQ(SystemCopy("/srv/ftn/ausg\x84nge"), "/srv/ftn/ausg\u00E4nge");
  EXPECT_EQ(SystemCopy("\xD4\xCD Changed"), "\u2558\u2550 Changed");
  EXPECT_EQ(SystemCopy(std::string("\t\x01\x7F\r\n", 5)), std::string("\t\x01\x7F\r\n", 5));
  // Every byte comes back unchanged from its copy: no two bytes share one.
  std::string all;
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  EXPECT_EQ(ShownCp437(SystemCopy(all)), all);
}

TEST(Cp437, ShownTextHasAStandInForWhatCp437Lacks) {
  struct Case {
    std::string system, shown;
  } cases[] = {
      {"/var/log/ftn/\u043B\u043E\u0433.log", "/var/log/ftn/???.log"},
      {"ausg\u00E4nge \u00DF\u00E9", "ausg\x84nge \xE1\x82"},
      {"\u20AC \U0001F600", "? ?"},
      {"a\xC3", "a?"},          // cut short
      {"\xC3(", "?("},          // no continuation byte
      {"\xC0\x80", "??"},       // overlong
      {"\xED\xA0\x80", "???"},  // a surrogate
      {"\xFF\xFE", "??"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ShownCp437(c.system), c.shown) << c.system;
    // A typed value is taken only when every character has its byte.
    std::string typed;
    const bool whole = c.shown.find('?') == std::string::npos;
    EXPECT_EQ(Cp437FromUtf8(c.system, typed), whole) << c.system;
    if (whole) {
      EXPECT_EQ(typed, c.shown);
    }
  }
}

}  // namespace
}  // namespace vardmol
