/*
 * Runs a copied executable in a temporary directory of its own and hands back its exit code and
 * output, with helpers that build its input files and read what it left. Constructing a Sandbox
 * makes the directory and copies the program; a test then writes settings, configuration and flow
 * files, calls Run or RunUnder and looks at the result. Both calls end in RunArgv, which forks,
 * collects the two pipes into a RunResult and reaps the child. Relative names are resolved against
 * dir_ by Path. LogEntries and WithoutCr reduce raw output to text that is easy to compare.
 */
#include "tests/support/sandbox.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace vardmol::e2e {
namespace {

// A component's written digits, one per nibble, as the record stores them.
std::uint32_t PackDigits(std::string_view digits) {
  // Each character becomes one hex digit, so "200" gives 0x200 and not 200. An empty string gives
  // 0, which is how an absent address part is stored.
  std::uint32_t value = 0;
  for (char c : digits) value = value * 16 + static_cast<std::uint32_t>(c - '0');
  return value;
}

void PutLe32(std::string& out, std::size_t at, std::uint32_t v) {
  // Lowest byte first, whatever the host's byte order: 0x200 is written as 00 02 00 00.
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

void PutCounted(std::string& out, std::size_t at, std::size_t capacity, std::string_view text) {
  if (text.size() > capacity) throw std::invalid_argument("setting too long");
  // The length byte comes before the text, so a field takes capacity + 1 bytes. The bytes after
  // the text keep the zeros the record was created with.
  out[at] = static_cast<char>(text.size());
  out.replace(at + 1, text.size(), text);
}

std::string ReadAll(int fd) {
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

}  // namespace

std::string SettingsBytes(const Settings& s) {
  // The fields follow each other without gaps: four 4-byte numbers in bytes 0 to 15, then counted
  // texts at 16, 145, 274 and 279. The last one ends at 279 + 1 + 128 = 408, the size of the
  // record.
  std::string rec(408, '\0');
  if (!s.mainAka.empty()) {
    std::string parts[4];
    int i = 0;
    // "2:200/1" splits into "2", "200", "1" and an empty fourth part, stored as 0x2, 0x200, 0x1
    // and 0.
    for (char c : s.mainAka) {
      if (c == ':' || c == '/' || c == '.') {
        ++i;
      } else {
        parts[i] += c;
      }
    }
    for (int k = 0; k < 4; ++k) PutLe32(rec, 4 * k, PackDigits(parts[k]));
  }
  PutCounted(rec, 16, 128, s.outbound);
  PutCounted(rec, 145, 128, s.logfile);
  PutCounted(rec, 274, 4, s.flowExt);
  PutCounted(rec, 279, 128, s.execute);
  return rec;
}

Sandbox::Sandbox(std::string_view programName) {
  std::string tmpl = (fs::temp_directory_path() / "vardmol-e2e-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in place, so tmpl holds the real path only after
  // the call. dir_ must be set before Path can build program_.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  dir_ = tmpl;
  program_ = Path(programName);
  const char* bin = std::getenv("VARDMOL_BIN");
  // Without the program the directory still serves for writing and reading files; ready_ stays
  // false and RunArgv throws on it.
  if (!bin || !*bin) return;
  fs::copy_file(bin, program_);
  fs::permissions(program_, fs::perms::owner_all);
  ready_ = true;
}

Sandbox::~Sandbox() {
  std::error_code ec;
  // The overload with an error code is used because an exception must not leave a destructor.
  fs::remove_all(dir_, ec);
}

std::string Sandbox::Path(std::string_view rel) const {
  return dir_ + "/" + std::string(rel);
}

void Sandbox::Write(std::string_view rel, std::string_view content) const {
  fs::path p = Path(rel);
  fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!f) throw std::runtime_error("cannot write " + p.string());
}

std::string Sandbox::Read(std::string_view rel) const {
  // A file that cannot be opened reads as an empty string, without an error. Check in the sweep
  // cases relies on this for j/written, which need not exist.
  std::ifstream f(Path(rel), std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

bool Sandbox::Exists(std::string_view rel) const {
  std::error_code ec;
  // symlink_status does not follow links, so a link whose target is gone still counts as existing.
  return fs::exists(fs::symlink_status(Path(rel), ec));
}

void Sandbox::MakeDir(std::string_view rel) const {
  fs::create_directories(Path(rel));
}

void Sandbox::WriteSettings(const Settings& settings) const {
  Write("VARDMOL.INI", SettingsBytes(settings));
}

std::vector<std::string> Sandbox::Files(std::string_view rel) const {
  std::vector<std::string> out;
  fs::path root = Path(rel);
  // Throws when rel does not exist, so the directory has to be there even if no file is expected
  // in it.
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) out.push_back(fs::relative(e.path(), root).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> Sandbox::Entries() const {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

RunResult Sandbox::Run(const std::vector<std::string>& args,
                       const std::vector<std::string>& extraEnv,
                       const std::string& stdoutPath) const {
  std::vector<std::string> argv{program_};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunArgv(argv, extraEnv, stdoutPath);
}

RunResult Sandbox::RunUnder(const std::vector<std::string>& prefix,
                            const std::vector<std::string>& args,
                            const std::vector<std::string>& extraEnv) const {
  std::vector<std::string> argv = prefix;
  argv.push_back(program_);
  argv.insert(argv.end(), args.begin(), args.end());
  return RunArgv(argv, extraEnv, "");
}

std::vector<std::string> Sandbox::Environment(const std::vector<std::string>& extraEnv) const {
  std::vector<std::string> env = {"PATH=/usr/local/bin:/usr/bin:/bin", "TERM=dumb", "HOME=" + dir_,
                                  "LC_ALL=C"};
  // An entry of extraEnv replaces the one of the same name: getenv finds
  // the first.
  for (const std::string& extra : extraEnv) {
    // The name keeps its '=', so that "TERM=xterm" replaces "TERM=dumb" but would leave a
    // "TERMINFO=..." entry alone.
    const std::string name = extra.substr(0, extra.find('=') + 1);
    auto same = std::find_if(env.begin(), env.end(),
                             [&name](const std::string& e) { return e.rfind(name, 0) == 0; });
    if (same != env.end()) {
      *same = extra;
    } else {
      env.push_back(extra);
    }
  }
  return env;
}

RunResult Sandbox::RunArgv(const std::vector<std::string>& args,
                           const std::vector<std::string>& extraEnv,
                           const std::string& stdoutPath) const {
  if (!ready_) throw std::runtime_error("VARDMOL_BIN is not set");
  std::vector<std::string> env = Environment(extraEnv);
  // The program (or the command it runs under) is looked for on PATH when
  // the name has no slash.
  std::vector<std::string> argCopy = args;
  std::vector<char*> argv;
  // These pointers lead into the strings of argCopy and env, which must not be changed or
  // destroyed before the exec. Both lists need the closing null pointer.
  for (auto& a : argCopy) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  int outPipe[2], errPipe[2];
  // Close-on-exec keeps the original pipe ends out of the program; dup2 clears the flag on its
  // copies, so only descriptors 1 and 2 lead back here.
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid == 0) {
    if (stdoutPath.empty()) {
      dup2(outPipe[1], 1);
    } else {
      // Opened without O_CREAT, so the file must exist already. This happens before chdir, so a
      // relative path counts from the test's own directory.
      int out = open(stdoutPath.c_str(), O_WRONLY);
      if (out < 0) _exit(126);
      dup2(out, 1);
    }
    dup2(errPipe[1], 2);
    int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    if (chdir(dir_.c_str()) != 0) _exit(126);
    if (argCopy[0].find('/') == std::string::npos) {
      // The search uses the PATH of the test process, not the one in envp.
      execvpe(argCopy[0].c_str(), argv.data(), envp.data());
    } else {
      execve(argCopy[0].c_str(), argv.data(), envp.data());
    }
    // _exit skips the exit handlers and stdio buffers inherited from the test process. 127 means
    // the exec failed, 126 that a step before it did.
    _exit(127);
  }
  // While the parent held a write end, its reads would never reach end of file.
  close(outPipe[1]);
  close(errPipe[1]);

  RunResult result;
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_fds = 2;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Both pipes are served together, as a program blocked on a full error pipe would never finish
  // its output. The loop ends at end of file on both, not at the program's exit, so a child
  // process that keeps a pipe open prolongs the run.
  while (open_fds > 0) {
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    deadline - std::chrono::steady_clock::now())
                                    .count());
    if (left <= 0) {
      kill(pid, SIGKILL);
      break;
    }
    if (poll(fds, 2, left) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      // A closed write end may be reported as POLLHUP alone; the read then returns 0 and the pipe
      // is retired.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buf[4096];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else {
        close(fds[i].fd);
        // poll ignores negative descriptors, so the other pipe can go on alone.
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  // Only a run that hit the deadline still has open pipes here; what was written before the kill
  // is kept.
  for (auto& f : fds)
    if (f.fd >= 0) {
      sinks[&f - fds]->append(ReadAll(f.fd));
      close(f.fd);
    }
  int status = 0;
  waitpid(pid, &status, 0);
  // A run killed at the deadline gives 128 + 9 = 137.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

namespace {

// A two-digit number at line[at] within [low, high].
bool TwoDigits(const std::string& line, std::size_t at, int low, int high) {
  if (!std::isdigit(static_cast<unsigned char>(line[at])) ||
      !std::isdigit(static_cast<unsigned char>(line[at + 1])))
    return false;
  int v = (line[at] - '0') * 10 + (line[at + 1] - '0');
  return v >= low && v <= high;
}

// "L DD Mon HH:MM:SS VRDM " with a valid day, month and time.
bool HasLogPrefix(const std::string& line) {
  static const std::string months = "JanFebMarAprMayJunJulAugSepOctNovDec";
  // The checks below index up to position 22, so the length has to be tested first.
  if (line.size() < 23) return false;
  std::string month = line.substr(5, 3);
  std::size_t m = months.find(month);
  // The remainder test rejects matches that straddle two names: "Feb" is found at 3, but "anF" at
  // 1.
  return line[1] == ' ' && TwoDigits(line, 2, 1, 31) && line[4] == ' ' && m != std::string::npos &&
         m % 3 == 0 && line[8] == ' ' && TwoDigits(line, 9, 0, 23) && line[11] == ':' &&
         TwoDigits(line, 12, 0, 59) && line[14] == ':' && TwoDigits(line, 15, 0, 59) &&
         line.compare(17, 6, " VRDM ") == 0;
}

}  // namespace

std::vector<std::string> LogEntries(const std::string& log) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < log.size()) {
    std::size_t end = log.find('\n', pos);
    if (end == std::string::npos) {
      // Only the last piece can lack its LF, so the loop stops here.
      out.push_back("BAD: unterminated " + log.substr(pos));
      break;
    }
    std::string line = log.substr(pos, end - pos);
    pos = end + 1;
    if (line.find('\r') != std::string::npos) {
      out.push_back("BAD: CR in " + line);
    } else if (line.empty()) {
      out.emplace_back();
    } else if (HasLogPrefix(line)) {
      // The level is the first character and the text starts after the 23-character prefix: "+ 07
      // Mar 10:20:30 VRDM done" becomes "+ done".
      out.push_back(line.substr(0, 1) + " " + line.substr(23));
    } else {
      out.push_back("BAD: " + line);
    }
  }
  return out;
}

std::string WithoutCr(std::string text) {
  std::erase(text, '\r');
  return text;
}

void ManyHiddenSystems(const Sandbox& sb, int count, const std::string& execute) {
  sb.WriteSettings({"2:200/1", sb.Path("out"), sb.Path("toss.log"), ".HID", execute});
  std::string cfg = "GROUP 2:*\n";
  char name[32];
  for (int node = 1; node <= count; ++node) {
    cfg += "2:300/" + std::to_string(node) + " .HLO\n";
    // Net and node are four hex digits each: 300 is 012c, so node 26 gets out/012c001a.hid.
    std::snprintf(name, sizeof name, "out/012c%04x.hid", node);
    sb.Write(name, "/files/" + std::to_string(node) + ".pkt\n");
  }
  sb.Write("VARDMOL.CFG", cfg + "END\n");
}

std::string FaultCommand(const std::string& signal, const std::string& pid) {
  // The sender's path is in single quotes so that spaces in it survive, while pid stays bare for
  // the shell to expand "$PPID".
  return std::string("'") + VARDMOL_FAULT_SENDER + "' " + signal + " " + pid;
}

}  // namespace vardmol::e2e
