#include "tui/screen.h"

#include <algorithm>

#include "platform/console.h"
#include "services/runtime.h"

namespace vardmol {

std::uint16_t ScreenBytes = 0;
std::uint8_t* ScreenSave = nullptr;
CursorPosition SavedCursor;
HelpProcedure HelpProc = nullptr;

namespace {

// A run of `count` units starting at (row, col), cut to the part that lies
// inside a buffer of `limit` units. `skip` is how many leading units fall
// before the buffer's start.
struct ClippedRun {
  int start = 0;  // unit offset inside the buffer
  int skip = 0;
  int count = 0;
};

ClippedRun ClipRun(int row, int col, int count, int unitsPerCell, int limit) {
  ClippedRun run;
  int start = (row * kScreenCols + col) * unitsPerCell;
  int end = start + count;
  run.skip = start < 0 ? -start : 0;
  run.start = std::max(start, 0);
  run.count = std::max(std::min(end, limit) - run.start, 0);
  return run;
}

int CellsInBuffer() {
  return ActiveConsole().BufferBytes() / 2;
}

bool IsHelpKey(KeyCode key) {
  return key == kKeyF1 || key == kKeyShiftF1 || key == kKeyCtrlF1 || key == kKeyAltF1;
}

}  // namespace

std::uint16_t ReadScreenCells(std::uint8_t* cells, std::uint16_t count, int row, int col) {
  ClippedRun run = ClipRun(row, col, count, 2, ActiveConsole().BufferBytes());
  if (run.count == 0) return 0;
  int cell = run.start / 2;
  return ActiveConsole().ReadCells(cells + run.skip, static_cast<std::uint16_t>(run.count),
                                   cell / kScreenCols, cell % kScreenCols);
}

void WriteScreenCells(const std::uint8_t* cells, std::uint16_t count, int row, int col) {
  ClippedRun run = ClipRun(row, col, count, 2, ActiveConsole().BufferBytes());
  if (run.count == 0) return;
  int cell = run.start / 2;
  ActiveConsole().WriteCells(cells + run.skip, static_cast<std::uint16_t>(run.count),
                             cell / kScreenCols, cell % kScreenCols);
}

void WriteScreenNCell(std::uint8_t ch, std::uint8_t attr, std::uint16_t repeat, int row, int col) {
  ClippedRun run = ClipRun(row, col, repeat, 1, CellsInBuffer());
  if (run.count == 0) return;
  ActiveConsole().WriteNCell(ch, attr, static_cast<std::uint16_t>(run.count),
                             run.start / kScreenCols, run.start % kScreenCols);
}

void SaveScreen() {
  // A console that keeps no cells has no screen to give back.
  if (ActiveConsole().KeepsCells()) {
    MemAlloc(ScreenSave, std::max<std::uint32_t>(ScreenBytes, 2));
    ReadScreenCells(ScreenSave, ScreenBytes, 0, 0);
  }
  int row = 0, col = 0;
  ActiveConsole().GetCursor(row, col);
  SavedCursor.row = static_cast<std::uint16_t>(row);
  SavedCursor.col = static_cast<std::uint16_t>(col);
}

void RestoreScreen() {
  // The exit sequence may reach here more than once (a fatal error during
  // the ordinary end); the saved screen is written and freed only once.
  if (ScreenSave != nullptr) {
    WriteScreenCells(ScreenSave, ScreenBytes, 0, 0);
    MemFree(ScreenSave);
    ScreenSave = nullptr;
  }
  ActiveConsole().SetCursor(SavedCursor.row, SavedCursor.col);
}

KeyCode ReadKey() {
  KeyStroke stroke = ActiveConsole().KeyRead();
  KeyCode key = stroke.charCode;
  if (stroke.charCode == 0 || (stroke.charCode == 0xE0 && stroke.scanCode != 0)) {
    key = static_cast<KeyCode>(stroke.scanCode << 8);
  }
  if (IsHelpKey(key)) {
    if (HelpProc != nullptr) HelpProc(key);
    return kKeyNone;
  }
  return key;
}

bool KeyPressed() {
  return ActiveConsole().KeyPeek();
}

KeyCode GetKey() {
  // What was drawn shows before the wait. Each round answers a noted console
  // signal first; WaitKey also wakes up when a signal is noted, so the answer
  // comes at once.
  ActiveConsole().Flush();
  for (;;) {
    SafePoint();
    if (KeyPressed() || ActiveConsole().WaitKey(-1)) break;
  }
  return ReadKey();
}

void Beep() {
  BeepTone(440, 30);
}

void BeepTone(std::uint16_t hz, std::uint16_t ms) {
  ActiveConsole().Tone(hz, ms);
}

void Delay(std::uint32_t ms) {
  ActiveConsole().Sleep(ms);
}

void SetCursorShape(std::uint8_t startLine, std::uint8_t endLine) {
  if (startLine >= endLine) {
    ActiveConsole().SetCursorType(0, 0, true);
  } else {
    ActiveConsole().SetCursorType(startLine, endLine, false);
  }
}

void MoveScreenCursor(std::uint8_t row, std::uint8_t col) {
  ActiveConsole().SetCursor(row, col);
}

void ShadeCells(std::uint16_t bytes, std::uint16_t col, std::uint16_t row, std::uint8_t attr,
                std::uint8_t mask) {
  constexpr std::uint16_t kMaxBytes = 258;
  std::uint8_t cells[kMaxBytes];
  bytes = std::min(bytes, kMaxBytes);
  std::uint16_t got = ReadScreenCells(cells, bytes, row, col);
  // Only whole cells change: an odd last byte is a character left in place.
  auto whole = static_cast<std::uint16_t>(got & ~1u);
  for (std::uint16_t i = 1; i < whole; i += 2) {
    if (attr != 0) {
      cells[i] = attr;
      if (cells[i - 1] == 0xB2) cells[i - 1] = 0xB0;
    } else {
      cells[i] = static_cast<std::uint8_t>((~cells[i] & 0x0F) | mask);
    }
  }
  WriteScreenCells(cells, whole, row, col);
}

}  // namespace vardmol
