#include "services/exit_sequence.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "services/console_channel.h"
#include "services/runtime_internal.h"
#include "services/standard_output.h"

namespace vardmol {

std::int32_t ExitCode = 0;
std::uintptr_t ErrorAddress = 0;
bool ErrorAddressSet = false;
ExitProc ExitHandler = nullptr;
ShutdownProc PlatformShutdown = nullptr;

std::uint32_t runtime_internal::FaultCode = 0;

namespace {

using runtime_internal::FaultDepth;

bool ExitSequenceStarted = false;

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
  }
}

// exit() or a return from main after the start: the exit sequence all the same.
void EndAtProcessExit(int status, void*) {
  if (!ExitSequenceStarted) EndProgram(status);
}

}  // namespace

void runtime_internal::InstallExitSequence() {
  ExitHandler = RuntimeExitHandler;
}

void runtime_internal::HookProcessExit() {
  on_exit(EndAtProcessExit, nullptr);
}

void EndProgram(std::int32_t code) {
  ExitCode = code;
  ErrorAddress = 0;
  ErrorAddressSet = false;
  RunExitSequence();
}

__attribute__((noinline)) void RuntimeError(std::int32_t number) {
  RuntimeErrorAt(number, reinterpret_cast<std::uintptr_t>(__builtin_return_address(0)), 0);
}

void RuntimeErrorAt(std::int32_t number, std::uintptr_t address, std::uint32_t faultCode) {
  ExitCode = number;
  ErrorAddress = address;
  ErrorAddressSet = true;
  runtime_internal::FaultCode = faultCode;
  RunExitSequence();
}

}  // namespace vardmol
