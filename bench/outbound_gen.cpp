/*
 * Builds a throwaway outbound on disk and restores it between benchmark runs. A 1-based node
 * number is turned into a net and node pair, which gives both the address text in the control file
 * and the eight hex digits of the flow file's name, so the two agree. MakeOutbound writes the tree
 * once; ResetOutbound then only renames flow files and deletes logs, and must be given the same
 * layout, since nothing about it is stored on disk.
 */
#include "outbound_gen.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace bench {
namespace {

// Node 50,000 is still in net 200; node 50,001 starts net 201 as node 1, giving the base name
// 00c90001.
unsigned Net(int node) {
  return 200u + static_cast<unsigned>((node - 1) / kNodesPerNet);
}
unsigned NodeInNet(int node) {
  return static_cast<unsigned>((node - 1) % kNodesPerNet + 1);
}

std::string Hex8(unsigned value, bool upper) {
  char buf[9];
  std::snprintf(buf, sizeof buf, upper ? "%08X" : "%08x", value);
  return buf;
}

std::string Base(const std::string& dir, int node, bool upper = false) {
  return dir + "/out/" + Hex8((Net(node) << 16) | NodeInNet(node), upper);
}

bool WriteFile(const std::string& path, const std::string& content) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << content;
  return static_cast<bool>(f);
}

// One counted-string field: length byte, then capacity bytes.
void PutField(std::string& rec, std::size_t offset, std::size_t capacity, const std::string& s) {
  rec[offset] = static_cast<char>(s.size());
  std::memcpy(&rec[offset + 1], s.data(), s.size() < capacity ? s.size() : capacity);
}

// The 408-byte settings record: address 2:200/1 as packed digits, then
// Outbound, Logfile, FlowExt and Execute.
std::string Settings(const std::string& dir) {
  // Each field takes its capacity plus the length byte, so the offsets chain: 16 + 129 = 145, +
  // 129 = 274, + 5 = 279, + 129 = 408.
  std::string rec(408, '\0');
  const unsigned char aka[16] = {0x02, 0, 0, 0, 0, 0x02, 0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0};
  std::memcpy(&rec[0], aka, sizeof aka);
  PutField(rec, 16, 128, dir + "/out");
  PutField(rec, 145, 128, dir + "/bench.log");
  PutField(rec, 274, 4, ".HID");
  PutField(rec, 279, 128, "true");
  return rec;
}

// Closing before the test makes a failed final flush count. A missing or empty source also fails,
// because inserting no characters sets the failbit.
bool CopyProgram(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  out << in.rdbuf();
  out.close();
  return static_cast<bool>(out) && chmod(to.c_str(), 0755) == 0;
}

}  // namespace

std::string NodeAddress(int node) {
  return "2:" + std::to_string(Net(node)) + "/" + std::to_string(NodeInNet(node));
}

std::string HiddenName(const std::string& dir, int node, NameCase names) {
  switch (names) {
    case NameCase::kLower:
      return Base(dir, node) + ".hid";
    case NameCase::kMixed:
      return Base(dir, node, true) + ".Hid";
    default:
      return Base(dir, node) + ".HID";
  }
}

std::string BusyName(const std::string& dir, int node) {
  return Base(dir, node) + ".bsy";
}

// Fails if DIR/out already exists; a later failure leaves the partial tree behind.
bool MakeOutbound(const std::string& dir, const std::string& program, const OutboundSpec& layout) {
  if (mkdir((dir + "/out").c_str(), 0755) != 0) return false;
  std::string cfg;
  for (int n = 1; n <= layout.nodes; ++n) {
    // With 250 nodes in groups of 100, GROUP precedes nodes 1, 101 and 201, and END follows 100,
    // 200 and 250. A groupSize of 0 would divide by zero.
    if ((n - 1) % layout.groupSize == 0) cfg += "GROUP " + NodeAddress(n) + "\r\n";
    cfg += NodeAddress(n) + " .HLO\r\n";
    if (n % layout.groupSize == 0 || n == layout.nodes) cfg += "END\r\n";
    if (!WriteFile(HiddenName(dir, n, layout.names), "/tmp/file" + std::to_string(n) + "\r\n"))
      return false;
  }
  // Other systems' mail in net 900, which no AKA line names.
  for (int i = 1; i <= layout.otherFiles; ++i) {
    if (!WriteFile(dir + "/out/" + Hex8((900u << 16) | static_cast<unsigned>(i), false) + ".hlo",
                   "/tmp/other\r\n"))
      return false;
  }
  return WriteFile(dir + "/VARDMOL.CFG", cfg) && WriteFile(dir + "/VARDMOL.INI", Settings(dir)) &&
         CopyProgram(program, dir + "/vardmol");
}

void ResetOutbound(const std::string& dir, const OutboundSpec& layout) {
  std::remove((dir + "/bench.log").c_str());
  std::remove((dir + "/loop.log").c_str());
  for (int n = 1; n <= layout.nodes; ++n) {
    const std::string want = HiddenName(dir, n, layout.names);
    // A run leaves a name as built or in lower case; release mode leaves
    // the matching system's file shown.
    for (const std::string& left :
         {HiddenName(dir, n, NameCase::kAsBuilt), HiddenName(dir, n, NameCase::kLower),
          Base(dir, n) + ".HLO", Base(dir, n) + ".hlo"}) {
      // Names that don't exist just make rename fail, which is ignored.
      if (left != want) std::rename(left.c_str(), want.c_str());
    }
  }
}

}  // namespace bench
