// The selection bar, push buttons with hotkeys, and the self-sizing modal
// message box (with a row of buttons, timed, or left standing), and the
// default help box.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "services/counted_string.h"
#include "tui/screen.h"

namespace vardmol {

// A shared toolkit record: CamelCase fields, as its callers know them.
// NOLINTBEGIN(readability-identifier-naming)
struct ButtonRec {
  std::uint16_t Width;  // visible cells of the caption
  char Caption[21];     // zero-terminated; '~' toggles the hot colour
  KeyCode HotKey;       // upper-case letter that chooses the button
};
// NOLINTEND(readability-identifier-naming)

extern const ButtonRec YesButton;
extern const ButtonRec NoButton;
extern const ButtonRec CancelButton;
extern const ButtonRec OkButton;

// Up to six references; the list ends at the first empty one.
using ButtonList = std::array<const ButtonRec*, 6>;

extern const ButtonList YesNoButtons;        // Yes 0, No 1
extern const ButtonList YesNoCancelButtons;  // Yes 0, No 1, Cancel 2
extern const ButtonList YesCancelButtons;    // Yes 0, Cancel 1
extern const ButtonList OkCancelButtons;     // OK 0, Cancel 1
extern const ButtonList OkButtons;           // OK 0

// Answers of ButtonBar and MessageBox.
inline constexpr std::int16_t kAnswerEsc = -1;
inline constexpr std::int16_t kAnswerYes = 0;
inline constexpr std::int16_t kAnswerNo = 1;
inline constexpr std::int16_t kAnswerCancel = 2;

// Inverts the colours of len cells at window column col, row row of the
// current window, keeping the cells underneath. len 0 = the text area's
// width; -1 = up to the first blank. Returns the length used.
std::uint16_t HighlightBar(std::int16_t col, std::int16_t row, std::int16_t len);
// Puts back the cells under the current window's bar.
void RestoreBar();

struct ButtonMeasure {
  std::int16_t last;       // number of buttons minus one
  std::uint16_t rowWidth;  // widths plus 4 per button
};
ButtonMeasure MeasureButtons(const ButtonList& list);

// One button with its shadow at window column col, row row.
void DrawButton(std::uint16_t col, std::uint16_t row, const ButtonRec& button, bool selected);

// A centred row of buttons on window row row; returns the chosen index or
// kAnswerEsc. Hotkeys match in either case.
std::int16_t ButtonBar(std::uint16_t row, const ButtonList& list, std::int16_t selected);

// A framed, shadowed box sized and centred from text (markup allowed; ends
// at its first zero). With buttons: the chosen index or kAnswerEsc, the box
// closed again. Without buttons: a wait of deflt ms, then the box closes and
// keys typed meanwhile are thrown away; with deflt <= 0 the box stays open
// and current for the caller to close. F1 in a box shows the help box.
std::int16_t MessageBox(std::uint8_t scheme, const Text& title, std::string_view text,
                        const ButtonList* buttons, std::int16_t deflt);

// The default help procedure: "No help available" with an OK button.
void NoHelpBox(KeyCode key);

}  // namespace vardmol
