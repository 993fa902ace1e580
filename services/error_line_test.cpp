/*
 * Checks EscapeControls on plain text, control bytes and UTF-8.
 */
#include "services/error_line.h"

#include <gtest/gtest.h>

namespace vardmol {
namespace {

// The explicit length 4 keeps the leading zero byte, where a bare literal would end.
TEST(EscapeControls, ControlBytesAreWrittenAsHexEscapes) {
  EXPECT_EQ(EscapeControls("/var/out/00c80011.hlo"), "/var/out/00c80011.hlo");
  EXPECT_EQ(EscapeControls("a\x1b[2Jb"), "a\\x1b[2Jb");
  EXPECT_EQ(EscapeControls(std::string_view("\0\t\n\x7f", 4)), "\\x00\\x09\\x0a\\x7f");
  EXPECT_EQ(EscapeControls("caf\xc3\xa9"), "caf\xc3\xa9");  // UTF-8 passes
}

}  // namespace
}  // namespace vardmol
