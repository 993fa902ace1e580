#include "services/exit_sequence.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "services/console_channel.h"
#include "services/runtime_internal.h"
#include "services/standard_output.h"
#include "services/write_all.h"

namespace vardmol {

std::int32_t ExitCode = 0;
std::uintptr_t ErrorAddress = 0;
bool ErrorAddressSet = false;
EndCause ExitCause = EndCause::kEnd;
namespace {
void RuntimeExitHandler();
}  // namespace
// The run-time support's own handler is the last of the chain from the
// moment the program is loaded, so that a handler chained before the start
// (the fatal report, chained first thing) still has it behind.
ExitProc ExitHandler = RuntimeExitHandler;
ShutdownProc PlatformShutdown = nullptr;

std::uint32_t runtime_internal::FaultCode = 0;

namespace {

using runtime_internal::FaultDepth;

bool ExitSequenceStarted = false;

// SetClosingLine's line and its line end; the length is 0 while it changes.
constexpr std::size_t kClosingMax = 512;
char ClosingText[kClosingMax + 1];
volatile sig_atomic_t ClosingLength = 0;

// A handler chained by ChainExitHandler, and what ExitHandler held before.
struct ExitLink {
  ExitCall proc = nullptr;
  void* context = nullptr;
  volatile sig_atomic_t armed = 0;
  ExitProc kept = nullptr;
};
constexpr std::size_t kExitLinks = 8;
ExitLink Links[kExitLinks];

// The entry of link N in the chain: the rest of the chain first, then the
// handler, once.
template <std::size_t N>
void RunLink() {
  ExitLink& link = Links[N];
  ExitHandler = link.kept;
  if (!link.armed) return;
  link.armed = 0;
  link.proc(link.context);
}
template <std::size_t... N>
constexpr auto LinkEntries(std::index_sequence<N...>) {
  return std::array<ExitProc, sizeof...(N)>{RunLink<N>...};
}
constexpr auto kLinkEntries = LinkEntries(std::make_index_sequence<kExitLinks>());

ExitLink* LinkOf(ExitCall proc) {
  for (ExitLink& link : Links) {
    if (link.proc == proc) return &link;
  }
  return nullptr;
}

// Runs each exit handler of the chain, then the last-resort message of an
// error nobody reported. It may run inside the fault handler.
[[noreturn]] void RunExitSequence() {
  ExitSequenceStarted = true;
  while (ExitHandler != nullptr) {
    ExitProc handler = ExitHandler;
    ExitHandler = nullptr;
    handler();
  }
  // Console lines still gathered go out before the message on standard
  // error, on every way out, a fatal one included.
  FlushStandardOutput();
  if (ErrorAddressSet) runtime_internal::WriteLastResortMessage();
  // Text that other code left in the C streams still goes out; not from a
  // fault, where a stream's lock may be held by the interrupted code.
  if (FaultDepth == 0) std::fflush(nullptr);
  _exit(ExitCode);
}

// The run-time support's own exit handler, the last of the chain.
void RuntimeExitHandler() {
  ConsoleFlush();
  FlushStandardOutput();
  if (PlatformShutdown != nullptr) {
    ShutdownProc shutdown = PlatformShutdown;
    PlatformShutdown = nullptr;
    shutdown();
    // On the user's normal screen now.
    if (const auto length = static_cast<std::size_t>(ClosingLength); length != 0) {
      ClosingLength = 0;
      WriteAll(STDOUT_FILENO, std::string_view(ClosingText, length));
    }
  }
}

// exit() or a return from main after the start: the exit sequence all the same.
void EndAtProcessExit(int status, void*) {
  if (!ExitSequenceStarted) EndProgram(status);
}

}  // namespace

void runtime_internal::HookProcessExit() {
  on_exit(EndAtProcessExit, nullptr);
}

void SetClosingLine(std::string_view line) {
  ClosingLength = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (line.empty()) return;
  const std::size_t length = std::min(line.size(), kClosingMax);
  line.copy(ClosingText, length);
  ClosingText[length] = '\n';
  std::atomic_signal_fence(std::memory_order_seq_cst);
  ClosingLength = static_cast<sig_atomic_t>(length + 1);
}

bool ChainExitHandler(ExitCall proc, void* context) {
  if (proc == nullptr) return false;
  ExitLink* link = LinkOf(proc);
  if (link == nullptr) {
    link = LinkOf(nullptr);
    if (link == nullptr) return false;
    link->proc = proc;
    link->kept = ExitHandler;
    ExitHandler = kLinkEntries[static_cast<std::size_t>(link - Links)];
  }
  // The context is in place before a signal handler can see the link armed.
  link->armed = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  link->context = context;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  link->armed = 1;
  return true;
}

void ReleaseExitHandler(ExitCall proc) {
  if (ExitLink* link = LinkOf(proc)) link->armed = 0;
}

void EndProgram(std::int32_t code) {
  EndProgramFor(ExitSequenceStarted ? ExitCause : EndCause::kEnd, code);
}

void EndProgramFor(EndCause cause, std::int32_t code) {
  ExitCause = cause;
  ExitCode = code;
  ErrorAddress = 0;
  ErrorAddressSet = false;
  RunExitSequence();
}

__attribute__((noinline)) void RuntimeError(std::int32_t number) {
  RuntimeErrorAt(number, reinterpret_cast<std::uintptr_t>(__builtin_return_address(0)), 0);
}

void RuntimeErrorAt(std::int32_t number, std::uintptr_t address, std::uint32_t faultCode) {
  ExitCause = number == kOutOfMemoryError ? EndCause::kMemoryGone : EndCause::kFatalError;
  ExitCode = number;
  ErrorAddress = address;
  ErrorAddressSet = true;
  runtime_internal::FaultCode = faultCode;
  RunExitSequence();
}

}  // namespace vardmol
