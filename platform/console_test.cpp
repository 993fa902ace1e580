/*
 * Checks that CreateConsole gives a headless console when TERM is unset, empty or dumb, and that
 * the active console falls back when none is set. TermVariable changes the environment for one
 * loop pass and its destructor puts the old state back.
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
    // The old value is copied before setenv, since the pointer from getenv may not outlive the
    // change. kept_ stays empty when TERM was unset, which differs from holding an empty string.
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
  std::optional<std::string> kept_;
};

TEST(CreateConsole, HeadlessWithoutAUsableTerminalType) {
  for (const char* term : {static_cast<const char*>(nullptr), "", "dumb"}) {
    TermVariable scoped(term);
    std::unique_ptr<Console> console = CreateConsole();
    ASSERT_NE(console, nullptr);
    EXPECT_TRUE(console->Headless()) << (term ? term : "(unset)");

    // Headless: pauses and beeps are skipped, and there are no keys.
    auto* screen = dynamic_cast<MemoryScreen*>(console.get());
    ASSERT_NE(screen, nullptr);
    console->Tone(880, 1000);
    console->Sleep(5000);
    EXPECT_TRUE(screen->Tones().empty());
    EXPECT_EQ(screen->SleptMs(), 0u);
    EXPECT_FALSE(console->KeyPeek());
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
  // mine is a local, so the active console is reset before it is destroyed.
  SetActiveConsole(nullptr);
}

}  // namespace
}  // namespace vardmol
