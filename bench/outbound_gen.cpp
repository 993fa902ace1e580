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

std::string Hex8(unsigned value) {
  char buf[9];
  std::snprintf(buf, sizeof buf, "%08x", value);
  return buf;
}

std::string Base(const std::string& dir, int node) {
  return dir + "/out/" + Hex8((200u << 16) | static_cast<unsigned>(node));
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
  std::string rec(408, '\0');
  const unsigned char aka[16] = {0x02, 0, 0, 0, 0, 0x02, 0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0};
  std::memcpy(&rec[0], aka, sizeof aka);
  PutField(rec, 16, 128, dir + "/out");
  PutField(rec, 145, 128, dir + "/bench.log");
  PutField(rec, 274, 4, ".HID");
  PutField(rec, 279, 128, "true");
  return rec;
}

bool CopyProgram(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  out << in.rdbuf();
  out.close();
  return static_cast<bool>(out) && chmod(to.c_str(), 0755) == 0;
}

}  // namespace

std::string HiddenName(const std::string& dir, int node, bool lowerCase) {
  return Base(dir, node) + (lowerCase ? ".hid" : ".HID");
}
std::string FlowName(const std::string& dir, int node) {
  return Base(dir, node) + ".HLO";
}
std::string BusyName(const std::string& dir, int node) {
  return Base(dir, node) + ".bsy";
}

bool MakeOutbound(const std::string& dir, const std::string& program, const OutboundSpec& layout) {
  if (mkdir((dir + "/out").c_str(), 0755) != 0) return false;
  std::string cfg;
  for (int n = 1; n <= layout.nodes; ++n) {
    if ((n - 1) % 100 == 0) cfg += "GROUP 2:200/" + std::to_string(n) + "\r\n";
    cfg += "2:200/" + std::to_string(n) + " .HLO\r\n";
    if (n % 100 == 0 || n == layout.nodes) cfg += "END\r\n";
    if (!WriteFile(HiddenName(dir, n, layout.lowerCase), "/tmp/file" + std::to_string(n) + "\r\n"))
      return false;
  }
  return WriteFile(dir + "/VARDMOL.CFG", cfg) && WriteFile(dir + "/VARDMOL.INI", Settings(dir)) &&
         CopyProgram(program, dir + "/vardmol");
}

}  // namespace bench
