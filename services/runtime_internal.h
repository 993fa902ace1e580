// What the files of the run-time support share among themselves: the steps
// of StartRuntime and the state that the signal handlers touch. Included by
// those files only.
#pragma once

#include <signal.h>

#include <cstdint>

namespace vardmol::runtime_internal {

// --- steps of StartRuntime ---
void ResetConsoleChannel();           // console_channel.cpp
void HookProcessExit();               // exit_sequence.cpp: exit() runs the sequence
void InstallFaultHandlers();          // faults.cpp
void InstallMemoryHandlers();         // memory_blocks.cpp: operator new, std::terminate
                                      // (also done when the program is loaded)
void InstallConsoleSignalHandlers();  // signals.cpp

// --- exit sequence (exit_sequence.cpp) ---
// Fault code of the processor fault behind the present error; 0 = none.
extern std::uint32_t FaultCode;

// --- console signals (signals.cpp) ---
// The signals noted for the safe point. First the console signals proper
// (SIGTERM, SIGHUP, SIGINT, SIGQUIT), then every other signal whose default
// ends the process and that the program does not take as a fault: each ends
// the run through the exit sequence as SIGTERM does. Last the fault
// signals, noted only when another process sent them (kill, sigqueue): they
// end the run as SIGTERM does too; only a fault of the program itself is a
// fatal error.
inline constexpr int kNotedSignals[] = {
    SIGTERM,   SIGHUP,  SIGINT,    SIGQUIT, SIGUSR1, SIGUSR2,
    SIGALRM,   SIGXCPU, SIGVTALRM, SIGPROF, SIGTRAP, SIGSYS,
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
    SIGSEGV,   SIGBUS,  SIGFPE,    SIGILL,  SIGABRT,
};
inline constexpr int kNotedSignalCount = sizeof kNotedSignals / sizeof kNotedSignals[0];
inline constexpr int kFaultSignalCount = 5;
// The console signals, whose handler only notes them: the first ones.
inline constexpr int kConsoleSignalCount = kNotedSignalCount - kFaultSignalCount;
// Signals noted by their handlers and not yet handed on.
extern volatile sig_atomic_t SignalNoted[kNotedSignalCount];
// Set by a console-signal handler together with its byte in the wake pipe,
// so that a safe point with nothing noted costs no system call.
extern volatile sig_atomic_t WakePipeDirty;
extern int WakeWrite;  // write end of the wake pipe; -1 before start

// --- code that runs inside signal handlers (signal_handlers.cpp) ---
// Nesting of the fault handler (a fault during the report of a fault);
// touched only on the faulting thread.
extern int FaultDepth;
// Notes the signal for the next safe point and wakes the self-pipe.
void NoteConsoleSignal(int sig);
void FaultHandler(int sig, siginfo_t* info, void* context);
// The "Runtime error ..." line on standard error, from the exit sequence.
void WriteLastResortMessage();

}  // namespace vardmol::runtime_internal
