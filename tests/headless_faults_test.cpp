// Headless runs that cannot do their work: each fault gives one line on
// standard error ("vardmol: " and the message) and the run still ends with
// 0; settings it cannot use end it with 1.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/sandbox.h"

namespace vardmol::e2e {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// Runs the program as an unprivileged user, so that the permission bits of
// the sandbox bite even when the tests run as root.
// As nobody; the instance directory is nobody's when instanceWritable.
RunResult RunUnprivileged(const Sandbox& sb, bool instanceWritable = true) {
  if (::geteuid() != 0) return sb.Run({});
  fs::permissions(sb.dir(), fs::perms::all & ~fs::perms::others_write & ~fs::perms::group_write);
  if (instanceWritable && ::chown(sb.dir().c_str(), 65534, 65534) != 0) return {};
  fs::permissions(sb.Path("vardmol"), fs::perms::owner_all | fs::perms::group_exec |
                                          fs::perms::others_exec | fs::perms::others_read);
  int pipeFd[2];
  if (::pipe(pipeFd) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipeFd[0]);
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    RunResult r = sb.Run({});
    std::string bytes = std::to_string(r.exitCode) + "\n" + r.err;
    (void)!::write(pipeFd[1], bytes.data(), bytes.size());
    ::_exit(0);
  }
  ::close(pipeFd[1]);
  std::string bytes;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(pipeFd[0], buf, sizeof buf)) > 0)
    bytes.append(buf, static_cast<std::size_t>(n));
  ::close(pipeFd[0]);
  ::waitpid(pid, nullptr, 0);
  RunResult r;
  std::size_t nl = bytes.find('\n');
  if (nl == std::string::npos) return r;
  r.exitCode = std::stoi(bytes.substr(0, nl));
  r.err = bytes.substr(nl + 1);
  return r;
}

struct FaultCase {
  const char* name;
  // Prepares the sandbox; the settings and control file are good before it.
  std::function<void(Sandbox&)> fault;
  std::function<std::string(const Sandbox&)> line;  // the expected stderr line
  bool unprivileged = false;
};

const FaultCase kFaults[] = {
    {"ControlFileMissing", [](Sandbox& sb) { fs::remove(sb.Path("VARDMOL.CFG")); },
     [](const Sandbox& sb) {
       return "cannot open " + sb.Path("VARDMOL.CFG") +
              " (No such file or directory): nothing renamed";
     }},
    {"LogUnopenable",
     [](Sandbox& sb) {
       sb.WriteSettings({"2:200/1", sb.Path("out"), sb.Path("no-dir/v.log"), ".HID", "true"});
     },
     [](const Sandbox& sb) {
       return "cannot open log file " + sb.Path("no-dir/v.log") + " (No such file or directory)";
     }},
    {"NoOutboundSet",
     [](Sandbox& sb) {
       sb.WriteSettings({"2:200/1", "", sb.Path("toss.log"), ".HID", "true"});
     },
     [](const Sandbox& sb) {
       return "no outbound set in " + sb.Path("VARDMOL.INI") + ": nothing renamed";
     }},
    {"RenameRefused",
     [](Sandbox& sb) {
       sb.WriteSettings({"2:200/1", sb.Path("out"), "", ".HID", "true"});
       ::chmod(sb.Path("out").c_str(), 0555);
     },
     [](const Sandbox& sb) {
       return "cannot rename " + sb.Path("out") + "/00c80011.HID to " + sb.Path("out") +
              "/00c80011.hlo (Permission denied)";
     },
     true},
};

class HeadlessFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(HeadlessFault, OneLineOnStandardErrorAndExitZero) {
  const FaultCase& c = GetParam();
  Sandbox sb;
  sb.WriteSettings({"2:200/1", sb.Path("out"), sb.Path("toss.log"), ".HID", "true"});
  sb.Write("VARDMOL.CFG", "GROUP *\n2:200/17 .HLO\nEND\n");
  sb.Write("out/00c80011.HID", "held\n");
  c.fault(sb);

  RunResult r = c.unprivileged ? RunUnprivileged(sb) : sb.Run({});
  ::chmod(sb.Path("out").c_str(), 0755);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "vardmol: " + c.line(sb) + "\n");
  // Nothing is lost, whatever name the hidden file ends under.
  Lines files = sb.Files("out");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(sb.Read("out/" + files[0]), "held\n");
}

// An instance directory the run cannot write: no lock and no record can
// be had, so a toss run shows nothing (held mail that is not shown cannot
// leak after a kill) and says why.
TEST(HeadlessFaults, InstanceDirNotWritableShowsNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  Sandbox sb;
  sb.WriteSettings({"2:200/1", sb.Path("out"), "", ".HID", "true"});
  sb.Write("VARDMOL.CFG", "GROUP *\n2:200/17 .HLO\nEND\n");
  sb.Write("out/00c80011.HID", "held\n");
  ::chmod(sb.Path("out").c_str(), 0777);
  RunResult r = RunUnprivileged(sb, false);
  ::chmod(sb.Path("out").c_str(), 0755);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "vardmol: cannot lock " + sb.Path("VARDMOL.LCK") +
                       " (Permission denied): nothing shown\n");
  EXPECT_EQ(sb.Files("out"), (Lines{"00c80011.HID"}));
}

INSTANTIATE_TEST_SUITE_P(Faults, HeadlessFault, ::testing::ValuesIn(kFaults),
                         [](const auto& info) { return std::string(info.param.name); });

// Settings a run cannot use end it with 1 before anything is touched: a
// VARDMOL.INI that is there but cannot be read, and a record the form and
// --set could not have written (its processor would go to the shell).
TEST(HeadlessSettings, UnreadableOrDamagedSettingsEndWithOneAndNothingRuns) {
  struct Case {
    const char* name;
    std::function<void(Sandbox&)> fault;
    std::function<std::string(const Sandbox&)> line;
    bool unprivileged = false;
  };
  auto damaged = [](std::size_t at, std::string bytes) {
    return [at, bytes](Sandbox& sb) {
      std::string ini =
          SettingsBytes({"2:200/1", sb.Path("out"), sb.Path("toss.log"), ".HID", "touch ran"});
      ini.replace(at, bytes.size(), bytes);
      sb.Write("VARDMOL.INI", ini);
    };
  };
  const Case cases[] = {
      {"a directory",
       [](Sandbox& sb) {
         fs::remove(sb.Path("VARDMOL.INI"));
         fs::create_directory(sb.Path("VARDMOL.INI"));
       },
       [](const Sandbox& sb) {
         return "cannot read " + sb.Path("VARDMOL.INI") + " (Is a directory): nothing done";
       }},
      {"mode 000", [](Sandbox& sb) { ::chmod(sb.Path("VARDMOL.INI").c_str(), 0); },
       [](const Sandbox& sb) {
         return "cannot read " + sb.Path("VARDMOL.INI") + " (Permission denied): nothing done";
       },
       true},
      {"no Main AKA", damaged(0, std::string(16, '\0')),
       [](const Sandbox& sb) {
         return sb.Path("VARDMOL.INI") +
                ": Main AKA: not set (it has no default: --set \"Main AKA=zone:net/node\"): "
                "nothing done";
       }},
      {"a newline in Execute", damaged(279 + 1 + 5, "\n"),
       [](const Sandbox& sb) {
         return sb.Path("VARDMOL.INI") +
                ": Execute: a control character (code 10) at character 6: nothing done";
       }},
      {"Flow Ext length byte 200", damaged(274, "\xC8"),
       [](const Sandbox& sb) {
         return sb.Path("VARDMOL.INI") +
                ": Flow Ext: length byte 200 is more than the field's 4 characters: nothing done";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    sb.WriteSettings({"2:200/1", sb.Path("out"), sb.Path("toss.log"), ".HID", "touch ran"});
    sb.Write("VARDMOL.CFG", "GROUP *\n2:200/17 .HLO\nEND\n");
    sb.Write("out/00c80011.HID", "held\n");
    c.fault(sb);
    RunResult r = c.unprivileged ? RunUnprivileged(sb) : sb.Run({});
    if (c.unprivileged) ::chmod(sb.Path("VARDMOL.INI").c_str(), 0644);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "vardmol: " + c.line(sb) + "\n");
    EXPECT_EQ(sb.Files("out"), Lines{"00c80011.HID"});
    EXPECT_FALSE(sb.Exists("ran"));
    EXPECT_FALSE(sb.Exists("toss.log"));
  }
}

TEST(HeadlessFaultLog, NoOutboundSetIsLogged) {
  Sandbox sb;
  sb.WriteSettings({"2:200/1", "", sb.Path("toss.log"), ".HID", "touch ran"});
  sb.Write("VARDMOL.CFG", "GROUP *\n2:200/17 .HLO\nEND\n");
  RunResult r = sb.Run({});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(LogEntries(sb.Read("toss.log")),
            (Lines{"+ Begin Vardmol v0.90b", "? No outbound set", "+ End Vardmol", ""}));
  EXPECT_FALSE(sb.Exists("ran"));
}

// --- ends that must not leave held mail shown ---

#ifdef VARDMOL_SANITIZED
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// A run of the program with its address space limited to kb KiB; standard
// output and error go to out.txt.
int RunWithin(const Sandbox& sb, long kb, const std::vector<std::string>& args) {
  ChildOptions options;
  options.args = args;
  options.outputPath = "out.txt";
  options.prepare = [kb] {
    struct rlimit limit {};
    limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(kb) * 1024;
    return setrlimit(RLIMIT_AS, &limit) == 0;
  };
  const pid_t pid = StartProgram(sb, options);
  return pid < 0 ? -1 : WaitProgram(pid).exitCode;
}

// POSIX extended syntax, as gmock matches it here (std::regex trips a false
// maybe-uninitialized warning of GCC 12 in the sanitizer build).
const char kMemoryErrorLine[] =
    "! [0-9]{2} [A-Za-z]{3} [0-9]{2}:[0-9]{2}:[0-9]{2} VRDM Runtime error 558 at Addr "
    "[0-9A-F]{8}\n";

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Memory that runs out while the command line is read, before anything else
// has started, is still reported: the error file's line and the same line
// on standard error, exit 558 & 255 (before: "terminate called" and an
// abort). The limits are tried upward from where the program cannot even be
// loaded (127) until one leaves it too little for its first allocations.
TEST(HeadlessMemoryEnd, MemoryGoneBeforeTheStartIsReported) {
  Sandbox sb;
  if (!sb.ready()) GTEST_SKIP() << "VARDMOL_BIN is not set";
  if (kSanitized) GTEST_SKIP() << "a sanitized program cannot run under an address-space limit";
  bool found = false;
  for (long kb = 3072; kb < 65536 && !found; kb += 16) {
    const int rc = RunWithin(sb, kb, {"--help"});
    if (rc == 0) break;       // enough for all of it
    if (rc == 127) continue;  // the loader itself failed
    SCOPED_TRACE(kb);
    ASSERT_EQ(rc, 558 & 255) << sb.Read("out.txt");
    EXPECT_THAT(sb.Read("out.txt"), ::testing::MatchesRegex(kMemoryErrorLine))
        << sb.Read("out.txt");
    EXPECT_THAT(sb.Read("vardmol.ERR"), ::testing::MatchesRegex(kMemoryErrorLine))
        << sb.Read("vardmol.ERR");
    found = true;
  }
  if (!found) GTEST_SKIP() << "no limit ran out of memory after loading";
}

// Memory that runs out in the middle of the first pass (60,000 systems left
// 12,078 to 42,964 flow files shown before) hides back what the run showed,
// from the memory kept for it, then reports 558. The limits are tried upward
// until one runs out after the first flow files were shown. The first pass
// must need more memory as it goes: after about 15,700 entries the shown
// list outgrows 64 KiB and takes a block that the C library maps on its own,
// a step in the address space far wider than the limits' steps.
TEST(HeadlessMemoryEnd, MemoryGoneInPassOneHidesBackFirst) {
  Sandbox sb;
  if (!sb.ready()) GTEST_SKIP() << "VARDMOL_BIN is not set";
  if (kSanitized) GTEST_SKIP() << "a sanitized program cannot run under an address-space limit";
  constexpr int kSystems = 20000;
  ManyHiddenSystems(sb, kSystems, "true");
  auto hideAll = [&] {
    char hidden[32], shown[32];
    for (int node = 1; node <= kSystems; ++node) {
      std::snprintf(hidden, sizeof hidden, "out/012c%04x.hid", node);
      std::snprintf(shown, sizeof shown, "out/012c%04x.hlo", node);
      if (sb.Exists(shown)) fs::rename(sb.Path(shown), sb.Path(hidden));
    }
    fs::remove(sb.Path("toss.log"));
    fs::remove(sb.Path("vardmol.ERR"));
  };
  bool found = false;
  for (long kb = 3072; kb < 65536 && !found; kb += 32) {
    hideAll();
    const int rc = RunWithin(sb, kb, {});
    if (rc == 0) break;
    if (rc == 127) continue;
    const std::string log = sb.Exists("toss.log") ? sb.Read("toss.log") : "";
    const int shown = Count(log, ".hlo\n");
    if (rc == (558 & 255) && shown == 0) continue;  // before pass 1 showed any
    SCOPED_TRACE(kb);
    ASSERT_EQ(rc, 558 & 255) << sb.Read("out.txt");
    int visible = 0;
    for (const std::string& f : sb.Files("out")) visible += f.ends_with(".hlo");
    EXPECT_EQ(visible, 0) << shown << " shown";
    EXPECT_EQ(Count(log, ".hid\n"), shown) << log.substr(log.size() > 2000 ? log.size() - 2000 : 0);
    EXPECT_EQ(sb.Files("out").size(), static_cast<std::size_t>(kSystems));
    EXPECT_THAT(sb.Read("vardmol.ERR"), ::testing::MatchesRegex(kMemoryErrorLine))
        << sb.Read("vardmol.ERR");
    found = true;
  }
  if (!found) GTEST_SKIP() << "no limit ran out of memory in pass 1";
}

// SIGHUP to a run whose processor ignores it: the processor's group has 5
// seconds, then it is killed; the run hides back and ends with 129. Its end
// is in the log. (On a terminal, with SIGTERM: ending_test.)
TEST(HeadlessProcessorEnd, AHungProcessorIsKilledAfterFiveSeconds) {
  Sandbox sb;
  if (!sb.ready()) GTEST_SKIP() << "VARDMOL_BIN is not set";
  ManyHiddenSystems(sb, 20, "trap '' HUP; echo $$ > proc.pid; while :; do sleep 0.1; done");
  ChildOptions options;
  options.outputPath = "out.txt";
  const pid_t pid = StartProgram(sb, options);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(WaitForText(sb, "toss.log", "Shell: ", 1));
  // The shell makes the file before it writes the pid: wait for the whole line.
  for (int i = 0; i < 500 && !(sb.Exists("proc.pid") && sb.Read("proc.pid").ends_with('\n')); ++i)
    ::usleep(10000);
  ASSERT_TRUE(sb.Read("proc.pid").ends_with('\n')) << "the processor never wrote its pid";
  const pid_t group = std::stoi(sb.Read("proc.pid"));
  const auto sent = std::chrono::steady_clock::now();
  ::kill(pid, SIGHUP);
  // Bounded: a run that waits for its processor for ever fails here.
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0 &&
         std::chrono::steady_clock::now() - sent < std::chrono::seconds(20))
    ::usleep(10000);
  const auto took = std::chrono::steady_clock::now() - sent;
  if (took >= std::chrono::seconds(20)) {
    ::kill(-group, SIGKILL);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  const int rc = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  EXPECT_EQ(rc, 128 + SIGHUP);
  EXPECT_GE(took, std::chrono::seconds(5));
  EXPECT_LT(took, std::chrono::seconds(15));
  for (const std::string& f : sb.Files("out")) EXPECT_TRUE(f.ends_with(".hid")) << f;
  const std::string log = sb.Read("toss.log");
  EXPECT_NE(log.find(" Processor ended by signal SIGKILL\n"), std::string::npos) << log;
  // Nothing of the processor's group is left (once its orphans are reaped).
  for (int i = 0; i < 200 && ::kill(-group, 0) == 0; ++i) ::usleep(10000);
  EXPECT_NE(::kill(-group, 0), 0);
}

}  // namespace
}  // namespace vardmol::e2e
