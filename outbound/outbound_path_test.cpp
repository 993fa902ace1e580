#include "outbound/outbound_path.h"

#include <gtest/gtest.h>

namespace vardmol {
namespace {

TEST(OutboundBase, ZoneDirectoriesPointsAndHexWidths) {
  const FidoAddress main2 = ParseAddress("2:200/1", false);
  const FidoAddress unset{};
  struct Case {
    const char* address;
    FidoAddress mainAka;
    const char* outbound;
    const char* base;
  } const cases[] = {
      {"2:200/17", main2, "/var/spool/ftn/out", "/var/spool/ftn/out/00c80011"},
      {"2:200/17.3", main2, "/var/spool/ftn/out", "/var/spool/ftn/out/00c80011.PNT/00000003"},
      {"2:105/42", main2, "/out", "/out/0069002a"},
      {"1:105/42", main2, "/out", "/out.001/0069002a"},
      {"21:1/171", main2, "/out", "/out.015/000100ab"},
      {"2:0/0", main2, "/out", "/out/00000000"},
      {"2:200/17.1", main2, "/out", "/out/00c80011.PNT/00000001"},
      // Only the lowest three hex digits of a large zone name its directory.
      {"4096:1/1", main2, "/out", "/out.000/00010001"},
      {"65535:65535/65535.65535", main2, "/o", "/o.fff/ffffffff.PNT/0000ffff"},
      // Without a main address every zone but 0 has its own directory.
      {"2:200/17", unset, "/out", "/out.002/00c80011"},
      {"0:200/17", unset, "/out", "/out/00c80011"},
      // The setting is expected without a final separator.
      {"2:200/17", main2, "/out/", "/out//00c80011"},
      {"", main2, "/out", "/out.000/00000000"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(OutboundBase(ParseAddress(c.address, false), c.mainAka, c.outbound).str(), c.base)
        << c.address;
}

// One number for one base path: the spellings of one address, and a zone
// that is or is not the main one, as OutboundBase sees them.
TEST(SystemNumber, EqualExactlyWhenTheBaseIs) {
  const FidoAddress main2 = ParseAddress("2:200/1", false);
  const char* const addresses[] = {"2:200/17", "2:200/17.0", "2:0200/017@fidonet", "2:200/17.3",
                                   "2:200/18", "1:200/17",   "3:200/17",           "02:200/17",
                                   "2:17/200", "4095:1/1.1"};
  for (const char* a : addresses) {
    for (const char* b : addresses) {
      const FidoAddress x = ParseAddress(a, false), y = ParseAddress(b, false);
      EXPECT_EQ(SystemNumber(x, main2) == SystemNumber(y, main2),
                OutboundBase(x, main2, "/out") == OutboundBase(y, main2, "/out"))
          << a << " " << b;
    }
  }
}

TEST(OutboundBase, LongOutboundIsCutAt255) {
  const std::string outbound(250, 'x');
  Text base =
      OutboundBase(ParseAddress("2:200/17.3", false), ParseAddress("2:1/1", false), Text(outbound));
  EXPECT_EQ(base.size(), 255u);
  EXPECT_EQ(base.str(), outbound + "/00c8");
}

TEST(BusyFlagName, LowerCaseExtension) {
  EXPECT_EQ(BusyFlagName("/out.001/0069002a").str(), "/out.001/0069002a.bsy");
}

}  // namespace
}  // namespace vardmol
