#include "services/process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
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

// Spawn attributes that give the child default signal actions and an empty
// signal mask, whatever this process ignores or blocks.
class ChildSignalDefaults {
 public:
  ChildSignalDefaults() {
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
    posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }
  ~ChildSignalDefaults() { posix_spawnattr_destroy(&attr_); }
  ChildSignalDefaults(const ChildSignalDefaults&) = delete;
  ChildSignalDefaults& operator=(const ChildSignalDefaults&) = delete;
  const posix_spawnattr_t* get() const { return &attr_; }

 private:
  posix_spawnattr_t attr_;
};

std::int32_t WaitForChild(pid_t child) {
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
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

std::int32_t RunProgramArgv(const char* const* argv, ChildStarted started) {
  if (argv == nullptr || argv[0] == nullptr) return -1;
  // The child writes to the same standard output: the lines before it first.
  FlushStandardOutput();
  ConsoleSignalsIgnored ignored;
  ChildSignalDefaults attributes;
  pid_t child = 0;
  // A program name without '/' is looked for along PATH.
  int spawned = posix_spawnp(&child, argv[0], nullptr, attributes.get(),
                             const_cast<char* const*>(argv), environ);
  if (spawned != 0) return -1;
  if (started != nullptr) started(static_cast<long>(child));
  return WaitForChild(child);
}

}  // namespace vardmol
