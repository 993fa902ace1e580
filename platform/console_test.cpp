/*
 * Checks that CreateConsole goes headless when TERM is unset, empty or "dumb" and that
 * ActiveConsole has a fallback, with the environment and active console reset afterwards.
 */
#include "platform/console.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include "platform/memory_screen.h"

namespace vardmol {
namespace {

class TermVariable {
 public:
  explicit TermVariable(const char* value) {
    // Copied into a string, since the setenv below may invalidate the pointer getenv returned.
    if (const char* kept = getenv("TERM")) kept_ = kept;
    if (value) {
      setenv("TERM", value, 1);
    } else {
      unsetenv("TERM");
    }
  }
  ~TermVariable() {
    if (kept_) {
      setenv("TERM", kept_->c_str(), 1);
    } else {
      unsetenv("TERM");
    }
  }

 private:
  // Empty when TERM was not set, so the destructor unsets it rather than leaving an empty value.
  std::optional<std::string> kept_;
};

TEST(CreateConsole, HeadlessWithoutAUsableTerminalType) {
  for (const char* term : {static_cast<const char*>(nullptr), "", "dumb"}) {
    TermVariable scoped(term);
    std::unique_ptr<Console> console = CreateConsole();
    ASSERT_NE(console, nullptr);
    EXPECT_TRUE(console->Headless()) << (term ? term : "(unset)");

    // Headless: no cells are kept (what is written reads back blank, the
    // read cut at the screen's end as on a screen), and there are no keys.
    EXPECT_FALSE(console->KeepsCells());
    const std::uint8_t text[] = {'A', 0x1F, 'B', 0x1F};
    console->WriteCells(text, sizeof text, 24, 78);
    console->WriteNCell('C', 0x4E, 3, 0, 0);
    std::uint8_t back[6] = {};
    // From column 78 of the last row only two cells remain: 4 of the 6 bytes asked for.
    EXPECT_EQ(console->ReadCells(back, sizeof back, 24, 78), 4u);
    EXPECT_EQ(std::string(back, back + 4), std::string(" \x07 \x07"));
    EXPECT_EQ(console->ReadCells(back, 2, 0, 0), 2u);
    EXPECT_EQ(back[0], ' ');
    EXPECT_EQ(console->ReadCells(back, 2, 25, 0), 0u);
    EXPECT_FALSE(console->KeyPeek());
    // An endless wait must return although no key is pending, or the caller would hang.
    EXPECT_TRUE(console->WaitKey(-1));
    EXPECT_EQ(console->KeyRead().charCode, 0x1B);
  }
}

TEST(ActiveConsole, FallsBackToAMemoryScreenUntilSet) {
  SetActiveConsole(nullptr);
  Console& fallback = ActiveConsole();
  EXPECT_EQ(fallback.BufferBytes(), kScreenBufferBytes);
  MemoryScreen mine;
  SetActiveConsole(&mine);
  EXPECT_EQ(&ActiveConsole(), &mine);
  // mine ends with this scope, so the global pointer must let go of it first.
  SetActiveConsole(nullptr);
}

}  // namespace
}  // namespace vardmol
