// Fuzz target: the field editor on arbitrary key scripts.
//
// Input: capacity, display width, flags, window width, window height, home
// column, home row, scheme, insert mode, starting text length, the starting
// text, then the key script: a byte below 32 is a key from kKeys, any other
// byte the character key of that code. When the script is used up the
// keyboard gives Esc, which ends every edit after at most two presses.
//
// Checked: the text stays within its capacity (a longer starting text stays
// whole, and the directory flag may add one separator); typed characters
// keep to the field's class and case; nothing outside the field's cells
// changes; the settled field shows the text; the cursor is hidden after.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "tui/field.h"
#include "tui/screen.h"
#include "tui/windows.h"

namespace {

using vardmol::KeyCode;
using vardmol::MemoryScreen;
using vardmol::Text;

constexpr KeyCode kKeys[] = {
    vardmol::kKeyInsert,    vardmol::kKeyDelete,   vardmol::kKeyCtrlY,     vardmol::kKeyCtrlDelete,
    vardmol::kKeyCtrlT,     vardmol::kKeyCtrlW,    vardmol::kKeyBackspace, vardmol::kKeyLeft,
    vardmol::kKeyRight,     vardmol::kKeyCtrlLeft, vardmol::kKeyCtrlRight, vardmol::kKeyHome,
    vardmol::kKeyEnd,       vardmol::kKeyEsc,      vardmol::kKeyF1,        vardmol::kKeyUp,
    vardmol::kKeyDown,      vardmol::kKeyTab,      vardmol::kKeyF10,       vardmol::kKeyShiftF1,
    vardmol::kKeyLeft,      vardmol::kKeyRight,    vardmol::kKeyBackspace, vardmol::kKeyDelete,
    vardmol::kKeyInsert,    vardmol::kKeyHome,     vardmol::kKeyEnd,       vardmol::kKeyCtrlLeft,
    vardmol::kKeyCtrlRight, vardmol::kKeyEsc,      vardmol::kKeyCtrlW,     vardmol::kKeyEnter,
};
static_assert(sizeof kKeys / sizeof kKeys[0] == 32);

// The character classes of the flags, in the order in which they decide.
bool InClass(std::uint8_t c, vardmol::FieldFlags flags) {
  auto digit = [c] { return c >= '0' && c <= '9'; };
  if (flags & vardmol::kFieldDigits) return digit();
  if (flags & vardmol::kFieldPattern)
    return digit() || c == '*' || c == '.' || c == '/' || c == ':' || c == '?';
  if (flags & vardmol::kFieldAddress) return digit() || c == '.' || c == '/' || c == ':';
  if (flags & vardmol::kFieldDigitsColon) return digit() || c == ':';
  return c >= 32;
}

// Each character of the result that could not have been typed must come
// from the starting text, at most as often as it stands there.
void CheckTypedCharacters(const Text& start, const Text& result, vardmol::FieldFlags flags) {
  std::array<int, 256> fromStart{};
  for (std::size_t i = 0; i < start.size(); ++i) ++fromStart[start.Byte(i)];
  std::size_t end = result.size();
  if ((flags & vardmol::kFieldDirectory) && end > 0 && result[end - 1] == vardmol::kFieldSeparator)
    --end;  // the separator the flag appends
  for (std::size_t i = 0; i < end; ++i) {
    std::uint8_t c = result.Byte(i);
    bool typable = InClass(c, flags) && !((flags & vardmol::kFieldUpper) && c >= 'a' && c <= 'z');
    if (!typable) FUZZ_CHECK(--fromStart[c] >= 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vardmol::fuzz::ByteReader in(data, size);
  MemoryScreen& screen = vardmol::fuzz::FreshScreen();
  for (int row = 0; row < vardmol::kScreenRows; ++row)
    vardmol::WriteScreenNCell(static_cast<std::uint8_t>('A' + row), 0x07, vardmol::kScreenCols, row,
                              0);

  const std::uint8_t capacity = static_cast<std::uint8_t>(1 + in.Byte() % 255);
  const std::uint8_t displayWidth = in.Byte();
  const vardmol::FieldFlags flags = in.Byte();
  // A framed window with room for a field of at least one cell.
  const std::uint16_t width = static_cast<std::uint16_t>(5 + in.Byte() % 76);
  const std::uint16_t height = static_cast<std::uint16_t>(3 + in.Byte() % 23);
  const std::int16_t innerWidth = static_cast<std::int16_t>(width - 2);
  const std::int16_t home = static_cast<std::int16_t>(1 + in.Byte() % (innerWidth - 2));
  const std::int16_t homeRow = static_cast<std::int16_t>(1 + in.Byte() % (height - 2));
  const std::uint8_t scheme = static_cast<std::uint8_t>(in.Byte() % vardmol::kSchemeCount);
  vardmol::InsertMode = in.Byte() & 1;
  std::size_t startLength = in.Byte();
  std::string_view startBytes = in.Rest().substr(0, startLength);
  const Text start(startBytes);
  for (std::size_t i = 0; i < startBytes.size(); ++i) in.Byte();
  while (!in.Empty()) {
    std::uint8_t b = in.Byte();
    if (b < 32)
      screen.PushKeyCode(kKeys[b]);
    else
      screen.PushKey(b, 0);
  }

  vardmol::OpenWindow(vardmol::WinArea{1, 1, width, height}, vardmol::kFrame, scheme);
  const vardmol::WindowRec& w = *vardmol::CurrentWindow;
  std::optional<vardmol::fuzz::BlockTail> recordTail(std::in_place, &w, sizeof w);
  std::array<std::uint8_t, vardmol::kScreenBufferBytes> before;
  std::memcpy(before.data(), screen.Cells(), before.size());

  const vardmol::FieldSpec shape = vardmol::MakeFieldSpec(capacity, displayWidth);
  Text result = vardmol::EditAt(static_cast<std::uint16_t>(home),
                                static_cast<std::uint16_t>(homeRow), start, shape, flags);

  // Length: typing stops at the capacity; Esc brings back the starting text.
  std::size_t limit = std::max<std::size_t>(capacity, start.size());
  if (flags & vardmol::kFieldDirectory) limit += 1;
  FUZZ_CHECK(result.size() <= std::min<std::size_t>(limit, 255));
  if ((flags & vardmol::kFieldDirectory) && !result.empty() && result.size() < 255)
    FUZZ_CHECK(result[result.size() - 1] == vardmol::kFieldSeparator);
  CheckTypedCharacters(start, result, flags);

  FUZZ_CHECK(screen.CursorHidden());
  FUZZ_CHECK(screen.EmptyReads() <= 2);
  FUZZ_CHECK(vardmol::CurrentWindow == &w && w.CurRow == homeRow);

  // Only the field's row, from the left marker to the right marker, changed.
  const int fieldWidth =
      std::min<int>(displayWidth == 0 ? capacity : displayWidth, innerWidth - home - 1);
  const int fieldRow = w.Top + homeRow;
  const int firstCol = w.Left + home, lastCol = firstCol + fieldWidth + 1;
  for (int row = 0; row < vardmol::kScreenRows; ++row) {
    for (int col = 0; col < vardmol::kScreenCols; ++col) {
      if (row == fieldRow && col >= firstCol && col <= lastCol) continue;
      int at = 2 * (row * vardmol::kScreenCols + col);
      FUZZ_CHECK(screen.Cells()[at] == before[at] && screen.Cells()[at + 1] == before[at + 1]);
    }
  }
  // The settled field: the visible part of the text in the window's colour.
  const vardmol::ColorScheme& colours = vardmol::SchemeTable[scheme];
  const std::size_t shown = std::min<std::size_t>(result.size(), fieldWidth);
  for (std::size_t i = 0; i < shown; ++i) {
    FUZZ_CHECK(screen.CharAt(fieldRow, firstCol + 1 + static_cast<int>(i)) == result.Byte(i));
    FUZZ_CHECK(screen.AttrAt(fieldRow, firstCol + 1 + static_cast<int>(i)) == colours.Attr[1]);
  }
  if (result.size() > static_cast<std::size_t>(fieldWidth))
    FUZZ_CHECK(screen.CharAt(fieldRow, lastCol) == 0x10);

  recordTail.reset();
  vardmol::CloseWindow();
  vardmol::InsertMode = true;
  return 0;
}
