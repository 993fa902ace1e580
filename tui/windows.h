// Stacked windows over a saved background, with frame, shadow, colour scheme
// and a text cursor, and the text writer with in-band markup that writes into
// the current window. The console output channel reaches it through
// WindowDevice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "services/counted_string.h"

namespace vardmol {

// The toolkit's shared records name their fields in CamelCase, as every
// caller of the toolkit knows them.
// NOLINTBEGIN(readability-identifier-naming)
struct WindowRec {
  WindowRec* Prev;      // opened just before this one
  WindowRec* Next;      // opened just after this one
  WindowRec* ReturnTo;  // current when this one was opened
  std::int16_t Left;    // screen column of the outer left edge (0-based)
  std::int16_t Top;     // screen row of the outer top edge (0-based)
  std::int16_t InnerWidth;
  std::int16_t InnerHeight;
  std::int16_t Width;  // outer size, frame and shadow included
  std::int16_t Height;
  std::int16_t CurCol;  // window cursor, 1-based in the text area
  std::int16_t CurRow;
  // Both blocks are null on a console that keeps no cells.
  std::uint8_t* Image;    // Width * Height cells: own cells while hidden
  std::uint8_t* Under;    // Width * Height cells: the screen underneath
  std::uint8_t Frame;     // 2 frame, 3 frame and shadow, else none
  std::int8_t Scheme;     // index into SchemeTable
  std::uint8_t* BarSave;  // 200 bytes under the selection bar
  std::uint16_t BarBytes;
  std::uint16_t BarCol;
  std::uint16_t BarRow;
  std::uint8_t Hidden;  // 1 while hidden
};

// Outer area of a new window: 1-based column and row of the top-left corner.
struct WinArea {
  std::uint16_t Col;
  std::uint16_t Row;
  std::uint16_t Width;
  std::uint16_t Height;
};

struct ColorScheme {
  std::uint8_t FillChar;
  std::uint8_t Attr[8];  // indexed by the markup state
};
// NOLINTEND(readability-identifier-naming)

inline constexpr int kSchemeCount = 9;
extern const ColorScheme SchemeTable[kSchemeCount];

// The roles of the entries of SchemeTable.
inline constexpr std::uint8_t kDesktopScheme = 0;   // desktop pattern of the setup screen
inline constexpr std::uint8_t kStatusScheme = 1;    // status line of the setup screen
inline constexpr std::uint8_t kWorkScheme = 2;      // processing window, setup box
inline constexpr std::uint8_t kQuestionScheme = 3;  // question boxes
inline constexpr std::uint8_t kHelpScheme = 4;      // help box
inline constexpr std::uint8_t kButtonScheme = 5;    // buttons
inline constexpr std::uint8_t kEditScheme = 6;      // a field while it is edited
inline constexpr std::uint8_t kHeaderScheme = 7;    // header window with the banner
inline constexpr std::uint8_t kFatalBoxScheme = 8;  // fatal error box

// The scheme of window w; an index outside the table stands for scheme 0.
const ColorScheme& SchemeOf(const WindowRec& w);

inline constexpr std::uint8_t kFrameNone = 0;
inline constexpr std::uint8_t kFrame = 2;
inline constexpr std::uint8_t kFrameShadow = 3;

// Markup characters of the text writer.
inline constexpr char kMarkHot = '~';                        // toggles bit 0
inline constexpr char kMarkAlt = '\x7F';                     // toggles bit 1
inline constexpr char kMarkTitle = static_cast<char>(0xED);  // toggles bit 2
inline constexpr char kMarkCentre = '\x03';
inline constexpr char kMarkRight = '\x12';
inline constexpr char kMarkLeft = '\x0C';

// True for the characters the text writer takes as markup or line control
// (the six above, CR and LF): they take no cell of their own.
constexpr bool IsMarkup(std::uint8_t c) {
  switch (static_cast<char>(c)) {
    case kMarkHot:
    case kMarkAlt:
    case kMarkTitle:
    case kMarkCentre:
    case kMarkRight:
    case kMarkLeft:
    case '\r':
    case '\n':
      return true;
    default:
      return false;
  }
}

// Module state.
extern WindowRec* CurrentWindow;  // none while no window is current
extern WindowRec* WindowList;     // first window, none when no window is open

// Opens, draws and selects a window; returns its number (1-based position).
std::uint16_t OpenWindow(WinArea area, std::uint8_t frame, std::uint8_t scheme);
// Closes the current window (the last one opened); nothing without one.
void CloseWindow();
// Closes every window, then RestoreScreen.
void CloseAllWindows();
// Takes the current window off the screen, keeping its image.
void HideWindow();
// Puts the next window back from its image.
void ShowWindow();
// Makes the n-th window current (the first for n <= 1, the last when n is
// beyond the list). At least one window must be open.
void SelectWindow(std::uint16_t n);
// Sets the window cursor; a negative value keeps that coordinate.
void GotoXY(std::int16_t col, std::int16_t row);
// Hardware cursor to (Top + CurRow, Left + CurCol) of the current window.
void PlaceCursor();
// Writes len characters with markup into the current window.
void WriteText(const char* chars, std::uint32_t len);
inline void WriteText(std::string_view text) {
  WriteText(text.data(), static_cast<std::uint32_t>(text.size()));
}
void WriteAt(std::uint16_t col, std::uint16_t row, const Text& text);
// Writes text as the only content of the first row of window windowNo.
void WriteStatus(std::uint8_t windowNo, const Text& text);

// Writer of the console output channel (a ConsoleWriterProc): the characters
// go to WriteText of the current window and are dropped while none is
// current. On a headless console the same characters are also written to
// standard output as UTF-8, CR LF becoming "\n", without the markup; a
// console that keeps no cells gets only that.
void WindowDevice(const char* chars, std::size_t count);

}  // namespace vardmol
