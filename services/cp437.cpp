#include "services/cp437.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

namespace vardmol {
namespace {

constexpr char16_t kLow[32] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
    0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
    0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
};

constexpr char16_t kHigh[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

// Code points of the glyphs outside ASCII, sorted, with their bytes.
using ReverseTable = std::array<std::pair<char16_t, std::uint8_t>, 31 + 1 + 128>;

ReverseTable BuildReverse() {
  ReverseTable table{};
  std::size_t n = 0;
  for (int b = 1; b < 32; ++b) table[n++] = {kLow[b], static_cast<std::uint8_t>(b)};
  table[n++] = {0x2302, 0x7F};
  for (int b = 0; b < 128; ++b) table[n++] = {kHigh[b], static_cast<std::uint8_t>(0x80 + b)};
  std::sort(table.begin(), table.end());
  return table;
}

constexpr char32_t UnicodeOf(std::uint8_t byte) {
  if (byte < 32) return kLow[byte];
  if (byte == 0x7F) return 0x2302;
  if (byte < 0x80) return byte;
  return kHigh[byte - 0x80];
}

constexpr Utf8Form EncodeUtf8(char32_t cp) {
  Utf8Form f;
  if (cp < 0x80) {
    f.length = 1;
    f.bytes[0] = static_cast<char>(cp);
  } else if (cp < 0x800) {
    f.length = 2;
    f.bytes[0] = static_cast<char>(0xC0 | (cp >> 6));
    f.bytes[1] = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    f.length = 3;
    f.bytes[0] = static_cast<char>(0xE0 | (cp >> 12));
    f.bytes[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    f.bytes[2] = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return f;
}

constexpr std::array<Utf8Form, 256> MakeUtf8Table() {
  std::array<Utf8Form, 256> table{};
  for (int b = 0; b < 256; ++b) table[b] = EncodeUtf8(UnicodeOf(static_cast<std::uint8_t>(b)));
  return table;
}

}  // namespace

// Made once at compile time, so that a byte costs one look-up instead of
// a code point and its encoding.
constexpr std::array<Utf8Form, 256> kCp437Utf8 = MakeUtf8Table();

namespace {

// How many bytes from the start of text lie in [low, high): those that go
// out as they are.
std::size_t PlainPrefix(std::string_view text, unsigned char low, unsigned char high) {
  std::size_t i = 0;
  while (i < text.size() && static_cast<unsigned char>(text[i] - low) < high - low) ++i;
  return i;
}

// Bytes in [low, high) as they are, in runs; the others in their UTF-8
// form.
void AppendConverted(std::string& out, std::string_view bytes, unsigned char low,
                     unsigned char high) {
  while (!bytes.empty()) {
    const std::size_t plain = PlainPrefix(bytes, low, high);
    out.append(bytes.data(), plain);
    bytes.remove_prefix(plain);
    for (; !bytes.empty(); bytes.remove_prefix(1)) {
      const auto c = static_cast<unsigned char>(bytes[0]);
      if (c >= low && c < high) break;
      const Utf8Form& f = kCp437Utf8[c];
      out.append(f.bytes, f.length);
    }
  }
}

}  // namespace

char32_t Cp437ToUnicode(std::uint8_t byte) {
  return UnicodeOf(byte);
}

std::string Cp437ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 3);
  // The bytes below 32 and 0x7F are glyphs here.
  AppendConverted(out, bytes, 0x20, 0x7F);
  return out;
}

int Utf8ToCp437(char32_t cp) {
  if (cp < 0x80) return static_cast<int>(cp);
  if (cp > 0xFFFF) return -1;
  static const ReverseTable table = BuildReverse();
  auto it = std::lower_bound(table.begin(), table.end(), cp,
                             [](const auto& entry, char32_t key) { return entry.first < key; });
  if (it == table.end() || it->first != cp) return -1;
  return it->second;
}

namespace {

// How many bytes from the start of text are ASCII, eight at a time.
std::size_t AsciiPrefix(std::string_view text) {
  std::size_t i = 0;
  for (std::uint64_t word; i + 8 <= text.size(); i += 8) {
    std::memcpy(&word, text.data() + i, 8);
    if ((word & 0x8080808080808080u) != 0) break;
  }
  while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) ++i;
  return i;
}

}  // namespace

std::string SystemCopy(std::string_view cp437) {
  // Names are nearly always ASCII: then the copy is the text itself.
  const std::size_t plain = AsciiPrefix(cp437);
  if (plain == cp437.size()) return std::string(cp437);
  std::string out;
  out.reserve(plain + (cp437.size() - plain) * 3);
  // ASCII control characters and 0x7F go to the system as they are.
  AppendConverted(out, cp437, 0, 0x80);
  return out;
}

namespace {

// The length of the well-formed UTF-8 character at text[i] (text[i] >= 0x80)
// with its code point, or 0 when the bytes there are not one.
std::size_t DecodeUtf8(std::string_view text, std::size_t i, char32_t& cp) {
  const auto lead = static_cast<unsigned char>(text[i]);
  const std::size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                             : lead >= 0xE0 && lead <= 0xEF ? 3
                             : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                            : 0;
  if (length == 0 || i + length > text.size()) return 0;
  cp = lead & (0xFF >> (length + 1));
  for (std::size_t n = 1; n < length; ++n) {
    const auto c = static_cast<unsigned char>(text[i + n]);
    if ((c & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (c & 0x3F);
  }
  const bool valid = length == 2 || (length == 3 && cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF)) ||
                     (length == 4 && cp >= 0x10000 && cp <= 0x10FFFF);
  return valid ? length : 0;
}

}  // namespace

namespace {

// UTF-8 to CP437 bytes appended to out. A character CP437 lacks, or a byte
// that is not UTF-8, becomes standIn; with standIn 0 it ends the conversion
// with false instead.
bool AppendCp437(std::string_view text, char standIn, std::string& out) {
  for (std::size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      // ASCII is the same in both: the whole run at once.
      const std::size_t run = AsciiPrefix(text.substr(i));
      out.append(text.data() + i, run);
      i += run;
      continue;
    }
    char32_t cp = 0;
    const std::size_t length = DecodeUtf8(text, i, cp);
    const int byte = length != 0 ? Utf8ToCp437(cp) : -1;
    if (byte < 0 && standIn == 0) return false;
    out.push_back(byte >= 0 ? static_cast<char>(byte) : standIn);
    i += length != 0 ? length : 1;
  }
  return true;
}

}  // namespace

std::string ShownCp437(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendCp437(text, kStandIn, out);
  return out;
}

bool Cp437FromUtf8(std::string_view utf8, std::string& out) {
  return AppendCp437(utf8, 0, out);
}

}  // namespace vardmol
