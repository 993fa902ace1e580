// Writing a whole buffer to a descriptor.
#pragma once

#include <string_view>

namespace vardmol {

// Writes all of data to fd: goes on after a short write, after EINTR, and
// after EAGAIN on a non-blocking descriptor (waiting for it to take more).
// Stops at any other failure or when the descriptor takes nothing; true when
// everything was written. Async-signal-safe (only write() and poll()), so
// the last-resort paths of signal handlers use it too.
bool WriteAll(int fd, std::string_view data);

}  // namespace vardmol
