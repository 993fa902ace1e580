// Screen and keyboard access: runs of cells at absolute positions, the
// hardware cursor, the copy of the screen taken at start, key codes with the
// help keys handled centrally, beeps and pauses. Everything is drawn through
// ActiveConsole(); nothing is ever written outside its cell buffer.
#pragma once

#include <cstdint>

namespace vardmol {

// Character code of a character key, or scan code * 256 of a key without a
// character; 0 = no key (what a help key turns into).
using KeyCode = std::uint16_t;

inline constexpr KeyCode kKeyNone = 0x0000;
inline constexpr KeyCode kKeyBackspace = 0x0008;
inline constexpr KeyCode kKeyTab = 0x0009;
inline constexpr KeyCode kKeyEnter = 0x000D;
inline constexpr KeyCode kKeyCtrlT = 0x0014;
inline constexpr KeyCode kKeyCtrlW = 0x0017;
inline constexpr KeyCode kKeyCtrlY = 0x0019;
inline constexpr KeyCode kKeyEsc = 0x001B;
inline constexpr KeyCode kKeyF1 = 0x3B00;
inline constexpr KeyCode kKeyF10 = 0x4400;
inline constexpr KeyCode kKeyHome = 0x4700;
inline constexpr KeyCode kKeyUp = 0x4800;
inline constexpr KeyCode kKeyLeft = 0x4B00;
inline constexpr KeyCode kKeyRight = 0x4D00;
inline constexpr KeyCode kKeyEnd = 0x4F00;
inline constexpr KeyCode kKeyDown = 0x5000;
inline constexpr KeyCode kKeyInsert = 0x5200;
inline constexpr KeyCode kKeyDelete = 0x5300;
inline constexpr KeyCode kKeyShiftF1 = 0x5400;
inline constexpr KeyCode kKeyCtrlF1 = 0x5E00;
inline constexpr KeyCode kKeyAltF1 = 0x6800;
inline constexpr KeyCode kKeyCtrlLeft = 0x7300;
inline constexpr KeyCode kKeyCtrlRight = 0x7400;
inline constexpr KeyCode kKeyCtrlDelete = 0x9300;

// Called with the key code when F1, Shift+F1, Ctrl+F1 or Alt+F1 is read.
using HelpProcedure = void (*)(KeyCode key);

struct CursorPosition {
  std::uint16_t row = 0;
  std::uint16_t col = 0;
};

// Module state, filled in at toolkit start and kept for the whole run.
extern std::uint16_t ScreenBytes;   // byte size of the screen buffer
extern std::uint8_t* ScreenSave;    // ScreenBytes bytes: the screen at start
extern CursorPosition SavedCursor;  // cursor position at start
extern HelpProcedure HelpProc;      // none until the toolkit sets it

// Takes ScreenSave (MemAlloc) and copies the whole screen and cursor into it;
// on a console that keeps no cells only the cursor.
void SaveScreen();
// Writes ScreenSave back, puts the cursor at SavedCursor, frees ScreenSave.
void RestoreScreen();

// Waits for one key; a help key calls HelpProc and gives 0.
KeyCode ReadKey();
// True when a complete key is waiting; the key is not consumed.
bool KeyPressed();
// Waits without using processor time, answering noted console signals at
// every wait, then ReadKey.
KeyCode GetKey();

// 440 Hz for 30 ms.
void Beep();
void BeepTone(std::uint16_t hz, std::uint16_t ms);
void Delay(std::uint32_t ms);

// Hidden when startLine is not below endLine, else shown from scan line
// startLine to endLine. (255, 255) hides; (12, 15) insert; (1, 15) overwrite.
void SetCursorShape(std::uint8_t startLine, std::uint8_t endLine);
// The hidden cursor shape, (255, 255).
inline void HideCursor() {
  SetCursorShape(255, 255);
}
void MoveScreenCursor(std::uint8_t row, std::uint8_t col);

// Recolours bytes bytes of cells from (row, col) on: with attr != 0 every
// attribute becomes attr and 0xB2 becomes 0xB0; with attr == 0 every
// attribute becomes (~old & 0x0F) | mask. An odd count leaves the last
// character's attribute alone. At most 258 bytes.
void ShadeCells(std::uint16_t bytes, std::uint16_t col, std::uint16_t row, std::uint8_t attr,
                std::uint8_t mask);

// Cell runs at a screen position, continuing over row ends and clipped at the
// buffer's start and end. count is in bytes (two per cell). ReadScreenCells
// returns the bytes read; bytes outside the buffer are left untouched.
std::uint16_t ReadScreenCells(std::uint8_t* cells, std::uint16_t count, int row, int col);
void WriteScreenCells(const std::uint8_t* cells, std::uint16_t count, int row, int col);
void WriteScreenNCell(std::uint8_t ch, std::uint8_t attr, std::uint16_t repeat, int row, int col);

}  // namespace vardmol
