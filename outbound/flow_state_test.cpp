/*
 * Builds a scratch outbound of empty-handed neighbours and look-alikes, then asks FindSystemFlow
 * about one system under three flavour extensions with the same hiding extension. Each answer is
 * checked by its names and by the state derived from their counts.
 */
#include "outbound/flow_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/scratch_dir.h"

namespace vardmol {
namespace {

namespace fs = std::filesystem;

// Sorted by bytes because the files are made moments apart and the oldest-first order could vary.
// Upper case sorts first, so 00C80011 comes before 00c80011.
std::vector<std::string> Names(const std::vector<FoundFile>& files, const std::string& root) {
  std::vector<std::string> out;
  for (const FoundFile& f : files) out.push_back(f.path.str().substr(root.size() + 1));
  std::sort(out.begin(), out.end());
  return out;
}

// One system's flow file is one flavour's: the case variants of that name
// (which a rename joins into one) and nothing of another flavour, whose
// lines must never go into it.
TEST(FindSystemFlow, FindsTheCaseVariantsOfOneFlavourOnly) {
  // The lookup caches are shared by the whole process, so they are emptied before and after.
  ClearNameCache();
  test::ScratchDir scratch{"vardmol-flow"};
  const std::string root = scratch.path();
  for (const char* name :
       {"out/00c80011.hlo", "out/00C80011.HLO", "out/00c80011.flo", "out/00c80011.Clo",
        "out/00c80011.HID", "out/00C80011.PNT/00000003.hlo", "out/00c80012.hlo"}) {
    fs::create_directories((fs::path(root) / name).parent_path());
    std::ofstream(fs::path(root) / name) << name;
  }
  const Text base(root + "/out/00c80011");
  // The 5 is the length of "/out/"; letter case varies only after it.
  const std::size_t fixed = root.size() + 5;
  const SystemFlow hold = FindSystemFlow(base, fixed, ".HLO", ".HID");
  EXPECT_EQ(Names(hold.shown, root),
            (std::vector<std::string>{"out/00C80011.HLO", "out/00c80011.hlo"}));
  EXPECT_EQ(Names(hold.hidden, root), (std::vector<std::string>{"out/00c80011.HID"}));
  // Two visible names outweigh the hidden one: kTwins, not kBoth.
  EXPECT_EQ(hold.state, FlowState::kTwins);
  const SystemFlow normal = FindSystemFlow(base, fixed, ".FLO", ".HID");
  EXPECT_EQ(Names(normal.shown, root), (std::vector<std::string>{"out/00c80011.flo"}));
  EXPECT_EQ(normal.state, FlowState::kBoth);
  const SystemFlow direct = FindSystemFlow(base, fixed, ".DLO", ".HID");
  EXPECT_TRUE(direct.shown.empty());
  EXPECT_EQ(direct.state, FlowState::kHidden);
  ClearNameCache();
}

}  // namespace
}  // namespace vardmol
