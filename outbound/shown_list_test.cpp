#include "outbound/shown_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vardmol {
namespace {

using Lines = std::vector<std::pair<std::string, std::string>>;

Lines Left(const ShownList& list) {
  Lines out;
  list.ForEach([&](const ShownList::Entry& e) {
    out.emplace_back(e.address.str(), e.ext.str());
    return true;
  });
  return out;
}

// Entries are stored against the one before them: addresses that share
// all, part or none of the previous one, that are longer or shorter, and
// extensions that repeat, change, come back or are empty.
const Lines kShown = {
    {"2:200/17", ".HLO"},        {"2:200/18", ".HLO"},         {"2:200/18.1", ".HLO"},
    {"2:200/18", ".CLO"},        {"2:200/19", ".CLO"},         {"1:1/1", ".HLO"},
    {"21:4000/65535.65535", ""}, {"2:200/17@fidonet", ".DLO"}, {"2", ".OUT"},
};

TEST(ShownList, GivesBackWhatWasAddedInOrderAndDropsWhatPassTwoReaches) {
  for (std::size_t reached = 0; reached <= kShown.size(); ++reached) {
    ShownList list;
    for (const auto& [a, e] : kShown) list.Add(Text(a), Text(e));
    EXPECT_EQ(Left(list), kShown);
    for (std::size_t i = 0; i < reached; ++i) {
      // A line that is not the oldest left is not taken for it.
      if (i + 1 < kShown.size())
        list.Reached(Text(kShown[i + 1].first), Text(kShown[i + 1].second));
      list.Reached(Text(kShown[i].first), Text(".XYZ"));
      list.Reached(Text(kShown[i].first), Text(kShown[i].second));
    }
    EXPECT_EQ(Left(list),
              Lines(kShown.begin() + static_cast<std::ptrdiff_t>(reached), kShown.end()))
        << reached;
    EXPECT_EQ(list.empty(), reached == kShown.size());
    // Added after some were reached: stored against the newest, read back
    // after the oldest left.
    list.Add(Text("2:200/17"), Text(".HLO"));
    const ShownList taken = list.Take();
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(Left(taken).back(), Lines::value_type("2:200/17", ".HLO"));
    EXPECT_EQ(Left(taken).size(), kShown.size() - reached + 1);
  }
}

}  // namespace
}  // namespace vardmol
