#include "outbound/flow_join.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "outbound/name_lookup.h"
#include "tests/support/scratch_dir.h"

namespace vardmol {
namespace {

namespace fs = std::filesystem;

// Names as the lookup gives them back are CP437: an outbound "ausgänge"
// (0x84) names the directory whose UTF-8 name is on disk.
TEST(FlowJoin, JoinsFilesWhoseDirectoryHasANameOutsideAscii) {
  const test::ScratchDir scratch("vardmol-join");
  const fs::path root = scratch.path();
  fs::create_directory(root / "ausg\u00E4nge");
  std::ofstream(root / "ausg\u00E4nge" / "00c80011.hid") << "/files/held.pkt\r\n";
  std::ofstream(root / "ausg\u00E4nge" / "00c80011.hlo") << "/files/visible.pkt";
  const std::string dir = (root / "ausg\x84nge").string() + "/";

  EXPECT_EQ(JoinFlowFile(Text(dir + "00c80011.hid"), Text(dir + "00c80011.hlo")).outcome,
            JoinOutcome::kJoined);
  EXPECT_FALSE(fs::exists(root / "ausg\u00E4nge" / "00c80011.hid"));
  std::ifstream in(root / "ausg\u00E4nge" / "00c80011.hlo");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
            "/files/visible.pkt\r\n/files/held.pkt\r\n");
  ClearNameCache();
}

}  // namespace
}  // namespace vardmol
