#include "platform/key_decoder.h"

#include <cstdint>
#include <optional>

#include "services/ascii.h"
#include "services/cp437.h"

namespace vardmol {
namespace {

// The scan codes of a key without a character, plain and with a modifier.
struct ScanSet {
  std::uint8_t plain, shift, ctrl, alt;
};

enum class Key : std::uint8_t {
  kF1,
  kF2,
  kF3,
  kF4,
  kF5,
  kF6,
  kF7,
  kF8,
  kF9,
  kF10,
  kF11,
  kF12,
  kUp,
  kDown,
  kLeft,
  kRight,
  kHome,
  kEnd,
  kPgUp,
  kPgDn,
  kIns,
  kDel,
};

constexpr ScanSet kScans[] = {
    {0x3B, 0x54, 0x5E, 0x68}, {0x3C, 0x55, 0x5F, 0x69}, {0x3D, 0x56, 0x60, 0x6A},
    {0x3E, 0x57, 0x61, 0x6B}, {0x3F, 0x58, 0x62, 0x6C}, {0x40, 0x59, 0x63, 0x6D},
    {0x41, 0x5A, 0x64, 0x6E}, {0x42, 0x5B, 0x65, 0x6F}, {0x43, 0x5C, 0x66, 0x70},
    {0x44, 0x5D, 0x67, 0x71}, {0x85, 0x87, 0x89, 0x8B}, {0x86, 0x88, 0x8A, 0x8C},
    {0x48, 0x48, 0x8D, 0x98}, {0x50, 0x50, 0x91, 0xA0}, {0x4B, 0x4B, 0x73, 0x9B},
    {0x4D, 0x4D, 0x74, 0x9D}, {0x47, 0x47, 0x77, 0x97}, {0x4F, 0x4F, 0x75, 0x9F},
    {0x49, 0x49, 0x84, 0x99}, {0x51, 0x51, 0x76, 0xA1}, {0x52, 0x52, 0x92, 0xA2},
    {0x53, 0x53, 0x93, 0xA3},
};

// Modifier bits as xterm counts them (parameter value - 1).
constexpr int kShift = 1, kAlt = 2, kCtrl = 4;

enum class Intro : std::uint8_t { kCsi, kSs3, kLinuxFn };

// One row of the sequence table: introducer, first parameter (0 = none),
// final byte, key, and modifiers the sequence itself stands for (rxvt).
struct Sequence {
  Intro intro;
  int number;
  char final;
  Key key;
  int mods;
};

constexpr Sequence kSequences[] = {
    // Cursor keys: xterm normal and application mode, rxvt Shift and Ctrl.
    {Intro::kCsi, 0, 'A', Key::kUp, 0},
    {Intro::kCsi, 0, 'B', Key::kDown, 0},
    {Intro::kCsi, 0, 'C', Key::kRight, 0},
    {Intro::kCsi, 0, 'D', Key::kLeft, 0},
    {Intro::kCsi, 0, 'H', Key::kHome, 0},
    {Intro::kCsi, 0, 'F', Key::kEnd, 0},
    {Intro::kSs3, 0, 'A', Key::kUp, 0},
    {Intro::kSs3, 0, 'B', Key::kDown, 0},
    {Intro::kSs3, 0, 'C', Key::kRight, 0},
    {Intro::kSs3, 0, 'D', Key::kLeft, 0},
    {Intro::kSs3, 0, 'H', Key::kHome, 0},
    {Intro::kSs3, 0, 'F', Key::kEnd, 0},
    {Intro::kCsi, 0, 'a', Key::kUp, kShift},
    {Intro::kCsi, 0, 'b', Key::kDown, kShift},
    {Intro::kCsi, 0, 'c', Key::kRight, kShift},
    {Intro::kCsi, 0, 'd', Key::kLeft, kShift},
    {Intro::kSs3, 0, 'a', Key::kUp, kCtrl},
    {Intro::kSs3, 0, 'b', Key::kDown, kCtrl},
    {Intro::kSs3, 0, 'c', Key::kRight, kCtrl},
    {Intro::kSs3, 0, 'd', Key::kLeft, kCtrl},
    // F1 to F4: xterm SS3 and CSI 1;m forms, VT220 / rxvt CSI 11~ to 14~.
    {Intro::kSs3, 0, 'P', Key::kF1, 0},
    {Intro::kSs3, 0, 'Q', Key::kF2, 0},
    {Intro::kSs3, 0, 'R', Key::kF3, 0},
    {Intro::kSs3, 0, 'S', Key::kF4, 0},
    {Intro::kCsi, 0, 'P', Key::kF1, 0},
    {Intro::kCsi, 0, 'Q', Key::kF2, 0},
    {Intro::kCsi, 0, 'R', Key::kF3, 0},
    {Intro::kCsi, 0, 'S', Key::kF4, 0},
    {Intro::kCsi, 11, '~', Key::kF1, 0},
    {Intro::kCsi, 12, '~', Key::kF2, 0},
    {Intro::kCsi, 13, '~', Key::kF3, 0},
    {Intro::kCsi, 14, '~', Key::kF4, 0},
    {Intro::kCsi, 15, '~', Key::kF5, 0},
    {Intro::kCsi, 17, '~', Key::kF6, 0},
    {Intro::kCsi, 18, '~', Key::kF7, 0},
    {Intro::kCsi, 19, '~', Key::kF8, 0},
    {Intro::kCsi, 20, '~', Key::kF9, 0},
    {Intro::kCsi, 21, '~', Key::kF10, 0},
    {Intro::kCsi, 23, '~', Key::kF11, 0},
    {Intro::kCsi, 24, '~', Key::kF12, 0},
    // Editing keys: VT220 (1 Home, 4 End) and rxvt (7 Home, 8 End).
    {Intro::kCsi, 1, '~', Key::kHome, 0},
    {Intro::kCsi, 2, '~', Key::kIns, 0},
    {Intro::kCsi, 3, '~', Key::kDel, 0},
    {Intro::kCsi, 4, '~', Key::kEnd, 0},
    {Intro::kCsi, 5, '~', Key::kPgUp, 0},
    {Intro::kCsi, 6, '~', Key::kPgDn, 0},
    {Intro::kCsi, 7, '~', Key::kHome, 0},
    {Intro::kCsi, 8, '~', Key::kEnd, 0},
    // Linux console F1 to F5.
    {Intro::kLinuxFn, 0, 'A', Key::kF1, 0},
    {Intro::kLinuxFn, 0, 'B', Key::kF2, 0},
    {Intro::kLinuxFn, 0, 'C', Key::kF3, 0},
    {Intro::kLinuxFn, 0, 'D', Key::kF4, 0},
    {Intro::kLinuxFn, 0, 'E', Key::kF5, 0},
};

// Alt with a letter or digit as the PC keyboard gives it.
std::uint8_t AltCharScan(char c) {
  static constexpr char kRows[] = "qwertyuiop\0\0\0\0asdfghjkl\0\0\0\0\0zxcvbnm";
  c = AsciiLower(c);
  if (IsAsciiLower(c)) {
    for (std::size_t i = 0; i < sizeof kRows - 1; ++i) {
      if (kRows[i] == c) return static_cast<std::uint8_t>(0x10 + i);
    }
  }
  if (c >= '1' && c <= '9') return static_cast<std::uint8_t>(0x78 + (c - '1'));
  if (c == '0') return 0x81;
  if (c == '-') return 0x82;
  if (c == '=') return 0x83;
  return 0;
}

KeyStroke ScanKey(std::uint8_t scan) {
  return KeyStroke{0, scan};
}

KeyStroke WithMods(Key key, int mods) {
  const ScanSet& s = kScans[static_cast<int>(key)];
  if (mods & kCtrl) return ScanKey(s.ctrl);
  if (mods & kAlt) return ScanKey(s.alt);
  if (mods & kShift) return ScanKey(s.shift);
  return ScanKey(s.plain);
}

// Result of looking at the front of the pending bytes.
struct Step {
  enum Kind { kNeedMore, kDeliver, kDrop, kRefuse } kind;
  std::size_t used = 0;
  KeyStroke key{};
};

Step NeedMore() {
  return Step{Step::kNeedMore, 0, {}};
}
Step Drop(std::size_t used) {
  return Step{Step::kDrop, used, {}};
}
// A whole character that CP437 lacks: no key, but the user hears it.
Step Refuse(std::size_t used) {
  return Step{Step::kRefuse, used, {}};
}
Step Deliver(std::size_t used, KeyStroke key) {
  return Step{Step::kDeliver, used, key};
}

Step FromTable(Intro intro, int number, char final, int mods, std::size_t used) {
  for (const Sequence& s : kSequences) {
    if (s.intro != intro || s.final != final) continue;
    // A letter final takes "1" (xterm with modifiers) as well as nothing.
    bool numberFits = s.number == number || (s.number == 0 && number == 1);
    if (numberFits) return Deliver(used, WithMods(s.key, mods | s.mods));
  }
  return Drop(used);
}

// "ESC [" has been seen at in[0..1]; in may hold an Alt prefix before it.
Step ParseCsi(std::string_view in, std::size_t start, int mods) {
  std::size_t i = start;
  if (i < in.size() && in[i] == '[') {  // Linux console: ESC [ [ A .. E
    if (i + 1 >= in.size()) return NeedMore();
    return FromTable(Intro::kLinuxFn, 0, in[i + 1], mods, i + 2);
  }
  int params[2] = {0, 0};
  int count = 0;
  bool privateForm = false;  // "?", "<", "=", ">" or ":" mark a reply, never a key
  for (; i < in.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(in[i]);
    if (c >= '0' && c <= '9') {
      if (count < 2 && params[count] < 10000) params[count] = params[count] * 10 + (c - '0');
    } else if (c == ';') {
      ++count;
    } else if (c == ':' || (c >= 0x3C && c <= 0x3F)) {
      privateForm = true;
    } else if (c == '$' || (c >= 0x40 && c <= 0x7E)) {
      int seqMods = count >= 1 && params[1] > 1 ? params[1] - 1 : 0;
      int rxvtMods = c == '$' ? kShift : c == '^' ? kCtrl : c == '@' ? kCtrl | kShift : 0;
      char final = rxvtMods ? '~' : static_cast<char>(c);
      if (privateForm) return Drop(i + 1);
      return FromTable(Intro::kCsi, params[0], final, mods | seqMods | rxvtMods, i + 1);
    } else if (c >= 0x20 && c <= 0x2F) {
      // Intermediate bytes: part of an unknown sequence.
    } else {
      // Broken off by a byte that cannot be inside a sequence: drop what
      // came before, so the byte starts afresh.
      return Drop(i);
    }
  }
  return NeedMore();
}

Step ParseSs3(std::string_view in, std::size_t start, int mods) {
  std::size_t i = start;
  int seqMods = 0;
  // Some terminals put the modifier number between ESC O and the final.
  for (; i < in.size() && in[i] >= '0' && in[i] <= '9'; ++i) seqMods = in[i] - '0' - 1;
  if (i >= in.size()) return NeedMore();
  if (in[i] == 'M') return Deliver(i + 1, KeyStroke{0x0D, 0x1C});  // keypad Enter
  return FromTable(Intro::kSs3, 0, in[i], mods | (seqMods > 0 ? seqMods : 0), i + 1);
}

// in[0] is ESC.
Step ParseEscape(std::string_view in) {
  if (in.size() < 2) return NeedMore();
  char second = in[1];
  if (second == '[') return ParseCsi(in, 2, 0);
  if (second == 'O') return ParseSs3(in, 2, 0);
  if (second == '\x1B') {
    // ESC ESC [ ...: a sequence with Alt (rxvt); otherwise the first ESC is Esc.
    if (in.size() < 3) return NeedMore();
    if (in[2] == '[') return ParseCsi(in, 3, kAlt);
    if (in[2] == 'O') return ParseSs3(in, 3, kAlt);
    return Deliver(1, kEscKey);
  }
  unsigned char c = static_cast<unsigned char>(second);
  if (c >= 0x20 && c < 0x7F) {
    std::uint8_t scan = AltCharScan(second);
    return scan ? Deliver(2, ScanKey(scan)) : Drop(2);
  }
  return Deliver(1, kEscKey);
}

std::optional<std::size_t> Utf8Length(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return std::nullopt;
}

Step ParseUtf8(std::string_view in) {
  auto lead = static_cast<unsigned char>(in[0]);
  auto length = Utf8Length(lead);
  if (!length) return Drop(1);
  char32_t cp = lead & (0xFF >> (*length + 1));
  for (std::size_t i = 1; i < *length; ++i) {
    if (i >= in.size()) return NeedMore();
    auto c = static_cast<unsigned char>(in[i]);
    if ((c & 0xC0) != 0x80) return Drop(i);
    cp = (cp << 6) | (c & 0x3F);
  }
  bool valid = (*length == 3 && cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF)) ||
               (*length == 4 && cp >= 0x10000 && cp <= 0x10FFFF) || *length == 2;
  // Keys change code page here: UTF-8 input becomes CP437 bytes.
  if (!valid) return Drop(*length);
  int byte = Utf8ToCp437(cp);
  if (byte < 0) return Refuse(*length);
  return Deliver(*length, KeyStroke{static_cast<std::uint8_t>(byte), 0});
}

Step ParseOne(std::string_view in) {
  auto c = static_cast<unsigned char>(in[0]);
  switch (c) {
    case 0x1B:
      return ParseEscape(in);
    case 0x00:
      return Deliver(1, ScanKey(0x03));  // Ctrl+Space / Ctrl+2
    case 0x08:
    case 0x7F:
      return Deliver(1, KeyStroke{0x08, 0x0E});
    case 0x09:
      return Deliver(1, KeyStroke{0x09, 0x0F});
    case 0x0D:
      return Deliver(1, KeyStroke{0x0D, 0x1C});
    default:
      break;
  }
  if (c < 0x80) return Deliver(1, KeyStroke{c, 0});
  return ParseUtf8(in);
}

}  // namespace

void KeyDecoder::Feed(std::string_view bytes) {
  pending_.append(bytes);
  Decode();
}

void KeyDecoder::Decode() {
  std::size_t at = 0;
  while (at < pending_.size()) {
    Step step = ParseOne(std::string_view(pending_).substr(at));
    if (step.kind == Step::kNeedMore) break;
    if (step.kind == Step::kDeliver) ready_.push_back(step.key);
    if (step.kind == Step::kRefuse) ++refused_;
    at += step.used;
  }
  pending_.erase(0, at);
}

bool KeyDecoder::Next(KeyStroke& key) {
  if (ready_.empty()) return false;
  key = ready_.front();
  ready_.pop_front();
  return true;
}

void KeyDecoder::Expire() {
  while (!pending_.empty()) {
    const bool escape = pending_[0] == '\x1B';
    if (escape && pending_.size() == 1) {
      ready_.push_back(kEscKey);
      pending_.clear();
    } else if (pending_ == "\x1BO") {
      ready_.push_back(ScanKey(AltCharScan('o')));
      pending_.clear();
    } else if (escape && pending_[1] == '\x1B') {
      ready_.push_back(kEscKey);
      pending_.erase(0, 1);
      Decode();
    } else {
      pending_.clear();  // a UTF-8 character or a sequence cut short
    }
  }
}

std::size_t KeyDecoder::TakeRefused() {
  std::size_t n = refused_;
  refused_ = 0;
  return n;
}

void KeyDecoder::Clear() {
  pending_.clear();
  ready_.clear();
  refused_ = 0;
}

}  // namespace vardmol
