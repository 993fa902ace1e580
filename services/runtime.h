// Run-time support: memory blocks, command-line words, the console output
// channel, program end through exit handlers, fatal runtime errors, and the
// exception hook through which processor faults and console signals are
// offered to the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "services/counted_string.h"

namespace vardmol {

// OS/2 exception numbers used as fault codes.
inline constexpr std::uint32_t kXcptAccessViolation = 0xC0000005;
inline constexpr std::uint32_t kXcptArrayBoundsExceeded = 0xC0000093;
inline constexpr std::uint32_t kXcptFloatDenormalOperand = 0xC0000094;
inline constexpr std::uint32_t kXcptFloatDivideByZero = 0xC0000095;
inline constexpr std::uint32_t kXcptFloatInexactResult = 0xC0000096;
inline constexpr std::uint32_t kXcptFloatInvalidOperation = 0xC0000097;
inline constexpr std::uint32_t kXcptFloatOverflow = 0xC0000098;
inline constexpr std::uint32_t kXcptFloatStackCheck = 0xC0000099;
inline constexpr std::uint32_t kXcptFloatUnderflow = 0xC000009A;
inline constexpr std::uint32_t kXcptIntegerDivideByZero = 0xC000009B;
inline constexpr std::uint32_t kXcptIntegerOverflow = 0xC000009C;
inline constexpr std::uint32_t kXcptPrivilegedInstruction = 0xC000009D;
inline constexpr std::uint32_t kXcptIllegalInstruction = 0xC000001C;
inline constexpr std::uint32_t kXcptUnableToGrowStack = 0x80010001;
inline constexpr std::uint32_t kXcptSignal = 0xC0010003;

// The report handed to the exception hook.
struct ExceptionReport {
  std::uint32_t faultCode = 0;  // OS/2 exception number
  std::uintptr_t address = 0;   // faulting instruction (faults only)
  int signalNumber = 0;         // the POSIX signal behind it
};

using ExitProc = void (*)();
// Returns -1 to claim the report, 0 to pass it on.
using ExceptionProc = std::int32_t (*)(const ExceptionReport& report);
// Receives the buffered characters of the console output channel.
using ConsoleWriterProc = void (*)(const char* chars, std::size_t count);

// Module-level state of the run-time support.
extern std::int32_t ExitCode;
extern std::uintptr_t ErrorAddress;  // 0 = none
extern bool ErrorAddressSet;         // true while ErrorAddress is "set"
extern ExitProc ExitHandler;
extern ExceptionProc ExceptionHook;
extern ConsoleWriterProc ConsoleWriter;

// Puts the terminal back. The terminal layer sets it; the run-time support's
// own exit handler calls it (once) after flushing the console output channel
// and before any last-resort message, so that the message lands on the
// user's normal screen.
using ShutdownProc = void (*)();
extern ShutdownProc PlatformShutdown;

// Start of the run-time support: notes argv and the environment, opens
// /dev/null on closed descriptors 0 to 2, installs its own exit handler,
// the fault handlers (on an alternate signal stack) and the console-signal
// handlers that only note a signal in the self-pipe.
// A return from main or a call of exit() after the start still runs the exit
// sequence (with the exit status as ExitCode).
void StartRuntime(int argc, char** argv);
// Only notes the command line (program path and argument text); part of
// StartRuntime, and usable alone where nothing else should be installed.
void SetCommandLine(int argc, char** argv);

// Memory blocks; failure ends the program (550 + code, or -code on free).
void MemAlloc(void*& block, std::uint32_t size);
void MemFree(void*& block);
template <typename T>
void MemAlloc(T*& block, std::uint32_t size) {
  void* p = nullptr;
  MemAlloc(p, size);
  block = static_cast<T*>(p);
}
template <typename T>
void MemFree(T*& block) {
  void* p = block;
  MemFree(p);
}

// 0: absolute path of the running executable; n >= 1: n-th word of the
// argument text (argv[1..] joined by single blanks), cut at 255.
Text CommandWord(std::uint32_t n);

// Console output channel: 128-character buffer, CR LF line end.
void ConsoleWrite(std::string_view text);
void ConsoleNewLine();
void ConsoleFlush();  // hands the buffer to the writer now
// The writer installed at start: writes to standard output.
void StandardOutputWriter(const char* chars, std::size_t count);
// Writes all of text to standard error (messages outside the console
// channel); a failure is not reported.
void StandardErrorWrite(std::string_view text);

[[noreturn]] void EndProgram(std::int32_t code);
// Fatal runtime error raised at the caller's address.
[[noreturn]] void RuntimeError(std::int32_t number);
// Fatal runtime error at a given address; faultCode 0 = no fault behind it.
[[noreturn]] void RuntimeErrorAt(std::int32_t number, std::uintptr_t address,
                                 std::uint32_t faultCode);

// The runtime error number for an OS/2 exception number (217 for unknown).
std::int32_t RuntimeErrorNumber(std::uint32_t faultCode);

// Offers a report to the chain of exception hooks; -1 when one claimed it.
std::int32_t DispatchException(const ExceptionReport& report);

// Console signals (SIGINT, SIGQUIT, SIGTERM, SIGHUP) are only noted by their
// handlers. SafePoint hands each noted one on: SIGINT and SIGQUIT go to the
// exception hook as the signal exception and end the program with
// 128 + signal when nobody claims them; SIGTERM and SIGHUP end the program
// through the exit sequence with 128 + signal.
void SafePoint();
// True when a console signal is noted and not yet handed on.
bool SignalPending();
// Read end of the self-pipe, for poll() in key waits; -1 before start. It
// becomes readable when a console signal is noted; SafePoint empties it.
int SignalWakeFd();

}  // namespace vardmol
