// The code that runs inside signal handlers, kept apart from the rest of the
// run-time support.
//
// Async-signal-safe: NoteConsoleSignal, the fault classification and the
// last-resort message (no allocation, no locks, only write(), poll(),
// syscall(SYS_gettid), getpid() and _exit()). Edits here must keep it so.
//
// The one deliberate exception is FaultHandler handing a processor fault on
// to the exception hooks and, unclaimed, to the exit sequence: the faulting
// code cannot go on, and the report of the fault must still be shown. That
// path runs the program's exit handlers inside the handler; the exit
// sequence skips flushing the C streams then (FaultDepth != 0).
#include <signal.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "services/exit_sequence.h"
#include "services/faults.h"
#include "services/runtime_internal.h"
#include "services/write_all.h"

namespace vardmol {

int runtime_internal::FaultDepth = 0;

namespace {

using runtime_internal::FaultDepth;

// A fault this close to the stack pointer is the stack failing to grow.
constexpr std::uintptr_t kStackFaultReachBelow = 256 * 1024;
constexpr std::uintptr_t kStackFaultReachAbove = 4096;

int NotedSignalIndex(int sig) {
  for (int i = 0; i < runtime_internal::kNotedSignalCount; ++i) {
    if (runtime_internal::kNotedSignals[i] == sig) return i;
  }
  return -1;
}

// --- formatting without allocation ---

struct LineBuilder {
  char text[160];
  std::size_t size = 0;
  void Add(const char* s) {
    while (*s != '\0' && size < sizeof text) text[size++] = *s++;
  }
  void AddDecimal(long long value) {
    char digits[24];
    int at = sizeof digits;
    unsigned long long magnitude = value < 0 ? 0ull - static_cast<unsigned long long>(value)
                                             : static_cast<unsigned long long>(value);
    do {
      digits[--at] = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) digits[--at] = '-';
    while (at < static_cast<int>(sizeof digits) && size < sizeof text) text[size++] = digits[at++];
  }
  void AddHex8(std::uint32_t value) {
    static const char kDigits[] = "0123456789ABCDEF";
    for (int shift = 28; shift >= 0 && size < sizeof text; shift -= 4) {
      text[size++] = kDigits[(value >> shift) & 0xFu];
    }
  }
};

// The thread's number as OS/2 counts them: 1 for the main thread.
long ThreadNumber() {
  long tid = static_cast<long>(syscall(SYS_gettid));
  return tid == static_cast<long>(getpid()) ? 1 : tid;
}

// --- processor faults ---

struct FaultContext {
  std::uintptr_t instruction = 0;
  std::uintptr_t stackPointer = 0;
};

FaultContext ReadFaultContext(void* context) {
  FaultContext fc;
  if (context == nullptr) return fc;
  [[maybe_unused]] auto* uc = static_cast<ucontext_t*>(context);
#if defined(__x86_64__)
  fc.instruction = static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
  fc.stackPointer = static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RSP]);
#elif defined(__i386__)
  fc.instruction = static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_EIP]);
  fc.stackPointer = static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_ESP]);
#elif defined(__aarch64__)
  fc.instruction = static_cast<std::uintptr_t>(uc->uc_mcontext.pc);
  fc.stackPointer = static_cast<std::uintptr_t>(uc->uc_mcontext.sp);
#endif
  return fc;
}

bool IsStackOverflow(const siginfo_t* info, const FaultContext& fc) {
  if (info->si_code <= 0 || fc.stackPointer == 0) return false;  // sent, not a fault
  auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  return address + kStackFaultReachBelow >= fc.stackPointer &&
         address <= fc.stackPointer + kStackFaultReachAbove;
}

std::uint32_t FloatFaultCode(int code) {
  switch (code) {
    case FPE_INTDIV:
      return kXcptIntegerDivideByZero;
    case FPE_INTOVF:
      return kXcptIntegerOverflow;
    case FPE_FLTDIV:
      return kXcptFloatDivideByZero;
    case FPE_FLTOVF:
      return kXcptFloatOverflow;
    case FPE_FLTUND:
      return kXcptFloatUnderflow;
    case FPE_FLTRES:
      return kXcptFloatInexactResult;
    case FPE_FLTSUB:
      return kXcptArrayBoundsExceeded;
    default:
      return kXcptFloatInvalidOperation;
  }
}

std::uint32_t FaultCodeOf(int sig, const siginfo_t* info, const FaultContext& fc) {
  switch (sig) {
    case SIGSEGV:
      return IsStackOverflow(info, fc) ? kXcptUnableToGrowStack : kXcptAccessViolation;
    case SIGBUS:
      return kXcptAccessViolation;
    case SIGFPE:
      return FloatFaultCode(info->si_code);
    case SIGILL:
      return info->si_code == ILL_PRVOPC || info->si_code == ILL_PRVREG ? kXcptPrivilegedInstruction
                                                                        : kXcptIllegalInstruction;
    default:
      return 0;
  }
}

}  // namespace

void runtime_internal::WriteLastResortMessage() {
  LineBuilder line;
  line.Add("Runtime error ");
  line.AddDecimal(ExitCode);
  line.Add(" at ");
  line.AddHex8(static_cast<std::uint32_t>(ErrorAddress));
  if (FaultCode != 0) {
    line.Add(" (Exception ");
    line.AddHex8(FaultCode);
    line.Add(")");
  }
  line.Add(" TID=");
  line.AddDecimal(ThreadNumber());
  line.Add(".\r\n");
  WriteAll(STDERR_FILENO, std::string_view(line.text, line.size));
}

// Console signals are only noted here; SafePoint hands them on.
void runtime_internal::NoteConsoleSignal(int sig) {
  int savedErrno = errno;
  int index = NotedSignalIndex(sig);
  if (index >= 0) SignalNoted[index] = 1;
  WakePipeDirty = 1;
  if (WakeWrite >= 0) {
    char byte = static_cast<char>(sig);
    ssize_t ignored = write(WakeWrite, &byte, 1);
    (void)ignored;
  }
  errno = savedErrno;
}

void runtime_internal::FaultHandler(int sig, siginfo_t* info, void* context) {
  // Sent by another process: no fault of this one, an end as SIGTERM's.
  if (info != nullptr && (info->si_code == SI_USER || info->si_code == SI_QUEUE)) {
    NoteConsoleSignal(sig);
    return;
  }
  int depth = ++FaultDepth;
  FaultContext fc = ReadFaultContext(context);
  std::uint32_t code = FaultCodeOf(sig, info, fc);
  std::uintptr_t address =
      fc.instruction != 0 ? fc.instruction : reinterpret_cast<std::uintptr_t>(info->si_addr);
  if (depth > 2) {
    // The report of a fault keeps faulting: end at once.
    _exit(ExitCode != 0 ? ExitCode : RuntimeErrorNumber(code));
  }
  if (depth == 1) {
    ExceptionReport report{code, address, sig};
    if (DispatchException(report) == -1) {
      --FaultDepth;
      return;
    }
  }
  // A fault while a fault is reported goes on with the remaining handlers.
  RuntimeErrorAt(RuntimeErrorNumber(code), address, code);
}

}  // namespace vardmol
