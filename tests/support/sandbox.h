// A temporary directory holding a copy of the real vardmol executable
// (VARDMOL_BIN) with its own VARDMOL.INI, VARDMOL.CFG and outbound, and a way
// to run it there without a terminal. Shared by every test that runs the
// real program.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vardmol::e2e {

// The five settings as the program stores them.
struct Settings {
  std::string mainAka;  // address text, digits only: "2:200/1"
  std::string outbound;
  std::string logfile;
  std::string flowExt;
  std::string execute;
};

// The 408-byte settings record, built byte by byte.
std::string SettingsBytes(const Settings& settings);

struct RunResult {
  int exitCode = -1;  // 128 + signal when the process was killed
  std::string out;
  std::string err;
};

class Sandbox {
 public:
  // The copy is named programName: the program names its error file after
  // itself and shows its own directory.
  explicit Sandbox(std::string_view programName = "vardmol");
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  // False when VARDMOL_BIN is unset; Run() then throws, and a test that can
  // do without the program skips instead.
  bool ready() const { return ready_; }
  const std::string& dir() const { return dir_; }
  // The copy of the program.
  const std::string& program() const { return program_; }
  std::string Path(std::string_view rel) const;

  // Creates parent directories as needed.
  void Write(std::string_view rel, std::string_view content) const;
  std::string Read(std::string_view rel) const;
  bool Exists(std::string_view rel) const;
  void MakeDir(std::string_view rel) const;
  void WriteSettings(const Settings& settings) const;
  // Regular files below rel, as paths relative to rel, sorted.
  std::vector<std::string> Files(std::string_view rel) const;
  // Names of the entries directly in dir(), sorted.
  std::vector<std::string> Entries() const;

  // Runs the copy of the program in dir() with args, standard output and
  // error on pipes, standard input on /dev/null, PATH
  // /usr/local/bin:/usr/bin:/bin, TERM=dumb and no COMSPEC unless extraEnv
  // sets them (an entry replaces the one of its name). With stdoutPath, standard output goes to
  // that existing file instead (e.g. /dev/full). A run still going after 60 s is killed.
  RunResult Run(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv = {},
                const std::string& stdoutPath = "") const;
  // The same with the program started by another one: prefix (a tracer and
  // its options, say), then the copy of the program and args.
  RunResult RunUnder(const std::vector<std::string>& prefix, const std::vector<std::string>& args,
                     const std::vector<std::string>& extraEnv = {}) const;
  // The environment Run gives the program, with extraEnv added.
  std::vector<std::string> Environment(const std::vector<std::string>& extraEnv = {}) const;

 private:
  RunResult RunArgv(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
                    const std::string& stdoutPath) const;

  std::string dir_;
  std::string program_;
  bool ready_ = false;
};

// The log's lines, each reduced to "<level> <text>" once its prefix has been
// checked against the FidoNet line format; empty lines stay empty. A line
// that is not in the format is returned as "BAD: " and the line. Every line
// must end in LF, and a CR in one is bad.
std::vector<std::string> LogEntries(const std::string& log);

// The text with every CR removed, for comparing console output.
std::string WithoutCr(std::string text);

// A big outbound: settings with the processor execute, and count systems
// 2:300/1 ... 2:300/count in one group, each with a hidden flow file
// out/012cNNNN.hid holding "/files/N.pkt".
void ManyHiddenSystems(const Sandbox& sb, int count, const std::string& execute);

// A shell command that gives the process whose id the shell word pid
// names ("$PPID") a fault as if its own code had faulted: signal is "SEGV",
// "BUS", "FPE", "ILL" or "ABRT". (A fault signal sent with kill is an end
// like SIGTERM's, no fault.)
std::string FaultCommand(const std::string& signal, const std::string& pid);

}  // namespace vardmol::e2e
