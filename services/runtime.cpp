#include "services/runtime.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// Under AddressSanitizer the rest of a block's last page is marked off
// limits, so that a write past the end of a block is caught although the
// page itself is mapped.
#if defined(__SANITIZE_ADDRESS__)
#define VARDMOL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VARDMOL_ASAN 1
#endif
#endif
#ifdef VARDMOL_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace vardmol {

std::int32_t ExitCode = 0;
std::uintptr_t ErrorAddress = 0;
bool ErrorAddressSet = false;
ExitProc ExitHandler = nullptr;
ExceptionProc ExceptionHook = nullptr;
ConsoleWriterProc ConsoleWriter = StandardOutputWriter;
ShutdownProc PlatformShutdown = nullptr;

namespace {

// OS/2 return codes that stand for the usual memory failures.
constexpr int kOs2NotEnoughMemory = 8;
constexpr int kOs2InvalidParameter = 87;
constexpr int kOs2InvalidAddress = 487;

constexpr std::size_t kConsoleBufferSize = 128;
constexpr std::size_t kAltStackSize = 1024 * 1024;
// A fault this close to the stack pointer is the stack failing to grow.
constexpr std::uintptr_t kStackFaultReachBelow = 256 * 1024;
constexpr std::uintptr_t kStackFaultReachAbove = 4096;

// The command line as noted at start.
struct CommandLine {
  std::string programPath;
  std::string arguments;
};
CommandLine TheCommandLine;

struct ConsoleChannel {
  char buffer[kConsoleBufferSize];
  std::size_t count = 0;
};
ConsoleChannel TheConsole;

// Fault code of the processor fault behind the present error; 0 = none.
std::uint32_t FaultCode = 0;
// Nesting of the fault handler (a fault during the report of a fault).
int FaultDepth = 0;  // touched only on the faulting thread
bool ExitSequenceStarted = false;

// Console signals noted by their handlers and not yet handed on.
constexpr int kConsoleSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};
volatile sig_atomic_t SignalNoted[4] = {0, 0, 0, 0};
int WakeRead = -1;
int WakeWrite = -1;
// Set by a console-signal handler together with its byte in the wake pipe,
// so that a safe point with nothing noted costs no system call.
volatile sig_atomic_t WakePipeDirty = 0;
bool InSignalDispatch = false;

int ConsoleSignalIndex(int sig) {
  for (int i = 0; i < 4; ++i) {
    if (kConsoleSignals[i] == sig) return i;
  }
  return -1;
}

// --- formatting without allocation (the exit sequence may run in a signal
// handler) ---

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

void WriteAll(int fd, const char* chars, std::size_t count) {
  while (count > 0) {
    ssize_t n = write(fd, chars, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    chars += n;
    count -= static_cast<std::size_t>(n);
  }
}

// The thread's number as OS/2 counts them: 1 for the main thread.
long ThreadNumber() {
  long tid = static_cast<long>(syscall(SYS_gettid));
  return tid == static_cast<long>(getpid()) ? 1 : tid;
}

void WriteLastResortMessage() {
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
  WriteAll(STDERR_FILENO, line.text, line.size);
}

[[noreturn]] void RunExitSequence() {
  ExitSequenceStarted = true;
  while (ExitHandler != nullptr) {
    ExitProc handler = ExitHandler;
    ExitHandler = nullptr;
    handler();
  }
  if (ErrorAddressSet) WriteLastResortMessage();
  // Text that other code left in the C streams still goes out; not from a
  // fault, where a stream's lock may be held by the interrupted code.
  if (FaultDepth == 0) std::fflush(nullptr);
  _exit(ExitCode);
}

// The run-time support's own exit handler, the last of the chain.
void RuntimeExitHandler() {
  ConsoleFlush();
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

void FaultHandler(int sig, siginfo_t* info, void* context) {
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

void InstallFaultHandlers() {
  InstallAlternateStack();
  struct sigaction action {};
  action.sa_sigaction = FaultHandler;
  sigemptyset(&action.sa_mask);
  // SA_NODEFER lets a fault inside the report reach the handler again.
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) sigaction(sig, &action, nullptr);
}

// --- console signals ---

void NoteConsoleSignal(int sig) {
  int savedErrno = errno;
  int index = ConsoleSignalIndex(sig);
  if (index >= 0) SignalNoted[index] = 1;
  WakePipeDirty = 1;
  if (WakeWrite >= 0) {
    char byte = static_cast<char>(sig);
    ssize_t ignored = write(WakeWrite, &byte, 1);
    (void)ignored;
  }
  errno = savedErrno;
}

void InstallConsoleSignalHandlers() {
  int fds[2];
  if (WakeRead < 0 && pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    WakeRead = fds[0];
    WakeWrite = fds[1];
  }
  struct sigaction action {};
  action.sa_handler = NoteConsoleSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int sig : kConsoleSignals) sigaction(sig, &action, nullptr);
}

void DrainWakePipe() {
  if (WakeRead < 0) return;
  char bytes[64];
  while (read(WakeRead, bytes, sizeof bytes) > 0) {
  }
}

// Descriptors 0 to 2 that are closed get /dev/null, so that no file of the
// program is ever given one of them.
void OpenClosedStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    int opened = open("/dev/null", O_RDWR);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
}

std::string ExecutablePath(const char* argv0) {
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n > 0) return std::string(path, static_cast<std::size_t>(n));
  if (argv0 == nullptr) return std::string();
  if (char* resolved = realpath(argv0, nullptr)) {
    std::string absolute(resolved);
    free(resolved);
    return absolute;
  }
  return std::string(argv0);
}

// Memory blocks carry their size in front, for munmap.
struct BlockHeader {
  std::uint64_t size;
  std::uint64_t magic;
};
constexpr std::uint64_t kBlockMagic = 0x564152444d4f4c31ull;  // "VARDMOL1"
static_assert(sizeof(BlockHeader) == 16);

int Os2MemoryCode(int error) {
  switch (error) {
    case ENOMEM:
      return kOs2NotEnoughMemory;
    case EINVAL:
      return kOs2InvalidParameter;
    default:
      return error;
  }
}

}  // namespace

void SetCommandLine(int argc, char** argv) {
  TheCommandLine.programPath = ExecutablePath(argc > 0 ? argv[0] : nullptr);
  TheCommandLine.arguments.clear();
  for (int i = 1; i < argc; ++i) {
    if (i > 1) TheCommandLine.arguments += ' ';
    TheCommandLine.arguments += argv[i];
  }
}

void StartRuntime(int argc, char** argv) {
  static bool started = false;
  if (started) return;
  started = true;
  OpenClosedStandardDescriptors();
  SetCommandLine(argc, argv);
  TheConsole.count = 0;
  ConsoleWriter = StandardOutputWriter;
  ExitHandler = RuntimeExitHandler;
  // Output that a closed pipe cannot take is lost, not the end of the run.
  signal(SIGPIPE, SIG_IGN);
  InstallFaultHandlers();
  InstallConsoleSignalHandlers();
  on_exit(EndAtProcessExit, nullptr);
}

namespace {

[[maybe_unused]] std::size_t PageRounded(std::size_t bytes) {
  auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return (bytes + page - 1) / page * page;
}

void MarkBlockTail([[maybe_unused]] void* mapped, [[maybe_unused]] std::size_t total) {
#ifdef VARDMOL_ASAN
  ASAN_POISON_MEMORY_REGION(static_cast<char*>(mapped) + total, PageRounded(total) - total);
#endif
}

void UnmarkBlock([[maybe_unused]] void* mapped, [[maybe_unused]] std::size_t total) {
#ifdef VARDMOL_ASAN
  ASAN_UNPOISON_MEMORY_REGION(mapped, PageRounded(total));
#endif
}

}  // namespace

__attribute__((noinline)) void MemAlloc(void*& block, std::uint32_t size) {
  auto caller = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  std::size_t total = static_cast<std::size_t>(size) + sizeof(BlockHeader);
  void* mapped = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) RuntimeErrorAt(550 + Os2MemoryCode(errno), caller, 0);
  auto* header = static_cast<BlockHeader*>(mapped);
  header->size = total;
  header->magic = kBlockMagic;
  MarkBlockTail(mapped, total);
  block = header + 1;
}

__attribute__((noinline)) void MemFree(void*& block) {
  auto caller = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  auto address = reinterpret_cast<std::uintptr_t>(block);
  auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  // Only an address that MemAlloc gave out is looked at.
  if (address < sizeof(BlockHeader) || (address - sizeof(BlockHeader)) % page != 0) {
    RuntimeErrorAt(-kOs2InvalidAddress, caller, 0);
  }
  auto* header = static_cast<BlockHeader*>(block) - 1;
  if (header->magic != kBlockMagic) RuntimeErrorAt(-kOs2InvalidAddress, caller, 0);
  std::size_t total = header->size;
  header->magic = 0;
  UnmarkBlock(header, total);
  if (munmap(header, total) != 0) RuntimeErrorAt(-Os2MemoryCode(errno), caller, 0);
}

Text CommandWord(std::uint32_t n) {
  if (n == 0) return Text(TheCommandLine.programPath);
  const std::string& text = TheCommandLine.arguments;
  std::size_t i = 0;
  std::uint32_t word = 0;
  while (i < text.size()) {
    while (i < text.size() && static_cast<unsigned char>(text[i]) <= ' ') ++i;
    if (i >= text.size()) break;
    std::size_t start = i;
    while (i < text.size() && static_cast<unsigned char>(text[i]) > ' ') ++i;
    if (++word == n) return Text(std::string_view(text).substr(start, i - start));
  }
  return Text();
}

void ConsoleFlush() {
  std::size_t count = TheConsole.count;
  TheConsole.count = 0;
  if (count > 0 && ConsoleWriter != nullptr) ConsoleWriter(TheConsole.buffer, count);
}

void ConsoleWrite(std::string_view text) {
  for (char c : text) {
    TheConsole.buffer[TheConsole.count++] = c;
    if (TheConsole.count == kConsoleBufferSize) ConsoleFlush();
  }
}

void ConsoleNewLine() {
  ConsoleWrite("\r\n");
  ConsoleFlush();
}

void StandardErrorWrite(std::string_view text) {
  WriteAll(STDERR_FILENO, text.data(), text.size());
}

void StandardOutputWriter(const char* chars, std::size_t count) {
  WriteAll(STDOUT_FILENO, chars, count);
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
  FaultCode = faultCode;
  RunExitSequence();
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

void SafePoint() {
  if (WakePipeDirty) {
    WakePipeDirty = 0;
    DrainWakePipe();
  }
  for (int i = 0; i < 4; ++i) {
    if (!SignalNoted[i]) continue;
    SignalNoted[i] = 0;
    int sig = kConsoleSignals[i];
    if (sig == SIGTERM || sig == SIGHUP) EndProgram(128 + sig);
    // A break pressed while the abort question is up is not asked again.
    if (InSignalDispatch) continue;
    InSignalDispatch = true;
    ExceptionReport report{kXcptSignal, 0, sig};
    std::int32_t answer = DispatchException(report);
    InSignalDispatch = false;
    if (answer != -1) EndProgram(128 + sig);
  }
}

bool SignalPending() {
  for (int i = 0; i < 4; ++i) {
    if (SignalNoted[i]) return true;
  }
  return false;
}

int SignalWakeFd() {
  return WakeRead;
}

}  // namespace vardmol
