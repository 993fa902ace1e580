/*
 * Runs a table of control-file lines through StripComment and checks both the text that remains
 * and the length returned.
 */
#include "outbound/control_walk.h"

#include <gtest/gtest.h>

#include <string>

namespace vardmol {
namespace {

TEST(StripComment, CutsCommentsAndTrailingJunk) {
  struct Case {
    std::string in, out;
  };
  // In the last row the cut at '%' leaves "a;b;", and the ';' now at the end goes as trailing
  // junk, so "a;b" remains.
  const Case cases[] = {
      {"GROUP 2:200/17", "GROUP 2:200/17"},
      {"; a comment line", ""},
      {"% another comment", ""},
      {"", ""},
      {"   \t  ", ""},
      {"\x1A", ""},
      {"2:200/17 .HLO ; held", "2:200/17 .HLO"},
      {"2:200/17 .HLO % held", "2:200/17 .HLO"},
      // '%' is looked for first: a ';' before it stays.
      {"2:200/17 .HLO ; kept % cut", "2:200/17 .HLO ; kept"},
      {"2:200/17 .HLO;;%", "2:200/17 .HLO"},
      {"END\t\x1A;", "END"},
      {"  2:200/17 .HLO  ", "  2:200/17 .HLO"},  // leading blanks stay
      {"a;b;%c", "a;b"},
  };
  for (const Case& c : cases) {
    Text line(c.in);
    // The call shortens line in place, so each case needs its own Text.
    std::size_t n = StripComment(line);
    EXPECT_EQ(line.str(), c.out) << '"' << c.in << '"';
    EXPECT_EQ(n, c.out.size());
  }
}

}  // namespace
}  // namespace vardmol
