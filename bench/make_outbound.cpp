// Makes the outbound of a toss benchmark and leaves it in place, for runs
// under strace, callgrind or perf stat:
//   make_outbound DIR NODES PROGRAM   builds it in DIR (which must exist)
//   make_outbound DIR NODES reset     puts it back as made after a run
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "outbound_gen.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: make_outbound DIR NODES PROGRAM|reset\n";
    return 2;
  }
  bench::OutboundSpec layout;
  layout.nodes = std::atoi(argv[2]);
  if (std::strcmp(argv[3], "reset") == 0) {
    bench::ResetOutbound(argv[1], layout);
    return 0;
  }
  return bench::MakeOutbound(argv[1], argv[3], layout) ? 0 : 1;
}
