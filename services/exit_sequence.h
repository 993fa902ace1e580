// Program end through the chain of exit handlers, and fatal runtime errors.
#pragma once

#include <cstdint>
#include <string_view>

namespace vardmol {

using ExitProc = void (*)();

// Why the program ends, for the exit handlers that act on some ends only.
enum class EndCause : std::uint8_t {
  kEnd,         // EndProgram: the run's own end
  kOperator,    // the operator's Yes to the abort question
  kSignal,      // a signal that ends the program (128 + its number)
  kMemoryGone,  // runtime error 558: memory ran out
  kFatalError,  // any other runtime error: a fault of the program itself
};

// The runtime error of memory running out (550 + the system's code 8).
inline constexpr std::int32_t kOutOfMemoryError = 558;

// Module-level state of the exit sequence.
extern std::int32_t ExitCode;
extern std::uintptr_t ErrorAddress;  // 0 = none
extern bool ErrorAddressSet;         // true while ErrorAddress is "set"
extern EndCause ExitCause;           // of the end under way
extern ExitProc ExitHandler;

// Puts the terminal back. The terminal layer sets it; the run-time support's
// own exit handler calls it (once) after flushing the console output channel
// and before any last-resort message, so that the message lands on the
// user's normal screen.
using ShutdownProc = void (*)();
extern ShutdownProc PlatformShutdown;

// A line for the user's normal screen once the terminal is put back (a
// run's summary, since the log window went with the screen). The run-time
// support's own exit handler writes it, with a line end, to standard output
// right after PlatformShutdown, and only when that ran: a headless run has
// said it all on standard output already. Kept in a fixed buffer and cut to
// it; an empty line clears it.
void SetClosingLine(std::string_view line);

// The one way to chain a handler into the exit sequence. ChainExitHandler
// puts proc in front of the handlers chained so far; when the sequence
// reaches it, ExitHandler is first given the rest of the chain back, then
// proc(context) runs. So a handler does only its own part, and however it
// ends (a return, EndProgram, a fault) the rest of the chain still runs.
// A proc chained again keeps its place and takes the new context;
// ReleaseExitHandler lets it pass straight on until it is chained again.
// The links live in the exit sequence's own table, as the sequence may run
// inside a signal handler; false when the table is full.
using ExitCall = void (*)(void* context);
bool ChainExitHandler(ExitCall proc, void* context = nullptr);
void ReleaseExitHandler(ExitCall proc);

// EndProgram keeps the cause of an end already under way (a handler that
// ends again goes on with the same end); EndProgramFor sets it.
[[noreturn]] void EndProgram(std::int32_t code);
[[noreturn]] void EndProgramFor(EndCause cause, std::int32_t code);
// Fatal runtime error raised at the caller's address.
[[noreturn]] void RuntimeError(std::int32_t number);
// Fatal runtime error at a given address; faultCode 0 = no fault behind it.
// Error 558 is memory running out, every other one a fatal error.
[[noreturn]] void RuntimeErrorAt(std::int32_t number, std::uintptr_t address,
                                 std::uint32_t faultCode);

}  // namespace vardmol
