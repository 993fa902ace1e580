// Generator of demo outbounds for the benchmarks: a program directory with
// the program's settings and control file and an outbound of N hidden flow
// files in zone 2, net 200.
#pragma once

#include <string>

namespace bench {

struct OutboundSpec {
  int nodes = 1000;
  bool lowerCase = false;  // hidden names as Linux mailers write them
};

// Builds the tree under dir (which must exist) and copies the program there.
// Returns false on any failure.
bool MakeOutbound(const std::string& dir, const std::string& program, const OutboundSpec& layout);

// The hidden flow file, flow file and busy flag of node n (paths from dir).
std::string HiddenName(const std::string& dir, int node, bool lowerCase);
std::string FlowName(const std::string& dir, int node);
std::string BusyName(const std::string& dir, int node);

}  // namespace bench
