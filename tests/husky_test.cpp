// husky's hpt and htick as the processor of a toss run, set up as the
// README's husky section says: hpt tosses an echomail packet and bundles it
// for a held link, htick tosses a file echo's TIC and forwards the file to
// that link, hpt packs a netmail with a file attach for it. All three write
// into the link's flow file while pass 1 has it shown, and pass 2 holds
// every line back in the one hidden file.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/support/sandbox.h"

namespace vardmol::e2e {
namespace {

// The binaries: VARDMOL_HUSKY_DIR, else the directory the build names.
std::string HuskyDir() {
  const char* dir = std::getenv("VARDMOL_HUSKY_DIR");
  return dir != nullptr && *dir != '\0' ? dir : VARDMOL_HUSKY_DIR_DEFAULT;
}

// Why the tools cannot be used here; empty when both run.
std::string HuskyProblem(const std::string& dir) {
  for (const char* tool : {"hpt", "htick"}) {
    const std::string path = dir + "/" + tool;
    if (access(path.c_str(), X_OK) != 0) {
      return "no husky " + std::string(tool) + " in " + dir +
             " (VARDMOL_HUSKY_DIR names the directory of hpt and htick built from "
             "the husky sources)";
    }
    const int status = std::system(("'" + path + "' -h >/dev/null 2>&1").c_str());
    if (status != 0) return path + " -h does not run here (status " + std::to_string(status) + ")";
  }
  return "";
}

std::uint32_t Crc32(const std::string& bytes) {
  std::uint32_t crc = 0xffffffffu;
  for (unsigned char byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void PutWord(std::string& out, std::uint16_t value) {
  out += static_cast<char>(value & 0xff);
  out += static_cast<char>(value >> 8);
}

// A type 2 packet from 2:200/18 to 2:200/1 with one echomail in TEST, which
// 2:200/17 has not seen.
std::string EchomailPacket() {
  std::string p;
  for (int w : {18, 1, 2026, 11, 21, 8, 0, 0, 0, 2, 200, 200})
    PutWord(p, static_cast<std::uint16_t>(w));
  p += '\xfe';
  p += '\0';
  p += std::string(8, '\0');  // no password
  PutWord(p, 2);
  PutWord(p, 2);
  p += std::string(58 - p.size(), '\0');
  for (int w : {2, 18, 1, 200, 200, 0, 0}) PutWord(p, static_cast<std::uint16_t>(w));
  p += std::string("21 Dec 26  08:00:00") + '\0' + "All" + '\0' + "Sysop 18" + '\0' + "echo" +
       '\0' +
       "AREA:TEST\r\x01MSGID: 2:200/18 12345679\recho body\r--- \r * Origin: test "
       "(2:200/18)\rSEEN-BY: 200/1 18\r\x01PATH: 200/18\r" +
       '\0';
  p += std::string(2, '\0');
  return p;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(text.substr(start, nl - start));
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

bool IsFlowFile(const std::string& name) {
  if (name.size() < 4) return false;
  std::string ext = name.substr(name.size() - 4);
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return ext == ".flo" || ext == ".hlo" || ext == ".clo" || ext == ".dlo" || ext == ".ilo";
}

TEST(HuskyTest, TossTicAndPackForAHeldLinkAllEndInItsOneHiddenFlowFile) {
  const std::string husky = HuskyDir();
  if (std::string problem = HuskyProblem(husky); !problem.empty()) GTEST_SKIP() << problem;
  Sandbox box;
  for (const char* dir :
       {"in", "pin", "lin", "out", "tin", "tout", "log", "msg", "dupes", "files", "pass", "tic"})
    box.MakeDir(dir);
  // 2:200/17 is held: every flavour hold, echomail bundled by a packer that
  // copies (no archiver needed). 2:200/18 feeds us. "@" is the sandbox.
  std::string config = R"(Name Test
Sysop Sysop One
Address 2:200/1
Inbound @/in
ProtInbound @/pin
LocalInbound @/lin
Outbound @/out
TempInbound @/tin
TempOutbound @/tout
LogFileDir @/log
MsgBaseDir @/msg
DupeHistoryDir @/dupes
FileAreaBaseDir @/files
PassFileAreaDir @/pass
TicOutbound @/tic
Pack copy cp $f $a
NetmailArea NETMAIL @/msg/netmail -b Msg
BadArea BAD @/msg/bad -b Msg
DupeArea DUPE @/msg/dupe -b Msg
Link Node 17
Aka 2:200/17
OurAka 2:200/1
Packer copy
EchoMailFlavour hold
FileEchoFlavour hold
NetmailFlavour hold
Link Node 18
Aka 2:200/18
OurAka 2:200/1
Route hold noroute 2:200/*
RouteFile hold noroute 2:200/*
EchoArea TEST @/msg/test -b Msg -a 2:200/1 2:200/17 2:200/18
FileArea TESTFILES @/files/testfiles -a 2:200/1 2:200/17 2:200/18
)";
  for (std::size_t at; (at = config.find('@')) != std::string::npos;)
    config.replace(at, 1, box.dir());
  box.Write("fido.cfg", config);
  const std::vector<std::string> env = {"PATH=" + husky + ":/usr/local/bin:/usr/bin:/bin",
                                        "FIDOCONFIG=" + box.Path("fido.cfg")};

  // Come in from 2:200/18: an echomail packet, and a file with its TIC.
  box.Write("in/00000001.pkt", EchomailPacket());
  const std::string file = "a file for the echo\n";
  box.Write("in/in.txt", file);
  char crc[9];
  std::snprintf(crc, sizeof crc, "%08X", Crc32(file));
  box.Write("in/a0000001.tic",
            "Area TESTFILES\r\nOrigin 2:200/18\r\nFrom 2:200/18\r\nTo Sysop "
            "One, 2:200/1\r\nFile in.txt\r\nDesc a test\r\nSize " +
                std::to_string(file.size()) + "\r\nCrc " + crc +
                "\r\nPath 2:200/18 1766304000\r\nSeenby 2:200/18\r\nSeenby "
                "2:200/1\r\n");
  // Written by the sysop's editor: a netmail to 2:200/17 attaching a file
  // (husky keeps the name and looks for it in the inbound).
  box.Write("in/att.txt", "attached\n");
  box.Write("body.txt", "see the attach\n");
  const std::string post = "cd '" + box.dir() + "' && '" + husky + "/hpt' -c fido.cfg post " +
                           "-at 2:200/17 -nt 'Sysop 17' -s " + box.Path("in/att.txt") +
                           " -f 'att pvt loc' body.txt >post.out 2>&1";
  ASSERT_EQ(std::system(post.c_str()), 0) << box.Read("post.out");

  // Held for 2:200/17 from before.
  const std::string held = "^" + box.Path("files/old.tu0");
  box.Write("out/00c80011.hid", held + "\n");
  box.Write("VARDMOL.CFG", "GROUP 2:200/17\r\n2:200/17 .HLO\r\nEND\r\n");
  box.WriteSettings(Settings{"2:200/1", box.Path("out"), box.Path("vardmol.log"), ".HID",
                             "hpt toss; htick toss; hpt pack"});

  RunResult toss = box.Run({}, env);
  ASSERT_EQ(toss.exitCode, 0) << toss.err;
  const std::string logs = toss.out + box.Read("vardmol.log") +
                           (box.Exists("log/hpt.log") ? box.Read("log/hpt.log") : "") +
                           (box.Exists("log/htick.log") ? box.Read("log/htick.log") : "");

  // The outbound: the one hidden flow file, the netmail packet and the
  // echomail bundle; nothing shown, no busy flag left.
  std::string bundle;
  for (const std::string& name : box.Files("out")) {
    EXPECT_FALSE(IsFlowFile(name)) << name << " is shown\n" << logs;
    EXPECT_EQ(name.find(".bsy"), std::string::npos) << name << "\n" << logs;
    if (name != "00c80011.hid" && name != "00c80011.hut") bundle = name;
  }
  ASSERT_TRUE(box.Exists("out/00c80011.hid")) << logs;
  EXPECT_TRUE(box.Exists("out/00c80011.hut")) << logs;
  ASSERT_FALSE(bundle.empty()) << "hpt bundled nothing\n" << logs;
  const std::vector<std::string> tics = box.Files("tic");
  ASSERT_EQ(tics.size(), 1u) << logs;

  // Every line once: the old one first, then what the three wrote, in the
  // order they ran.
  EXPECT_EQ(Lines(box.Read("out/00c80011.hid")),
            (std::vector<std::string>{
                held, "^" + box.Path("out/" + bundle), box.Path("files/testfiles/in.txt"),
                "^" + box.Path("tic/" + tics.front()), box.Path("in/att.txt")}))
      << logs;
}

}  // namespace
}  // namespace vardmol::e2e
