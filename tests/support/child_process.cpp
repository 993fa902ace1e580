/*
 * Forks and execs the sandbox's program without waiting for it, so a test can poll its output file
 * with WaitForText while it runs. WaitProgram then reaps it and returns its exit code and resource
 * usage. The pid from StartProgram is the one link between the two calls.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace vardmol::e2e {

pid_t StartProgram(const Sandbox& sb, const ChildOptions& options) {
  std::vector<std::string> env = {"PATH=/usr/local/bin:/usr/bin:/bin", "HOME=" + sb.dir(),
                                  "LC_ALL=C"};
  bool hasTerm = false;
  for (const auto& e : options.env) hasTerm = hasTerm || e.rfind("TERM=", 0) == 0;
  if (!hasTerm) env.push_back("TERM=dumb");
  env.insert(env.end(), options.env.begin(), options.env.end());
  std::string program = sb.program();
  std::vector<std::string> args = options.args;
  // argv and envp hold raw pointers into program, args and env, so those strings must not change
  // or move before execve.
  std::vector<char*> argv{program.data()};
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string output = sb.Path(options.outputPath.empty() ? "child.out" : options.outputPath);

  pid_t pid = fork();
  if (pid != 0) return pid;
  if (chdir(sb.dir().c_str()) != 0) _exit(126);
  if (options.terminal >= 0) {
    // TIOCSCTTY works only for a session leader, so the new session comes first.
    setsid();
    ioctl(options.terminal, TIOCSCTTY, 0);
    for (int fd = 0; fd < 3; ++fd) dup2(options.terminal, fd);
  } else {
    int in = open("/dev/null", O_RDONLY);
    int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
  }
  // Runs after the dup2 calls, which still need the originals, and before prepare, so descriptors
  // that prepare opens reach the program.
  for (int fd = 3; fd < 1024; ++fd) close(fd);
  if (options.prepare && !options.prepare()) _exit(kPrepareFailed);
  execve(program.c_str(), argv.data(), envp.data());
  _exit(127);
}

ChildEnd WaitProgram(pid_t pid) {
  ChildEnd end;
  int status = 0;
  while (wait4(pid, &status, 0, &end.usage) < 0) {
  }
  end.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return end;
}

bool WaitForText(const Sandbox& sb, const std::string& rel, const std::string& text, int count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string content = sb.Read(rel);
    int found = 0;
    // Matches do not overlap: "aa" is found once in "aaa".
    for (std::size_t at = content.find(text); at != std::string::npos;
         at = content.find(text, at + text.size()))
      ++found;
    if (found >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

}  // namespace vardmol::e2e
