// Small helpers of the soak test and the mailer simulator: a monotonic clock
// in nanoseconds and ASCII lower case. Header only: the simulator is a
// program of its own that links nothing of the test harness.
#pragma once

#include <time.h>

#include <cstdint>
#include <string>

namespace vardmol::test {

inline std::int64_t NowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Only A-Z change: flow file names are ASCII, whatever the locale.
inline std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

}  // namespace vardmol::test
