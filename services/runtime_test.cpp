/*
 * Exercises the run-time support in two ways. What returns to its caller is checked in the test
 * process itself; what ends the program runs as a death test in a child, judged by its exit status
 * and the text on its standard error. Helper handlers write short marks to that stream, so the
 * order of the marks is the order in which the exit sequence ran. Children that need the fault or
 * signal handlers call StartInChild first, and the limits, hooks and globals they change do not
 * reach the parent.
 */
#include "services/runtime.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace vardmol {
namespace {

#if defined(__SANITIZE_ADDRESS__)
// Lets tests that lower the address-space limit step aside: AddressSanitizer reserves a shadow
// region far larger than such a limit and replaces the allocator.
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// Writes straight to the descriptor, past stdio's buffer, so that the marks keep their order and
// are not lost when the process ends by _exit.
void Say(const char* text) {
  ssize_t n = write(STDERR_FILENO, text, std::char_traits<char>::length(text));
  (void)n;
}
void WriterToStderr(const char* chars, std::size_t count) {
  ssize_t n = write(STDERR_FILENO, chars, count);
  (void)n;
}

// Two modules chaining their exit handlers in front of the earlier ones.
ExitProc KeptByFirst = nullptr;
ExitProc KeptBySecond = nullptr;
// Putting the predecessor back in ExitHandler is this handler's duty to the chain: the sequence
// goes on from what it finds there.
void FirstHandler() {
  ExitHandler = KeptByFirst;
  Say("first;");
}
void SecondHandler() {
  ExitHandler = KeptBySecond;
  Say("second;");
}
// The handler installed last runs first: the end of the program finds SecondHandler, which
// restores FirstHandler, which restores what was there before both.
void ChainBoth() {
  KeptByFirst = ExitHandler;
  ExitHandler = FirstHandler;
  KeptBySecond = ExitHandler;
  ExitHandler = SecondHandler;
}
// A handler that reports the error itself and ends the program again.
ExitProc KeptByReporter = nullptr;
// Clearing ErrorAddressSet marks the error as reported, so that no last-resort line follows.
// ExitHandler already holds the predecessor when EndProgram is called from inside the sequence, so
// the nested call goes on with the rest of the chain and does not come back here.
void ReportingHandler() {
  ExitHandler = KeptByReporter;
  if (ErrorAddressSet) {
    ErrorAddressSet = false;
    Say("reported;");
  }
  EndProgram(ExitCode);
}

// Belongs inside the statement of a death test: StartRuntime takes effect once per process, and
// its signal handlers would otherwise stay installed in the test process.
void StartInChild() {
  char prog[] = "prog";
  char* argv[] = {prog, nullptr};
  StartRuntime(1, argv);
}

// Lowers the hard limit as well, which an unprivileged process cannot raise again; the callers are
// therefore children about to end.
void SetLimit(int resource, rlim_t value) {
  struct rlimit limit {};
  limit.rlim_cur = value;
  limit.rlim_max = value;
  setrlimit(resource, &limit);
}

// The timeout of 0 makes this a look and not a wait.
bool WakePipeReadable() {
  struct pollfd p {};
  p.fd = SignalWakeFd();
  p.events = POLLIN;
  return poll(&p, 1, 0) == 1;
}

// The last-resort line of an error that no fault caused.
std::string LastResortLine(const char* number) {
  // There is no ^ in front, so that a caller can put the text expected before the line ahead of
  // it. The address differs between builds and is matched by its form alone.
  return std::string("Runtime error ") + number + " at [0-9A-F]{8} TID=1\\.\r\n$";
}

// The exception is the fault code in hexadecimal. Unlike LastResortLine this pattern starts with
// ^, which a caller that expects text before the line has to cut off.
std::string LastResortFor(const char* number, const char* exception) {
  return std::string("^Runtime error ") + number + " at [0-9A-F]{8} \\(Exception " + exception +
         "\\) TID=1\\.\r\n$";
}

TEST(CommandLine, WordsWithoutQuoting) {
  // Words are counted across the arguments: the tab splits the second one into words 2 and 3, and
  // the quoted one splits at its blank with the quotes kept. The 300 characters of the last are
  // cut to 255, and a number past the last word gives an empty text.
  std::vector<std::string> args = {"prog", "  one", "two\tthree", "\"a b\"", std::string(300, 'w')};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  SetCommandLine(static_cast<int>(argv.size()), argv.data());
  struct Case {
    std::uint32_t n;
    std::string word;
  };
  for (const Case& c : {Case{1, "one"}, Case{2, "two"}, Case{3, "three"}, Case{4, "\"a"},
                        Case{5, "b\""}, Case{6, std::string(255, 'w')}, Case{7, ""}}) {
    EXPECT_EQ(CommandWord(c.n), c.word) << c.n;
  }
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path);
  ASSERT_GT(n, 0);
  // Word 0 is the path of the running executable, not the "prog" handed over as argv[0].
  EXPECT_EQ(CommandWord(0), std::string_view(path, static_cast<std::size_t>(n)));

  char prog[] = "prog";
  char blanks[] = " \t ";
  char* only[] = {prog, blanks};
  SetCommandLine(2, only);
  EXPECT_EQ(CommandWord(1), "");
  SetCommandLine(1, only);
  EXPECT_EQ(CommandWord(1), "");
}

std::string Captured;
// The brackets show where one call of the writer ends, so the tests see how the text was divided
// as well as the text itself.
void CaptureWriter(const char* chars, std::size_t count) {
  Captured += "[" + std::string(chars, count) + "]";
}

TEST(ConsoleChannel, BuffersUpTo128AndEndsLinesWithCRLF) {
  ConsoleWriterProc before = ConsoleWriter;
  ConsoleWriter = CaptureWriter;
  Captured.clear();
  // The buffer is written out when it holds 128 characters; the remaining two wait and come out in
  // front of "ab" at the next line end.
  ConsoleWrite(std::string(130, 'x'));
  EXPECT_EQ(Captured, "[" + std::string(128, 'x') + "]");
  Captured.clear();
  ConsoleWrite("ab");
  ConsoleNewLine();
  EXPECT_EQ(Captured, "[xxab\r\n]");
  Captured.clear();
  ConsoleWrite("tail");
  ConsoleFlush();
  // A flush of the empty buffer must not call the writer, or "[]" would follow "[tail]".
  ConsoleFlush();
  EXPECT_EQ(Captured, "[tail]");
  ConsoleWriter = nullptr;  // no writer: dropped
  ConsoleWrite("lost");
  ConsoleNewLine();
  // The flush with a writer back in place shows that the text was discarded and not kept for
  // later.
  ConsoleWriter = CaptureWriter;
  Captured.clear();
  ConsoleFlush();
  EXPECT_EQ(Captured, "");
  ConsoleWriter = before;
}

TEST(Memory, BlocksAreWritableAndGivenBack) {
  std::uint8_t* block = nullptr;
  MemAlloc(block, 4000);
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 4000; ++i) block[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(block[3999], static_cast<std::uint8_t>(3999));
  // The template hands MemFree a copy of the pointer, so the caller's variable still holds the old
  // address. It dangles from here on and must not be read through.
  MemFree(block);
  EXPECT_NE(block, nullptr);  // the variable keeps its value
}

#if defined(__SANITIZE_ADDRESS__)
// A block fills part of a mapped page; the sanitizer must still see a write
// one byte past its end.
TEST(MemoryDeathTest, WritePastABlockIsCaughtUnderTheSanitizer) {
  // With pages of 4096 bytes, block[4000] is byte 4016 of the mapping after the 16-byte header,
  // the first one that MarkBlockTail poisons. Going through a pointer to volatile keeps the
  // compiler from dropping a store whose value is not read.
  EXPECT_DEATH(
      {
        volatile std::uint8_t* block = nullptr;
        std::uint8_t* raw = nullptr;
        MemAlloc(raw, 4000);
        block = raw;
        block[4000] = 1;
      },
      "AddressSanitizer");
}
#endif

// Exception hooks: the first passes on to its predecessor, which claims.
std::vector<std::string> HookCalls;
// A result of -1 claims the exception and 0 declines it. Claiming SIGINT alone lets one chain show
// both outcomes.
std::int32_t ClaimingHook(const ExceptionReport& report) {
  HookCalls.push_back(ExceptionHook == nullptr ? "claim" : "claim-with-hook-set");
  return report.signalNumber == SIGINT ? -1 : 0;
}
// A hook passes on by setting ExceptionHook to its predecessor and returning 0. For this to work
// the variable has to be null when a hook is called, which the logged name records.
std::int32_t PassingHook(const ExceptionReport&) {
  HookCalls.push_back(ExceptionHook == nullptr ? "pass" : "pass-with-hook-set");
  ExceptionHook = ClaimingHook;
  return 0;
}

TEST(ExceptionDispatch, HooksRunInChainAndAreRestored) {
  ExceptionHook = PassingHook;
  HookCalls.clear();
  // PassingHook declines and names ClaimingHook, which claims SIGINT. Afterwards the first hook is
  // back in place, so that the next exception walks the chain from its start again.
  EXPECT_EQ(DispatchException({kXcptSignal, 0, SIGINT}), -1);
  EXPECT_EQ(HookCalls, (std::vector<std::string>{"pass", "claim"}));
  EXPECT_EQ(ExceptionHook, PassingHook);
  HookCalls.clear();
  EXPECT_EQ(DispatchException({kXcptAccessViolation, 0x1234, SIGSEGV}), 0);
  EXPECT_EQ(HookCalls, (std::vector<std::string>{"pass", "claim"}));
  EXPECT_EQ(ExceptionHook, PassingHook);
  ExceptionHook = nullptr;
  EXPECT_EQ(DispatchException({kXcptSignal, 0, SIGINT}), 0);
}

TEST(ExceptionDispatch, FaultNumbers) {
  struct Case {
    std::uint32_t code;
    std::int32_t number;
  };
  // Several codes share a number, as both divisions by zero give 200. The last code is none of the
  // named ones and gets 217.
  for (const Case& c : {Case{kXcptArrayBoundsExceeded, 201}, Case{kXcptFloatDenormalOperand, 209},
                        Case{kXcptFloatDivideByZero, 200}, Case{kXcptFloatInexactResult, 208},
                        Case{kXcptFloatInvalidOperation, 207}, Case{kXcptFloatOverflow, 205},
                        Case{kXcptFloatStackCheck, 207}, Case{kXcptFloatUnderflow, 206},
                        Case{kXcptIntegerDivideByZero, 200}, Case{kXcptIntegerOverflow, 215},
                        Case{kXcptPrivilegedInstruction, 218}, Case{kXcptAccessViolation, 216},
                        Case{kXcptUnableToGrowStack, 202}, Case{kXcptIllegalInstruction, 217},
                        Case{0x12345678, 217}}) {
    EXPECT_EQ(RuntimeErrorNumber(c.code), c.number) << std::hex << c.code;
  }
}

using ExitSequenceDeathTest = ::testing::Test;

TEST_F(ExitSequenceDeathTest, HandlersRunInChainOrderWithoutMessage) {
  // The pattern is anchored at both ends, so it also proves that an end without an error writes no
  // error line.
  EXPECT_EXIT(
      {
        ChainBoth();
        EndProgram(3);
      },
      ::testing::ExitedWithCode(3), "^second;first;$");
}

// Handlers chained by the helper do only their own part: the rest of the
// chain runs after each, also after one that ends the program again (with
// the cause of the end under way); chained again, a handler keeps its place
// and takes the new context; a released one passes straight on.
void SayContext(void* context) {
  Say(static_cast<const char*>(context));
  if (ExitCause == EndCause::kOperator) Say("operator;");
}
void EndsAgain(void*) {
  Say("again;");
  EndProgram(ExitCode);
}
void Released(void*) {
  Say("released;");
}

TEST_F(ExitSequenceDeathTest, ChainedHandlersDoOnlyTheirPart) {
  static char first[] = "a;", second[] = "b;";
  // SayContext, chained again with "b;", stays next to FirstHandler, so the order is Released
  // (silent), EndsAgain, SayContext, FirstHandler. The mark "operator;" comes after EndsAgain has
  // called EndProgram, which shows that the nested end did not replace kOperator as the cause.
  EXPECT_EXIT(
      {
        KeptByFirst = nullptr;
        ExitHandler = FirstHandler;
        ChainExitHandler(SayContext, first);
        ChainExitHandler(EndsAgain);
        ChainExitHandler(Released);
        ChainExitHandler(SayContext, second);
        ReleaseExitHandler(Released);
        EndProgramFor(EndCause::kOperator, 6);
      },
      ::testing::ExitedWithCode(6), "^again;b;operator;first;$");
}

TEST_F(ExitSequenceDeathTest, RuntimeErrorWritesTheLastResortLine) {
  std::string expected = "^first;" + LastResortLine("201");
  EXPECT_EXIT(
      {
        KeptByFirst = nullptr;
        ExitHandler = FirstHandler;
        RuntimeError(201);
      },
      ::testing::ExitedWithCode(201), expected);
  std::string negative = "^" + LastResortLine("-487");
  // The message keeps the full number, while an exit status has eight bits: -487 + 512 = 25.
  EXPECT_EXIT(RuntimeError(-487), ::testing::ExitedWithCode(-487 & 0xFF), negative);
}

TEST_F(ExitSequenceDeathTest, AHandlerThatReportsSuppressesTheMessage) {
  EXPECT_EXIT(
      {
        ChainBoth();
        KeptByReporter = ExitHandler;
        ExitHandler = ReportingHandler;
        RuntimeError(216);
      },
      ::testing::ExitedWithCode(216), "^reported;second;first;$");
}

TEST_F(ExitSequenceDeathTest, PendingConsoleTextThenShutdownThenMessage) {
  // The pattern fixes the order: buffered console text, then PlatformShutdown, then the error
  // line. The writer is set after StartInChild because the start resets the console channel.
  EXPECT_EXIT(
      {
        StartInChild();
        ConsoleWriter = WriterToStderr;
        PlatformShutdown = [] { Say("<shutdown>"); };
        ConsoleWrite("pending");
        RuntimeError(5);
      },
      ::testing::ExitedWithCode(5), "^pending<shutdown>Runtime error 5 at [0-9A-F]{8} TID=1\\.");
}

TEST_F(ExitSequenceDeathTest, ExitOrReturnAfterStartStillRunsTheSequence) {
  // The plain std::exit reaches the exit sequence through what HookProcessExit set up during the
  // start, and its status passes through unchanged.
  EXPECT_EXIT(
      {
        StartInChild();
        ConsoleWriter = WriterToStderr;
        ConsoleWrite("flushed");
        PlatformShutdown = [] { Say("<shutdown>"); };
        std::exit(4);
      },
      ::testing::ExitedWithCode(4), "^flushed<shutdown>$");
}

TEST_F(ExitSequenceDeathTest, BufferedStandardOutputIsNotLost) {
  // A death test looks at standard error, so standard output is pointed there. Without a newline
  // the text is still in stdio's buffer when EndProgram is called, and an end that did not flush
  // it would lose it.
  EXPECT_EXIT(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        std::printf("buffered text");
        EndProgram(0);
      },
      ::testing::ExitedWithCode(0), "^buffered text$");
}

TEST_F(ExitSequenceDeathTest, ClosedStandardDescriptorsGetDevNull) {
  // open gives the lowest free descriptor, so /dev/null lands on 0 directly. The verdict leaves as
  // the exit status because a failed expectation in the child would not reach the parent.
  EXPECT_EXIT(
      {
        close(STDIN_FILENO);
        StartInChild();
        char target[64] = {};
        ssize_t n = readlink("/proc/self/fd/0", target, sizeof target - 1);
        EndProgram(n > 0 && std::string(target) == "/dev/null" ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

using FaultDeathTest = ::testing::Test;

// Read by the exception hooks below, so never kept in a register.
void* volatile FaultPage = nullptr;

TEST_F(FaultDeathTest, AccessViolationEndsWith216) {
  // PROT_NONE reserves a page that permits no access, so the store is sure to fault; volatile
  // keeps the compiler from removing it.
  EXPECT_EXIT(
      {
        StartInChild();
        void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        *static_cast<volatile int*>(page) = 1;
      },
      ::testing::ExitedWithCode(216), LastResortFor("216", "C0000005"));
}

TEST_F(FaultDeathTest, FaultAddressIsTheFaultingInstruction) {
  // The report's address is where the code faulted, not the data address.
  EXPECT_EXIT(
      {
        StartInChild();
        FaultPage = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ExceptionHook = [](const ExceptionReport& r) -> std::int32_t {
          // The store goes to the first byte of the page, so a report carrying the data address
          // would equal FaultPage. Ending the program here keeps the store from being tried again.
          bool ok = r.faultCode == kXcptAccessViolation && r.signalNumber == SIGSEGV &&
                    r.address != reinterpret_cast<std::uintptr_t>(FaultPage);
          EndProgram(ok ? 0 : 1);
        };
        *static_cast<volatile int*>(FaultPage) = 1;
      },
      ::testing::ExitedWithCode(0), "");
}

// Being volatile, it hides from the compiler that the recursion has no end.
volatile bool KeepRecursing = true;
// The frame takes at least 512 bytes of stack per call, and reading it after the inner call keeps
// that call from being turned into a loop.
int Recurse(int depth) {
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  if (!KeepRecursing) return frame[0];
  return Recurse(depth + 1) + frame[0];
}

TEST_F(FaultDeathTest, StackOverflowEndsWith202) {
  // The limit makes the overflow come soon even where the stack is unlimited: 8 MiB at 512 bytes
  // or more per call allows at most 16384 calls. The fault handler can still run because it has an
  // alternate signal stack.
  EXPECT_EXIT(
      {
        StartInChild();
        SetLimit(RLIMIT_STACK, 8 * 1024 * 1024);
        Recurse(0);
      },
      ::testing::ExitedWithCode(202), LastResortFor("202", "80010001"));
}

#if defined(__x86_64__)
TEST_F(FaultDeathTest, IntegerDivideByZeroEndsWith200) {
  // Written in assembly because an integer division by zero is undefined in C++ and the compiler
  // could remove it; div with ecx cleared raises the processor's own fault.
  EXPECT_EXIT(
      {
        StartInChild();
        asm volatile("xor %%ecx, %%ecx\n\tdiv %%ecx" ::: "eax", "edx", "ecx");
      },
      ::testing::ExitedWithCode(200), LastResortFor("200", "C000009B"));
}

TEST_F(FaultDeathTest, IllegalInstructionEndsWith217) {
  EXPECT_EXIT(
      {
        StartInChild();
        asm volatile("ud2");
      },
      ::testing::ExitedWithCode(217), LastResortFor("217", "C000001C"));
}
#endif

TEST_F(FaultDeathTest, AClaimedFaultContinuesTheProgram) {
  // The hook makes the page writable and claims the fault, so the same store runs again and
  // succeeds, and the 7 read back becomes the exit status. The call count turns a store that keeps
  // faulting into status 99 instead of an endless loop.
  EXPECT_EXIT(
      {
        StartInChild();
        FaultPage = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ExceptionHook = [](const ExceptionReport&) -> std::int32_t {
          static int calls = 0;
          if (++calls > 1) EndProgram(99);  // the claim did not let it go on
          mprotect(FaultPage, 4096, PROT_READ | PROT_WRITE);
          return -1;
        };
        *static_cast<volatile int*>(FaultPage) = 7;
        EndProgram(*static_cast<volatile int*>(FaultPage));
      },
      ::testing::ExitedWithCode(7), "");
}

TEST_F(FaultDeathTest, AFaultInsideTheReportStillEnds) {
  // The handler restores its predecessor before it faults, so it is not entered again. The new
  // fault replaces 203 by 216 and gets its own line, although ErrorAddressSet was cleared for the
  // first error.
  EXPECT_EXIT(
      {
        StartInChild();
        ConsoleWriter = WriterToStderr;
        ConsoleWrite("flushed");
        KeptByFirst = ExitHandler;
        ExitHandler = [] {
          ExitHandler = KeptByFirst;
          ErrorAddressSet = false;  // reported, then the report faults
          *static_cast<volatile int*>(
              mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)) = 1;
        };
        RuntimeError(203);
      },
      ::testing::ExitedWithCode(216), "^flushed" + LastResortFor("216", "C0000005").substr(1));
}

TEST_F(FaultDeathTest, MemoryThatCannotBeHadEndsWith558) {
  if (kAddressSanitizer) GTEST_SKIP() << "an address-space limit cannot work with ASan";
  // The request of 3.75 GiB exceeds the limit of 1 GiB, so mmap fails with ENOMEM and MemAlloc
  // goes to MemoryGone. The status is 558 - 512 = 46.
  EXPECT_EXIT(
      {
        StartInChild();
        SetLimit(RLIMIT_AS, 1u << 30);
        void* block = nullptr;
        MemAlloc(block, 0xF0000000u);
      },
      ::testing::ExitedWithCode(558 & 0xFF), "^" + LastResortLine("558"));
}

__attribute__((noinline)) void ThrowBadAlloc() {
  throw std::bad_alloc();
}

// Memory that the standard library cannot have ends as MemAlloc's failure
// does, whether operator new finds none or a std::bad_alloc goes uncaught;
// an abort() is a fatal runtime error of its own.
TEST_F(FaultDeathTest, LibraryMemoryAndAbortEndAsFatalErrors) {
  struct Case {
    const char* name;
    void (*body)();
    int exitCode;
    std::string message;
  };
  const Case cases[] = {
      {"a vector larger than the address space",
       [] {
         SetLimit(RLIMIT_AS, 1u << 30);
         // Asks for 2 GiB under a limit of 1 GiB: operator new calls NewHandler, which ends the
         // program and does not return.
         std::vector<char> big(std::size_t{1} << 31);
         // Using the data keeps the compiler from removing the allocation.
         Say(big.data());
       },
       558 & 0xFF, "^" + LastResortLine("558")},
      // noexcept: the exception leaves to std::terminate, as one that nobody
      // catches does.
      {"an uncaught std::bad_alloc", []() noexcept { ThrowBadAlloc(); }, 558 & 0xFF,
       "^" + LastResortLine("558")},
      {"abort()", [] { std::abort(); }, 217, "^" + LastResortLine("217")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (kAddressSanitizer && c.exitCode != 217) continue;  // ASan owns the allocator
    EXPECT_EXIT(
        {
          StartInChild();
          c.body();
        },
        ::testing::ExitedWithCode(c.exitCode), c.message);
  }
}

// Memory running out is no fault of the program's code: the handlers in
// front of the chain see it as such (ExitCause), and the reserve given back
// lets them allocate, as the hide-back does, before the last-resort line.
TEST_F(FaultDeathTest, MemoryGoneLeavesRoomForTheHandlers) {
  if (kAddressSanitizer) GTEST_SKIP() << "an address-space limit cannot work with ASan";
  // The child fills its address space in pieces of 1 MiB until operator new fails, and keeps them,
  // so what the exit handler can allocate depends on the reserve that MemoryGone frees.
  EXPECT_EXIT(
      {
        StartInChild();
        ChainExitHandler([](void*) {
          if (ExitCause != EndCause::kMemoryGone) return;
          std::vector<std::string> lines;
          // A hundred characters do not fit a string's inline storage, so these lines really
          // allocate: over 100000 bytes in sum, against a reserve of 8 * 32 KiB = 262144.
          for (int i = 0; i < 1000; ++i) lines.emplace_back(100, 'x');
          Say(lines.size() == 1000 ? "hid back;" : "short;");
        });
        SetLimit(RLIMIT_AS, 1u << 30);
        std::vector<char*> hog;  // untouched: address space only
        for (;;) hog.push_back(new char[1u << 20]);
      },
      ::testing::ExitedWithCode(558 & 0xFF), "^hid back;" + LastResortLine("558"));
}

// A fault signal another process sends is noted and ends the run at the
// safe point with 128 + the signal, as SIGTERM does; the same signal raised
// by the program itself is a fault.
TEST_F(FaultDeathTest, FaultSignalsSentByAnotherProcessEndLikeTerminate) {
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
    SCOPED_TRACE(strsignal(sig));
    EXPECT_EXIT(
        {
          StartInChild();
          ChainExitHandler([](void*) {
            if (ExitCause == EndCause::kSignal) Say("signal;");
          });
          const pid_t self = getpid();
          if (fork() == 0) {
            // The fork is there so that the signal comes from another process; _exit then ends the
            // sender without running the exit handlers it inherited.
            kill(self, sig);
            _exit(0);
          }
          while (!SignalPending()) pause();
          Say("noted;");
          SafePoint();
          EndProgram(2);
        },
        ::testing::ExitedWithCode(128 + sig), "^noted;signal;$");
  }
  // Raised by the program itself, the same signal gives the error line and 216, not 128 + 11 =
  // 139.
  EXPECT_EXIT(
      {
        StartInChild();
        raise(SIGSEGV);
      },
      ::testing::ExitedWithCode(216), LastResortFor("216", "C0000005"));
}

TEST_F(FaultDeathTest, FreeingWhatWasNeverGivenOut) {
  // Less the 16-byte header, 0x1003 gives 0xFF3, which is no multiple of the page size. MemFree
  // reports the error on that alone, before it reads a header that is not there.
  EXPECT_EXIT(
      {
        void* block = reinterpret_cast<void*>(0x1000 + 3);
        MemFree(block);
      },
      ::testing::ExitedWithCode(-487 & 0xFF), "^Runtime error -487 at ");
}

using ConsoleSignalDeathTest = ::testing::Test;

TEST_F(ConsoleSignalDeathTest, TerminateIsNotedThenEndsAtTheSafePoint) {
  // The mark written after raise shows that the signal did not end the run by itself. SafePoint
  // then ends it with 128 + 15 = 143; status 1 would mean that the note or the wake byte was
  // missing, and 2 that SafePoint came back.
  EXPECT_EXIT(
      {
        StartInChild();
        KeptByFirst = ExitHandler;
        ExitHandler = FirstHandler;
        raise(SIGTERM);
        Say("noted;");
        if (!SignalPending() || !WakePipeReadable()) EndProgram(1);
        SafePoint();
        EndProgram(2);
      },
      ::testing::ExitedWithCode(128 + SIGTERM), "^noted;first;$");
  EXPECT_EXIT(
      {
        StartInChild();
        raise(SIGHUP);
        SafePoint();
      },
      ::testing::ExitedWithCode(128 + SIGHUP), "");
}

TEST_F(ConsoleSignalDeathTest, BreakGoesToTheHookAndEndsWhenUnclaimed) {
  // The hook claims the first SIGINT, which takes it off the notes, so the second SafePoint asks
  // nothing and "asked;" appears once. With no hook set, the same signal ends the child with 128 +
  // 2 = 130.
  EXPECT_EXIT(
      {
        StartInChild();
        ExceptionHook = [](const ExceptionReport& r) -> std::int32_t {
          Say(r.faultCode == kXcptSignal && r.signalNumber == SIGINT ? "asked;" : "wrong;");
          return -1;  // answered No
        };
        raise(SIGINT);
        SafePoint();
        if (SignalPending()) EndProgram(1);
        SafePoint();  // nothing noted: nothing asked
        ExceptionHook = nullptr;
        raise(SIGINT);
        SafePoint();
        EndProgram(2);
      },
      ::testing::ExitedWithCode(128 + SIGINT), "^asked;$");
}

}  // namespace
}  // namespace vardmol
