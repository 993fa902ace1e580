// What the files of the run-time support share among themselves: the steps
// of StartRuntime and the state that the signal handlers touch. Included by
// those files only.
#pragma once

#include <signal.h>

#include <cstdint>

namespace vardmol::runtime_internal {

// --- steps of StartRuntime ---
void ResetConsoleChannel();           // console_channel.cpp
void InstallExitSequence();           // exit_sequence.cpp: its own exit handler
void HookProcessExit();               // exit_sequence.cpp: exit() runs the sequence
void InstallFaultHandlers();          // faults.cpp
void InstallMemoryHandlers();         // memory_blocks.cpp: operator new, std::terminate
void InstallConsoleSignalHandlers();  // signals.cpp

// --- exit sequence (exit_sequence.cpp) ---
// Fault code of the processor fault behind the present error; 0 = none.
extern std::uint32_t FaultCode;

// --- console signals (signals.cpp) ---
// The console signals proper (SIGTERM, SIGHUP, SIGINT, SIGQUIT), then every
// other signal whose default ends the process and that the program does not
// take as a fault: each ends the run through the exit sequence as SIGTERM
// does.
inline constexpr int kConsoleSignals[] = {
    SIGTERM,   SIGHUP,  SIGINT,    SIGQUIT, SIGUSR1, SIGUSR2,
    SIGALRM,   SIGXCPU, SIGVTALRM, SIGPROF, SIGTRAP, SIGSYS,
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};
inline constexpr int kConsoleSignalCount = sizeof kConsoleSignals / sizeof kConsoleSignals[0];
// Console signals noted by their handlers and not yet handed on.
extern volatile sig_atomic_t SignalNoted[kConsoleSignalCount];
// Set by a console-signal handler together with its byte in the wake pipe,
// so that a safe point with nothing noted costs no system call.
extern volatile sig_atomic_t WakePipeDirty;
extern int WakeWrite;  // write end of the wake pipe; -1 before start

// --- code that runs inside signal handlers (signal_handlers.cpp) ---
// Nesting of the fault handler (a fault during the report of a fault);
// touched only on the faulting thread.
extern int FaultDepth;
void NoteConsoleSignal(int sig);
void FaultHandler(int sig, siginfo_t* info, void* context);
// The "Runtime error ..." line on standard error, from the exit sequence.
void WriteLastResortMessage();

}  // namespace vardmol::runtime_internal
