#include "services/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "services/line_reader.h"
#include "services/runtime.h"
#include "services/standard_output.h"

extern char** environ;

namespace vardmol {

namespace {

// Positions (1-based) of the last separator and of the extension's dot:
// sep is the last '/', dot the last '.' after it (length + 1 when none).
void ScanSeparators(const Text& path, std::size_t& sep, std::size_t& dot) {
  std::size_t n = path.size();
  sep = 0;
  dot = n + 1;
  for (std::size_t i = 0; i < n; ++i) {
    if (path[i] == '/') {
      sep = i + 1;
      dot = n + 1;
    } else if (path[i] == '.') {
      dot = i + 1;
    }
  }
}

// Ignores SIGINT and SIGQUIT while a child runs, as system(3) does, and puts
// the previous actions back afterwards.
class ConsoleSignalsIgnored {
 public:
  ConsoleSignalsIgnored() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, &ignore, &oldInt_);
    sigaction(SIGQUIT, &ignore, &oldQuit_);
  }
  ~ConsoleSignalsIgnored() {
    sigaction(SIGINT, &oldInt_, nullptr);
    sigaction(SIGQUIT, &oldQuit_, nullptr);
  }
  ConsoleSignalsIgnored(const ConsoleSignalsIgnored&) = delete;
  ConsoleSignalsIgnored& operator=(const ConsoleSignalsIgnored&) = delete;

 private:
  struct sigaction oldInt_ {};
  struct sigaction oldQuit_ {};
};

// Spawn attributes that give the child default signal actions, an empty
// signal mask, whatever this process ignores or blocks, and a process group
// of its own, so that a signal can be passed to all it started.
class ChildAttributes {
 public:
  ChildAttributes() {
    posix_spawnattr_init(&attr_);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig :
         {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD, SIGTSTP, SIGTTIN, SIGTTOU, SIGXFSZ}) {
      sigaddset(&defaults, sig);
    }
    sigset_t emptyMask;
    sigemptyset(&emptyMask);
    posix_spawnattr_setsigdefault(&attr_, &defaults);
    posix_spawnattr_setsigmask(&attr_, &emptyMask);
    posix_spawnattr_setpgroup(&attr_, 0);
    posix_spawnattr_setflags(
        &attr_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
  }
  ~ChildAttributes() { posix_spawnattr_destroy(&attr_); }
  ChildAttributes(const ChildAttributes&) = delete;
  ChildAttributes& operator=(const ChildAttributes&) = delete;
  const posix_spawnattr_t* get() const { return &attr_; }

 private:
  posix_spawnattr_t attr_;
};

// The terminal whose foreground this process is, if any: the child's group
// gets it while the child runs, so that it reads the keyboard and Ctrl+C,
// Ctrl+\ and Ctrl+Z reach it as they would reach this process.
class ForegroundTerminal {
 public:
  ForegroundTerminal() {
    for (int fd = 0; fd <= 2 && fd_ < 0; ++fd) {
      if (isatty(fd) && tcgetpgrp(fd) == getpgrp()) fd_ = fd;
    }
    if (fd_ >= 0) return;
    // No standard descriptor on it, yet the processor may open /dev/tty.
    const int own = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (own >= 0 && tcgetpgrp(own) == getpgrp()) {
      fd_ = own;
      own_ = true;
    } else if (own >= 0) {
      close(own);
    }
  }
  ~ForegroundTerminal() {
    if (own_) close(fd_);
  }
  ForegroundTerminal(const ForegroundTerminal&) = delete;
  ForegroundTerminal& operator=(const ForegroundTerminal&) = delete;
  int fd() const { return fd_; }
  // Gives the terminal's foreground to group; from the background, where
  // SIGTTOU would stop this process, with SIGTTOU blocked.
  void GiveTo(pid_t group) const {
    if (fd_ < 0) return;
    sigset_t ttou, before;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    sigprocmask(SIG_BLOCK, &ttou, &before);
    tcsetpgrp(fd_, group);
    sigprocmask(SIG_SETMASK, &before, nullptr);
  }

 private:
  int fd_ = -1;
  bool own_ = false;
};

// The spawn's file actions: the child's group takes the terminal before
// the program starts, so that it never reads it from the background.
class ChildFileActions {
 public:
  explicit ChildFileActions(int terminal) {
    posix_spawn_file_actions_init(&actions_);
    if (terminal >= 0) posix_spawn_file_actions_addtcsetpgrp_np(&actions_, terminal);
  }
  ~ChildFileActions() { posix_spawn_file_actions_destroy(&actions_); }
  ChildFileActions(const ChildFileActions&) = delete;
  ChildFileActions& operator=(const ChildFileActions&) = delete;
  const posix_spawn_file_actions_t* get() const { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

// A descriptor that becomes readable when the child ends; -1 where the
// kernel has none (the wait then looks every few milliseconds).
class ChildEndFd {
 public:
  explicit ChildEndFd(pid_t child) : fd_(static_cast<int>(syscall(SYS_pidfd_open, child, 0))) {}
  ~ChildEndFd() {
    if (fd_ >= 0) close(fd_);
  }
  ChildEndFd(const ChildEndFd&) = delete;
  ChildEndFd& operator=(const ChildEndFd&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

std::int64_t NowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The child's group was stopped at the terminal (Ctrl+Z): this process
// stops too, as a shell's job of both would, and once continued gives the
// terminal back to the group and lets it go on.
void StopWithChild(const ForegroundTerminal& terminal, pid_t child) {
  terminal.GiveTo(getpgrp());
  raise(SIGTSTP);
  terminal.GiveTo(child);
  kill(-child, SIGCONT);
}

ChildEnd EndOf(int status) {
  ChildEnd end;
  end.started = true;
  if (WIFEXITED(status)) {
    end.code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    end.signalled = true;
    end.code = WTERMSIG(status);
  }
  return end;
}

// Waits for the child. A signal that ends this program, noted meanwhile,
// is passed to the child's group (SIGTERM and SIGHUP as they are, any other
// as SIGTERM); a group still there kChildGraceMs later is killed. The note
// stays, for the next safe point to end the program.
ChildEnd WaitForChild(pid_t child, const ForegroundTerminal& terminal) {
  const ChildEndFd ended(child);
  const int wakeFd = SignalWakeFd();
  const int stops = terminal.fd() >= 0 ? WUNTRACED : 0;
  std::int64_t deadline = -1;  // set once the signal is passed on
  bool killed = false;
  for (;;) {
    int status = 0;
    const pid_t got = waitpid(child, &status, WNOHANG | stops);
    if (got == child && WIFSTOPPED(status)) {
      StopWithChild(terminal, child);
      continue;
    }
    if (got == child) return EndOf(status);
    if (got < 0 && errno != EINTR) return ChildEnd{true, false, -1};
    int timeout = ended.fd() >= 0 ? -1 : 20;
    if (deadline < 0) {
      if (const int sig = EndingSignalNoted(); sig != 0) {
        kill(-child, sig == SIGTERM || sig == SIGHUP ? sig : SIGTERM);
        deadline = NowMs() + kChildGraceMs;
      }
    }
    if (deadline >= 0 && !killed) {
      const std::int64_t left = deadline - NowMs();
      if (left <= 0) {
        kill(-child, SIGKILL);
        killed = true;
      } else if (timeout < 0 || left < timeout) {
        timeout = static_cast<int>(left);
      }
    }
    // Once the signal is passed on, only the child's end or the deadline
    // is waited for.
    pollfd fds[2] = {{ended.fd(), POLLIN, 0}, {deadline < 0 ? wakeFd : -1, POLLIN, 0}};
    poll(fds, 2, timeout);
  }
}

}  // namespace

Text GetEnvVar(const Text& name) {
  std::string wanted = name.CStr();
  std::size_t n = wanted.size();
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const char* text = *entry;
    if (CompareNoCase(text, wanted.c_str(), n) != 0) continue;
    // Equal over n characters means the entry holds no zero among them.
    if (text[n] == '=') return Text(std::string_view(text + n + 1));
  }
  return Text();
}

namespace {
Text InstanceDir;  // empty: beside the executable
}  // namespace

void SetInstanceDir(const Text& dir) {
  InstanceDir = dir;
  if (!InstanceDir.empty() && InstanceDir[InstanceDir.size() - 1] != '/') InstanceDir += '/';
}

Text ProgramDir() {
  return InstanceDir.empty() ? DirPart(CommandWord(0)) : InstanceDir;
}

Text DirPart(const Text& path) {
  std::size_t sep, dot;
  ScanSeparators(path, sep, dot);
  return Text(path.view().substr(0, sep));
}

Text StripExt(const Text& path) {
  std::size_t sep, dot;
  ScanSeparators(path, sep, dot);
  return Text(path.view().substr(0, dot - 1));
}

std::int32_t RunProgram(const Text& program, const Text& arguments) {
  // The argument text is split into argv[1..] at blanks and control
  // characters, without quoting, as the command line is.
  std::vector<std::string> words;
  std::string current;
  for (char c : arguments.view()) {
    if (static_cast<unsigned char>(c) > ' ') {
      current += c;
    } else if (!current.empty()) {
      words.push_back(current);
      current.clear();
    }
  }
  if (!current.empty()) words.push_back(current);
  std::string file = program.CStr();
  std::vector<const char*> argv;
  argv.push_back(file.c_str());
  for (const std::string& w : words) argv.push_back(w.c_str());
  argv.push_back(nullptr);
  return RunProgramArgv(argv.data());
}

std::int32_t RunProgramArgv(const char* const* argv, const ChildStarted& started) {
  const ChildEnd end = RunChild(argv, started);
  if (!end.started || end.code < 0) return -1;
  return end.signalled ? 128 + end.code : end.code;
}

namespace {

// The child's side of a gated start: what the spawn attributes and file
// actions do, then a wait on the gate until the parent has noted the pid,
// then the program. Only async-signal-safe calls after fork().
[[noreturn]] void GatedChild(const char* const* argv, int terminal, int gate) {
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  sigemptyset(&defaults.sa_mask);
  for (int sig :
       {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD, SIGTSTP, SIGTTIN, SIGTTOU, SIGXFSZ})
    sigaction(sig, &defaults, nullptr);
  setpgid(0, 0);
  if (terminal >= 0) {
    // From the background: SIGTTOU would stop the child.
    sigset_t ttou;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    sigprocmask(SIG_BLOCK, &ttou, nullptr);
    tcsetpgrp(terminal, getpgrp());
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  char byte = 0;
  ssize_t n = 0;
  while ((n = read(gate, &byte, 1)) < 0 && errno == EINTR) {
  }
  // The gate closed without its byte: the parent could not note the
  // child, or ended. Nothing runs that no record covers.
  if (n != 1 || byte != 'g') _exit(127);
  close(gate);
  execvp(argv[0], const_cast<char* const*>(argv));
  _exit(127);
}

}  // namespace

ChildEnd RunChild(const char* const* argv, const ChildStarted& started) {
  if (argv == nullptr || argv[0] == nullptr) return ChildEnd{};
  // The child writes to the same standard output: the lines before it first.
  FlushStandardOutput();
  ConsoleSignalsIgnored ignored;
  const ForegroundTerminal terminal;
  pid_t child = 0;
  if (started) {
    // Started held at a gate: its program runs only once `started` has
    // noted its pid, so that nothing it writes is left unaccounted for.
    int gate[2];
    if (pipe2(gate, O_CLOEXEC) != 0) return ChildEnd{};
    child = fork();
    if (child == 0) {
      close(gate[1]);  // else the gate never reads its end when this process dies
      GatedChild(argv, terminal.fd(), gate[0]);
    }
    close(gate[0]);
    if (child < 0) {
      close(gate[1]);
      return ChildEnd{};
    }
    setpgid(child, child);  // also here: the group exists before any signal goes to it
    const bool go = started(static_cast<long>(child));
    if (go) {
      const char byte = 'g';
      while (write(gate[1], &byte, 1) < 0 && errno == EINTR) {
      }
    }
    close(gate[1]);
  } else {
    const ChildAttributes attributes;
    const ChildFileActions actions(terminal.fd());
    // A program name without '/' is looked for along PATH.
    if (posix_spawnp(&child, argv[0], actions.get(), attributes.get(),
                     const_cast<char* const*>(argv), environ) != 0)
      return ChildEnd{};
  }
  const ChildEnd end = WaitForChild(child, terminal);
  terminal.GiveTo(getpgrp());
  return end;
}

}  // namespace vardmol
