#include "platform/key_decoder.h"

#include <gtest/gtest.h>

#include <vector>

namespace vardmol {
namespace {

// A key as the toolkit sees it: the character, or the scan code * 256.
std::uint16_t Code(KeyStroke k) {
  return k.charCode != 0 ? k.charCode : static_cast<std::uint16_t>(k.scanCode << 8);
}

std::vector<std::uint16_t> Drain(KeyDecoder& d) {
  std::vector<std::uint16_t> codes;
  KeyStroke k;
  while (d.Next(k)) codes.push_back(Code(k));
  return codes;
}

struct Case {
  const char* bytes;
  std::vector<std::uint16_t> keys;
};

const Case kCases[] = {
    // xterm cursor and editing keys, normal and application mode
    {"\x1B[A", {0x4800}},
    {"\x1BOB", {0x5000}},
    {"\x1B[D", {0x4B00}},
    {"\x1BOC", {0x4D00}},
    {"\x1B[H", {0x4700}},
    {"\x1BOF", {0x4F00}},
    {"\x1B[2~", {0x5200}},
    {"\x1B[3~", {0x5300}},
    {"\x1B[5~", {0x4900}},
    {"\x1B[6~", {0x5100}},
    // VT220 and rxvt Home / End
    {"\x1B[1~", {0x4700}},
    {"\x1B[4~", {0x4F00}},
    {"\x1B[7~", {0x4700}},
    {"\x1B[8~", {0x4F00}},
    // function keys in their several forms
    {"\x1BOP", {0x3B00}},
    {"\x1BOS", {0x3E00}},
    {"\x1B[11~", {0x3B00}},
    {"\x1B[15~", {0x3F00}},
    {"\x1B[21~", {0x4400}},
    {"\x1B[23~", {0x8500}},
    {"\x1B[24~", {0x8600}},
    {"\x1B[[A", {0x3B00}},
    {"\x1B[[E", {0x3F00}},
    // xterm modifiers
    {"\x1B[1;5D", {0x7300}},
    {"\x1B[1;5C", {0x7400}},
    {"\x1B[3;5~", {0x9300}},
    {"\x1B[1;2P", {0x5400}},
    {"\x1B[1;5P", {0x5E00}},
    {"\x1B[1;3P", {0x6800}},
    {"\x1B[21;2~", {0x5D00}},
    {"\x1B[1;2A", {0x4800}},
    {"\x1B[1;7D", {0x7300}},
    {"\x1BO5P", {0x5E00}},
    // rxvt modifiers and the Esc prefix for Alt
    {"\x1BOd", {0x7300}},
    {"\x1B[3^", {0x9300}},
    {"\x1B[11^", {0x5E00}},
    {"\x1B\x1B[D", {0x9B00}},
    {"\x1Bx", {0x2D00}},
    {"\x1B"
     "1",
     {0x7800}},
    // single bytes
    {"\x7F", {0x0008}},
    {"\x08", {0x0008}},
    {"\r", {0x000D}},
    {"\t", {0x0009}},
    {"\x14\x17\x19", {0x0014, 0x0017, 0x0019}},
    {"ab", {'a', 'b'}},
    // UTF-8 to CP437; a character without a CP437 byte gives no key
    {"\xC3\xA4", {0x0084}},
    {"\xE2\x96\x88", {0x00DB}},
    {"\xCE\xB1", {0x00E0}},
    {"x\xE2\x82\xACy", {'x', 'y'}},
    {"\xF0\x9F\x98\x80z", {'z'}},
    {"\x80\xC3z", {'z'}},
    // unknown sequences are swallowed whole, never delivered as characters
    {"\x1B[99~q", {'q'}},
    {"\x1B[1;5Xq", {'q'}},
    {"\x1B[?1;2cq", {'q'}},
    {"\x1BO~q", {'q'}},
    {"\x1B[[Zq", {'q'}},
    // a sequence broken off by another one
    {"\x1B[1\x1B[A", {0x4800}},
    {"\x1B[A\x1B[B\x1B[C", {0x4800, 0x5000, 0x4D00}},
};

TEST(KeyDecoder, SequencesInOneRead) {
  for (const Case& c : kCases) {
    KeyDecoder d;
    d.Feed(c.bytes);
    EXPECT_EQ(Drain(d), c.keys) << "bytes: " << testing::PrintToString(std::string(c.bytes));
    EXPECT_FALSE(d.Incomplete()) << testing::PrintToString(std::string(c.bytes));
  }
}

TEST(KeyDecoder, SequencesSplitOverReads) {
  for (const Case& c : kCases) {
    std::string bytes = c.bytes;
    for (std::size_t cut = 1; cut < bytes.size(); ++cut) {
      KeyDecoder d;
      d.Feed(bytes.substr(0, cut));
      std::vector<std::uint16_t> keys = Drain(d);
      d.Feed(bytes.substr(cut));
      for (auto k : Drain(d)) keys.push_back(k);
      EXPECT_EQ(keys, c.keys) << testing::PrintToString(bytes) << " cut at " << cut;
    }
  }
}

TEST(KeyDecoder, LoneEscWaitsForTheTimeout) {
  KeyDecoder d;
  d.Feed("\x1B");
  EXPECT_TRUE(Drain(d).empty());
  EXPECT_TRUE(d.Incomplete());
  d.Expire();
  EXPECT_EQ(Drain(d), std::vector<std::uint16_t>{0x001B});
  EXPECT_FALSE(d.Incomplete());

  d.Feed("\x1B\x1B");
  d.Expire();
  EXPECT_EQ(Drain(d), (std::vector<std::uint16_t>{0x001B, 0x001B}));

  // Esc then Enter typed together: Esc is not lost in front of a control byte.
  d.Feed("\x1B\r");
  EXPECT_EQ(Drain(d), (std::vector<std::uint16_t>{0x001B, 0x000D}));
}

TEST(KeyDecoder, ExpireDropsPartsOfSequencesAndCharacters) {
  for (const char* part : {"\x1B[", "\x1B[1;5", "\xE2\x96", "\x1B\x1B["}) {
    KeyDecoder d;
    d.Feed(part);
    d.Expire();
    std::vector<std::uint16_t> keys = Drain(d);
    for (auto k : keys) EXPECT_EQ(k, 0x001B) << testing::PrintToString(std::string(part));
    EXPECT_FALSE(d.Incomplete());
    d.Feed("k");
    keys = Drain(d);
    ASSERT_FALSE(keys.empty());
    EXPECT_EQ(keys.back(), 'k') << "a later key must not be eaten by the cut sequence";
  }
}

TEST(KeyDecoder, LongUnknownSequenceIsSwallowedWhole) {
  KeyDecoder d;
  d.Feed("\x1B[" + std::string(100, '1') + "~z");
  EXPECT_EQ(Drain(d), std::vector<std::uint16_t>{'z'});
}

TEST(KeyDecoder, CharE0KeepsScanZero) {
  KeyDecoder d;
  d.Feed("\xCE\xB1");  // alpha, CP437 0xE0
  KeyStroke k;
  ASSERT_TRUE(d.Next(k));
  EXPECT_EQ(k.charCode, 0xE0);
  EXPECT_EQ(k.scanCode, 0);
}

// A whole character CP437 lacks is refused (the console beeps); bytes that
// are no character at all are only dropped.
TEST(KeyDecoder, CharactersCp437LacksAreCountedForTheBeep) {
  KeyDecoder d;
  d.Feed("x\xE2\x82\xAC\xD0\xBB\x80\xC3\xA4\xF0\x9F\x98");
  d.Feed("\x80y");
  EXPECT_EQ(Drain(d), (std::vector<std::uint16_t>{'x', 0x84, 'y'}));
  EXPECT_EQ(d.TakeRefused(), 3u);  // euro sign, Cyrillic el, emoji
  EXPECT_EQ(d.TakeRefused(), 0u);
}

}  // namespace
}  // namespace vardmol
