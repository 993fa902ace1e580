// 20,000 console lines into the scrolling processing window, as a long log
// echo does: on a pseudo-terminal (a reader thread drains the master side and
// counts the bytes the terminal is sent), headless (console lines to standard
// output, here /dev/null) and on the bare memory screen. The terminal run
// should stay close to the headless one, and its byte count should follow
// the number of frames (at most about 60 a second), not the number of lines.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include "platform/console.h"
#include "platform/headless_console.h"
#include "platform/memory_screen.h"
#include "platform/terminal_console.h"
#include "run/main_program.h"
#include "services/runtime.h"
#include "tui/screen.h"
#include "tui/windows.h"

namespace vardmol {
namespace {

constexpr int kLines = 20000;
// The terminal writer's frame interval.
constexpr double kFrameSeconds = 0.016;

// Draws on console: the header and processing windows as the program opens
// them, with the console output channel tied to the current window.
class Windows {
 public:
  explicit Windows(Console& console) {
    SetActiveConsole(&console);
    ScreenBytes = console.BufferBytes();
    ConsoleWriter = WindowDevice;
    OpenWindow(kHeaderArea, kFrame, kHeaderScheme);
    WriteAt(1, 1, Banner());
    OpenWindow(kWorkArea, kFrame, kWorkScheme);
  }
  ~Windows() {
    CloseWindow();
    CloseWindow();
    ConsoleWriter = StandardOutputWriter;
    SetActiveConsole(nullptr);
  }
};

// The numbers go on from round to round, so that every round ends on a
// screen that differs from the last one.
void WriteLines() {
  static unsigned next = 0;
  char line[64];
  for (int i = 0; i < kLines; ++i) {
    std::snprintf(line, sizeof line, "\xD4\xCD Changed: /var/spool/ftn/out/%08x.HLO", ++next);
    ConsoleWrite(line);
    ConsoleNewLine();
  }
}

// A pseudo-terminal of 80 x 25 whose master side a thread drains. A mark
// written to the slave after a flush tells the reader where the program's
// output up to then ends, so the bytes of each round are counted exactly.
class Pty {
 public:
  Pty() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) std::abort();
    slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) std::abort();
    winsize ws{};
    ws.ws_row = 25;
    ws.ws_col = 80;
    ioctl(slave_, TIOCSWINSZ, &ws);
    reader_ = std::thread([this] { Drain(); });
  }
  ~Pty() {
    close(slave_);  // the reader then meets EIO and ends
    reader_.join();
    close(master_);
  }
  int slave() const { return slave_; }

  // Bytes the terminal was sent since the last call.
  long BytesSinceLastMark() {
    WriteMark();
    std::unique_lock<std::mutex> lock(mutex_);
    long want = ++marksWritten_;
    seen_.wait(lock, [&] { return marksSeen_ >= want; });
    long bytes = bytesAtMark_ - bytesAtLastMark_;
    bytesAtLastMark_ = bytesAtMark_;
    return bytes;
  }

 private:
  // An application program command string; the writer never sends one.
  static constexpr std::string_view kMark = "\x1B_vardmol-bench-mark\x07";

  void WriteMark() {
    const char* p = kMark.data();
    std::size_t left = kMark.size();
    while (left > 0) {
      ssize_t n = write(slave_, p, left);
      if (n <= 0) std::abort();
      p += n;
      left -= static_cast<std::size_t>(n);
    }
  }

  void Drain() {
    char buf[65536];
    std::size_t matched = 0;
    long bytes = 0;
    for (;;) {
      ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) return;
      for (ssize_t i = 0; i < n; ++i) {
        ++bytes;
        // The mark's escape character occurs only at its start.
        matched = buf[i] == kMark[matched] ? matched + 1 : (buf[i] == kMark[0] ? 1 : 0);
        if (matched == kMark.size()) {
          matched = 0;
          bytes -= static_cast<long>(kMark.size());
          std::lock_guard<std::mutex> lock(mutex_);
          bytesAtMark_ = bytes;
          ++marksSeen_;
          seen_.notify_one();
        }
      }
    }
  }

  int master_ = -1;
  int slave_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable seen_;
  long marksWritten_ = 0;
  long marksSeen_ = 0;
  long bytesAtMark_ = 0;
  long bytesAtLastMark_ = 0;
};

void Terminal(benchmark::State& state) {
  Pty pty;
  auto console = TerminalConsole::Open(pty.slave(), pty.slave(), false);
  if (!console) {
    state.SkipWithError("the pseudo-terminal could not be taken");
    return;
  }
  long bytes = 0;
  {
    Windows windows(*console);
    console->Flush();
    // Entering the alternate screen and drawing both windows: one full frame.
    long fullFrame = pty.BytesSinceLastMark();
    double seconds = 0;
    for (auto _ : state) {
      auto start = std::chrono::steady_clock::now();
      WriteLines();
      console->Flush();  // what the next key wait shows
      seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      state.PauseTiming();
      bytes += pty.BytesSinceLastMark();
      state.ResumeTiming();
    }
    double rounds = static_cast<double>(state.iterations());
    state.counters["bytes_sent"] = static_cast<double>(bytes) / rounds;
    state.counters["full_frame_bytes"] = static_cast<double>(fullFrame);
    // What the frame cap allows: one full frame per interval, and the last.
    state.counters["frame_cap_bytes"] =
        (seconds / rounds / kFrameSeconds + 1) * static_cast<double>(fullFrame);
    state.counters["bytes_per_line"] = static_cast<double>(bytes) / rounds / kLines;
  }
  console->Shutdown();
}

// Headless: every line also goes to standard output as UTF-8; it is sent to
// /dev/null here so that the benchmark's own report stays readable.
void Headless(benchmark::State& state) {
  std::fflush(stdout);
  int kept = dup(STDOUT_FILENO);
  int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  dup2(null, STDOUT_FILENO);
  close(null);
  {
    HeadlessConsole console;
    Windows windows(console);
    for (auto _ : state) WriteLines();
  }
  dup2(kept, STDOUT_FILENO);
  close(kept);
}

// The toolkit alone: the memory screen, nothing sent anywhere.
void Memory(benchmark::State& state) {
  MemoryScreen console;
  Windows windows(console);
  for (auto _ : state) WriteLines();
}

BENCHMARK(Terminal)->Name("Lines20000/pty")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Headless)->Name("Lines20000/headless")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Memory)->Name("Lines20000/memory_screen")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vardmol

BENCHMARK_MAIN();
