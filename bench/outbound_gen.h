// Generator of demo outbounds for the benchmarks: a program directory with
// the program's settings and control file and an outbound of N hidden flow
// files in zone 2, from net 200 on (50,000 nodes to a net).
#pragma once

#include <string>

namespace bench {

// How the hidden flow files are named on disk.
enum class NameCase {
  kAsBuilt,  // 00c80011.HID: the name the program asks for
  kLower,    // 00c80011.hid: as Linux mailers write names
  kMixed,    // 00C80011.Hid: neither as asked nor in one case
};

struct OutboundSpec {
  int nodes = 1000;
  NameCase names = NameCase::kAsBuilt;
  int groupSize = 100;  // AKA lines to a GROUP ... END block
  int otherFiles = 0;   // files of systems the control file does not name
};

inline constexpr int kNodesPerNet = 50000;

// Builds the tree under dir (which must exist) and copies the program there.
// Returns false on any failure.
bool MakeOutbound(const std::string& dir, const std::string& program, const OutboundSpec& layout);

// Puts every node's flow file back under its hidden name of the layout,
// whatever name a run left it under; drops the logs.
void ResetOutbound(const std::string& dir, const OutboundSpec& layout);

// Address text ("2:200/17") of node n, 1-based.
std::string NodeAddress(int node);
// The hidden flow file and busy flag of node n (paths from dir).
std::string HiddenName(const std::string& dir, int node, NameCase names);
std::string BusyName(const std::string& dir, int node);

}  // namespace bench
