// Program end through the chain of exit handlers, and fatal runtime errors.
#pragma once

#include <cstdint>

namespace vardmol {

using ExitProc = void (*)();

// Module-level state of the exit sequence.
extern std::int32_t ExitCode;
extern std::uintptr_t ErrorAddress;  // 0 = none
extern bool ErrorAddressSet;         // true while ErrorAddress is "set"
extern ExitProc ExitHandler;

// Puts the terminal back. The terminal layer sets it; the run-time support's
// own exit handler calls it (once) after flushing the console output channel
// and before any last-resort message, so that the message lands on the
// user's normal screen.
using ShutdownProc = void (*)();
extern ShutdownProc PlatformShutdown;

[[noreturn]] void EndProgram(std::int32_t code);
// Fatal runtime error raised at the caller's address.
[[noreturn]] void RuntimeError(std::int32_t number);
// Fatal runtime error at a given address; faultCode 0 = no fault behind it.
[[noreturn]] void RuntimeErrorAt(std::int32_t number, std::uintptr_t address,
                                 std::uint32_t faultCode);

}  // namespace vardmol
