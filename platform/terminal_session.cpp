#include "platform/terminal_session.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>

#include "services/runtime.h"
#include "services/write_all.h"

namespace vardmol {
namespace {

// Switch to the alternate screen (saving the cursor), no autowrap, plain pen,
// cursor hidden until the screen says otherwise.
constexpr char kEnter[] = "\x1B[?1049h\x1B[?7l\x1B[0m\x1B[?25l";
// Plain pen, autowrap, default cursor shape and visible cursor, back to the
// normal screen (restoring its cursor).
constexpr char kLeave[] = "\x1B[0m\x1B[?7h\x1B[0 q\x1B[?25h\x1B[?1049l";

// The one terminal of the process; signal handlers read it.
struct TerminalRecord {
  int inFd = -1;
  int outFd = -1;
  termios found{};
  termios raw{};
  volatile sig_atomic_t taken = 0;
  volatile sig_atomic_t ended = 0;
  volatile sig_atomic_t resized = 0;
  volatile sig_atomic_t continued = 0;
  int wake[2] = {-1, -1};
  bool handlersInstalled = false;
};

TerminalRecord Terminal;

int TermiosFd() {
  return isatty(Terminal.inFd) ? Terminal.inFd : Terminal.outFd;
}

// Async-signal-safe: only WriteAll() and tcsetattr().
void Leave() {
  if (!Terminal.taken) return;
  Terminal.taken = 0;
  WriteAll(Terminal.outFd, std::string_view(kLeave, sizeof kLeave - 1));
  tcsetattr(TermiosFd(), TCSANOW, &Terminal.found);
}

// Already taken, only the raw mode is set again (a shell may have changed it
// while the process was stopped from outside).
void Enter() {
  if (Terminal.ended) return;
  tcsetattr(TermiosFd(), TCSANOW, &Terminal.raw);
  if (Terminal.taken) return;
  WriteAll(Terminal.outFd, std::string_view(kEnter, sizeof kEnter - 1));
  Terminal.taken = 1;
}

void Wake() {
  if (Terminal.wake[1] < 0) return;
  char b = 1;
  [[maybe_unused]] ssize_t n = write(Terminal.wake[1], &b, 1);
}

void OnResize(int) {
  int saved = errno;
  Terminal.resized = 1;
  Wake();
  errno = saved;
}

void OnContinue(int) {
  int saved = errno;
  Terminal.continued = 1;
  Wake();
  errno = saved;
}

// Ctrl+Z: give the terminal back, stop for real, and on continue have the
// program take it again.
void OnStop(int) {
  int saved = errno;
  Leave();
  struct sigaction dfl {
  }, kept{};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(SIGTSTP, &dfl, &kept);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  raise(SIGTSTP);
  // Continued here.
  sigprocmask(SIG_BLOCK, &stop, nullptr);
  sigaction(SIGTSTP, &kept, nullptr);
  Terminal.continued = 1;
  Wake();
  errno = saved;
}

void RestoreAtShutdown() {
  Terminal.ended = 1;
  Leave();
}

void Install(int sig, void (*handler)(int)) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(sig, &sa, nullptr);
}

void InstallHandlers() {
  if (Terminal.handlersInstalled) return;
  if (pipe2(Terminal.wake, O_CLOEXEC | O_NONBLOCK) != 0) Terminal.wake[0] = Terminal.wake[1] = -1;
  Install(SIGWINCH, OnResize);
  Install(SIGCONT, OnContinue);
  Install(SIGTSTP, OnStop);
  Terminal.handlersInstalled = true;
}

termios RawFrom(const termios& found) {
  termios raw = found;
  raw.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  raw.c_oflag &= ~OPOST;
  // ISIG stays: Ctrl+C, Ctrl+\ and Ctrl+Z still raise their signals.
  raw.c_lflag &= ~(ECHO | ECHONL | ICANON | IEXTEN);
  raw.c_cflag &= ~(CSIZE | PARENB);
  raw.c_cflag |= CS8;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  return raw;
}

}  // namespace

bool TakeTerminal(int inFd, int outFd) {
  if (Terminal.taken) return true;
  termios found{};
  int fd = isatty(inFd) ? inFd : outFd;
  if (!isatty(outFd) || tcgetattr(fd, &found) != 0) return false;
  Terminal.inFd = inFd;
  Terminal.outFd = outFd;
  Terminal.found = found;
  Terminal.raw = RawFrom(found);
  Terminal.ended = 0;
  InstallHandlers();
  PlatformShutdown = RestoreAtShutdown;
  Enter();
  return true;
}

void GiveTerminalBack() {
  Leave();
}

void TakeTerminalAgain() {
  Enter();
}

void EndTerminal() {
  Terminal.ended = 1;
  Leave();
  if (PlatformShutdown == RestoreAtShutdown) PlatformShutdown = nullptr;
}

bool TerminalTaken() {
  return Terminal.taken != 0;
}

int TerminalWakeFd() {
  return Terminal.wake[0];
}

TerminalEvents TakeTerminalEvents() {
  char drain[64];
  if (Terminal.wake[0] >= 0) {
    while (read(Terminal.wake[0], drain, sizeof drain) > 0) {
    }
  }
  TerminalEvents events;
  if (Terminal.resized) {
    Terminal.resized = 0;
    events.resized = true;
  }
  if (Terminal.continued) {
    Terminal.continued = 0;
    events.continued = true;
  }
  return events;
}

void TerminalSize(int& rows, int& cols) {
  winsize ws{};
  if (ioctl(Terminal.outFd, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
    rows = ws.ws_row;
    cols = ws.ws_col;
  } else {
    rows = 25;
    cols = 80;
  }
}

void WriteTerminal(std::string_view bytes) {
  if (Terminal.outFd >= 0) WriteAll(Terminal.outFd, bytes);
}

}  // namespace vardmol
