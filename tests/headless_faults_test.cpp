// Headless runs that cannot do their work: each fault gives one line on
// standard error ("vardmol: " and the message) and the run still ends with
// 0; settings it cannot use end it with 1.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/sandbox.h"

namespace vardmol::e2e {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// Runs the program as an unprivileged user, so that the permission bits of
// the sandbox bite even when the tests run as root.
RunResult RunUnprivileged(const Sandbox& sb) {
  if (::geteuid() != 0) return sb.Run({});
  fs::permissions(sb.dir(), fs::perms::all & ~fs::perms::others_write & ~fs::perms::group_write);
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

}  // namespace
}  // namespace vardmol::e2e
