#include "services/faults.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>

#include "services/runtime_internal.h"

namespace vardmol {

ExceptionProc ExceptionHook = nullptr;

namespace {

constexpr std::size_t kAltStackSize = 1024 * 1024;

// Memory for the fault handlers to run on when the stack itself is used up.
void InstallAlternateStack() {
  long page = sysconf(_SC_PAGESIZE);
  std::size_t size = kAltStackSize;
  if (size < static_cast<std::size_t>(SIGSTKSZ) * 4) size = static_cast<std::size_t>(SIGSTKSZ) * 4;
  void* block =
      mmap(nullptr, size + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) return;
  mprotect(block, page, PROT_NONE);  // guard page below the stack
  stack_t stack{};
  stack.ss_sp = static_cast<char*>(block) + page;
  stack.ss_size = size;
  stack.ss_flags = 0;
  sigaltstack(&stack, nullptr);
}

}  // namespace

void runtime_internal::InstallFaultHandlers() {
  InstallAlternateStack();
  struct sigaction action {};
  action.sa_sigaction = FaultHandler;
  sigemptyset(&action.sa_mask);
  // SA_NODEFER lets a fault inside the report reach the handler again.
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  // SIGABRT from the program itself (abort(), a failed check in a library)
  // is a fatal runtime error too. Any of them sent by another process is
  // only noted, and ends the run as SIGTERM does.
  for (int i = runtime_internal::kConsoleSignalCount; i < runtime_internal::kNotedSignalCount;
       ++i) {
    sigaction(runtime_internal::kNotedSignals[i], &action, nullptr);
  }
}

std::int32_t RuntimeErrorNumber(std::uint32_t faultCode) {
  switch (faultCode) {
    case kXcptArrayBoundsExceeded:
      return 201;
    case kXcptFloatDenormalOperand:
      return 209;
    case kXcptFloatDivideByZero:
    case kXcptIntegerDivideByZero:
      return 200;
    case kXcptFloatInexactResult:
      return 208;
    case kXcptFloatInvalidOperation:
    case kXcptFloatStackCheck:
      return 207;
    case kXcptFloatOverflow:
      return 205;
    case kXcptFloatUnderflow:
      return 206;
    case kXcptIntegerOverflow:
      return 215;
    case kXcptPrivilegedInstruction:
      return 218;
    case kXcptAccessViolation:
      return 216;
    case kXcptUnableToGrowStack:
      return 202;
    default:
      return 217;
  }
}

std::int32_t DispatchException(const ExceptionReport& report) {
  ExceptionProc before = ExceptionHook;
  std::int32_t answer = 0;
  while (ExceptionHook != nullptr) {
    ExceptionProc hook = ExceptionHook;
    ExceptionHook = nullptr;
    answer = hook(report);
    if (answer == -1) break;
  }
  ExceptionHook = before;
  return answer == -1 ? -1 : 0;
}

}  // namespace vardmol
