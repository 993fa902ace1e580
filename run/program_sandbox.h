// Test support: a temporary directory holding a copy of the real program
// (VARDMOL_BIN) under a chosen name, and a way to run it there without a
// terminal, collecting its output and exit code.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vardmol::testing_support {

struct ProgramResult {
  int exitCode = -1;  // 128 + signal when killed
  std::string out;
  std::string err;
};

class ProgramSandbox {
 public:
  explicit ProgramSandbox(const std::string& programName = "vardmol") {
    char pattern[] = "/tmp/vardmol-run-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (made == nullptr) return;
    dir_ = made;
    program_ = dir_ + "/" + programName;
    const char* bin = std::getenv("VARDMOL_BIN");
    if (bin == nullptr) return;
    std::error_code ec;
    std::filesystem::copy_file(bin, program_, ec);
    if (!ec) ready_ = true;
  }
  ~ProgramSandbox() {
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  ProgramSandbox(const ProgramSandbox&) = delete;
  ProgramSandbox& operator=(const ProgramSandbox&) = delete;

  // False when VARDMOL_BIN is unset or could not be copied.
  bool ready() const { return ready_; }
  const std::string& dir() const { return dir_; }
  const std::string& program() const { return program_; }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  void Write(const std::string& name, const std::string& bytes) const {
    std::ofstream(Path(name), std::ios::binary) << bytes;
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Names of the entries in the directory, sorted.
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // Runs the program from its directory with stdout and stderr on pipes,
  // stdin on /dev/null and TERM=dumb, plus extraEnv ("NAME=value").
  ProgramResult Run(const std::vector<std::string>& args,
                    const std::vector<std::string>& extraEnv = {},
                    const std::string& stdoutPath = "") const {
    ProgramResult result;
    int outPipe[2], errPipe[2];
    if (::pipe(outPipe) != 0 || ::pipe(errPipe) != 0) return result;
    pid_t pid = ::fork();
    if (pid == 0) {
      ::chdir(dir_.c_str());
      int in = ::open("/dev/null", O_RDONLY);
      ::dup2(in, 0);
      int out = stdoutPath.empty() ? outPipe[1] : ::open(stdoutPath.c_str(), O_WRONLY);
      ::dup2(out, 1);
      ::dup2(errPipe[1], 2);
      ::close(outPipe[0]);
      ::close(errPipe[0]);
      std::vector<std::string> env = {"TERM=dumb", "PATH=/usr/bin:/bin"};
      env.insert(env.end(), extraEnv.begin(), extraEnv.end());
      std::vector<char*> envp;
      for (auto& e : env) envp.push_back(e.data());
      envp.push_back(nullptr);
      std::vector<std::string> argStore = {program_};
      argStore.insert(argStore.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (auto& a : argStore) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execve(program_.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    if (!Drain(outPipe[0], errPipe[0], result)) ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
  }

 private:
  // False when the program went quiet for 20 s without ending.
  static bool Drain(int outFd, int errFd, ProgramResult& result) {
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    while (open > 0) {
      if (::poll(fds, 2, 20000) <= 0) break;
      for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || fds[i].revents == 0) continue;
        char buf[4096];
        ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
        if (n > 0) {
          sinks[i]->append(buf, static_cast<std::size_t>(n));
        } else {
          ::close(fds[i].fd);
          fds[i].fd = -1;
          --open;
        }
      }
    }
    for (auto& f : fds) {
      if (f.fd >= 0) ::close(f.fd);
    }
    return open == 0;
  }

  std::string dir_;
  std::string program_;
  bool ready_ = false;
};

}  // namespace vardmol::testing_support
