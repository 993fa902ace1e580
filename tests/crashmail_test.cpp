// CrashMail II (Debian's crashmail) as the processor of a toss run: it tosses
// an inbound packet while the held flow files are visible, adds its new
// bundle to the flow file that is there, and pass 2 holds it back with the
// rest. Netmail goes out as a packet, which is not a flow file.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/support/sandbox.h"

namespace vardmol::e2e {
namespace {

std::string FindInPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string p = path ? path : "/usr/bin:/bin";
  for (std::size_t start = 0; start <= p.size();) {
    std::size_t end = p.find(':', start);
    if (end == std::string::npos) end = p.size();
    std::string candidate = p.substr(start, end - start) + "/" + name;
    if (end > start && access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}

void PutWord(std::string& out, std::uint16_t value) {
  out += static_cast<char>(value & 0xff);
  out += static_cast<char>(value >> 8);
}

// A type 2 packet from 2:200/18 to 2:200/1 holding a netmail for 2:200/17
// (routed by us) and an echomail in TEST.
std::string InboundPacket() {
  std::string p;
  for (int w : {18, 1, 2026, 11, 21, 8, 0, 0, 0, 2, 200, 200}) PutWord(p, static_cast<std::uint16_t>(w));
  p += '\xfe';
  p += '\0';
  p += std::string(8, '\0');  // no password
  PutWord(p, 2);
  PutWord(p, 2);
  p += std::string(58 - p.size(), '\0');
  auto message = [&p](std::uint16_t destNode, const std::string& head, const std::string& text) {
    for (int w : {2, 18, static_cast<int>(destNode), 200, 200, 0, 0})
      PutWord(p, static_cast<std::uint16_t>(w));
    p += std::string("21 Dec 26  08:00:00") + '\0' + head + text + '\0';
  };
  message(17, std::string("Sysop 17") + '\0' + "Sysop 18" + '\0' + "hello" + '\0',
          "\x01INTL 2:200/17 2:200/18\r\x01MSGID: 2:200/18 12345678\rnetmail body\r");
  message(1, std::string("All") + '\0' + "Sysop 18" + '\0' + "echo" + '\0',
          "AREA:TEST\r\x01MSGID: 2:200/18 12345679\recho body\r--- \r * Origin: test "
          "(2:200/18)\rSEEN-BY: 200/1 18\r\x01PATH: 200/18\r");
  p += std::string(2, '\0');
  return p;
}

TEST(CrashmailTest, TheTosserAddsItsBundleToTheShownFlowFileAndPassTwoHoldsItBack) {
  const std::string crashmail = FindInPath("crashmail");
  if (crashmail.empty()) GTEST_SKIP() << "crashmail is not installed (Debian package crashmail)";
  Sandbox box;
  for (const char* dir : {"inb", "out", "tmp", "pkt", "msg", "files"}) box.MakeDir(dir);
  // The packer copies: no archiver needed.
  box.Write("cm.prefs", "SYSOP \"Sysop\"\nLOGFILE \"" + box.Path("crashmail.log") +
                            "\"\nLOGLEVEL 3\nDUPEFILE \"" + box.Path("dupes") +
                            "\" 200\nDUPEMODE BAD\nDEFAULTZONE 2\nINBOUND \"" + box.Path("inb") +
                            "\"\nOUTBOUND \"" + box.Path("out") + "\"\nTEMPDIR \"" +
                            box.Path("tmp") + "\"\nCREATEPKTDIR \"" + box.Path("tmp") +
                            "\"\nPACKETDIR \"" + box.Path("pkt") + "\"\nSTATSFILE \"" +
                            box.Path("stats") +
                            "\"\nPACKER \"CAT\" \"cp %f %a\" \"cp %a .\" \"\"\n"
                            "AKA 2:200/1\nDOMAIN \"FidoNet\"\n"
                            "NODE 2:200/17 \"CAT\" \"\"\nNODE 2:200/18 \"\" \"\"\n"
                            "ROUTE \"2:200/17\" \"2:200/17\" 2:200/1\n"
                            "ROUTE \"*:*/*.*\" \"2:200/18\" 2:200/1\n"
                            "NETMAIL \"NETMAIL\" 2:200/1 MSG \"" +
                            box.Path("msg/netmail") + "\"\nAREA \"BAD\" 2:200/1 MSG \"" +
                            box.Path("msg/bad") + "\"\nAREA \"TEST\" 2:200/1 MSG \"" +
                            box.Path("msg/test") + "\"\nEXPORT 2:200/18 2:200/17\n");
  box.Write("inb/00000001.pkt", InboundPacket());
  box.Write("VARDMOL.CFG", "GROUP 2:200/17\r\n2:200/17 .FLO\r\nEND\r\n");
  // Held for 2:200/17 from before: a file attach.
  box.Write("files/old.txt", "attached earlier\n");
  const std::string held = box.Path("files/old.txt") + "\r\n";
  box.Write("out/00c80011.hid", held);
  // The processor runs in the program's directory.
  box.WriteSettings(Settings{"2:200/1", box.Path("out"), box.Path("vardmol.log"), ".HID",
                             "crashmail SETTINGS cm.prefs TOSS >crashmail.out 2>&1"});

  RunResult toss = box.Run({});
  ASSERT_EQ(toss.exitCode, 0) << toss.err;
  const std::string log = box.Read("crashmail.log");
  // Held again, the new bundle after the old line, in one flow file; the
  // netmail packet stays where the mailer sends it; no busy flag is left.
  EXPECT_EQ(box.Files("out"), (std::vector<std::string>{"00c80011.hid", "00c80011.out"}))
      << log << box.Read("vardmol.log");
  const std::string flow = box.Read("out/00c80011.hid");
  ASSERT_EQ(flow.compare(0, held.size(), held), 0) << flow;
  const std::vector<std::string> bundles = box.Files("pkt");
  std::string bundle;
  for (const std::string& name : bundles)
    if (name != "cmindex") bundle = name;
  ASSERT_FALSE(bundle.empty()) << log;
  EXPECT_EQ(flow.substr(held.size()), "^" + box.Path("pkt/" + bundle) + "\n") << flow;
}

}  // namespace
}  // namespace vardmol::e2e
