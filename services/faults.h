// Processor faults and console signals offered to the program through the
// chain of exception hooks, and the runtime error numbers of faults.
#pragma once

#include <cstdint>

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

// Returns -1 to claim the report, 0 to pass it on.
using ExceptionProc = std::int32_t (*)(const ExceptionReport& report);
extern ExceptionProc ExceptionHook;

// The runtime error number for an OS/2 exception number (217 for unknown).
std::int32_t RuntimeErrorNumber(std::uint32_t faultCode);

// Offers a report to the chain of exception hooks; -1 when one claimed it.
std::int32_t DispatchException(const ExceptionReport& report);

}  // namespace vardmol
