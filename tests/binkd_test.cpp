// VARDMOL beside a real BSO mailer: two binkd nodes on the loopback address.
// Node A (2:200/1) runs VARDMOL on its outbound and a binkd server; node B
// (2:200/17) polls it with a client-only binkd. What B receives shows what
// A's mailer saw in the outbound.
#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "tests/support/sandbox.h"

namespace vardmol::e2e {
namespace {

using namespace std::chrono_literals;

std::string FindBinkd() {
  std::vector<std::string> dirs = {"/usr/sbin", "/usr/local/sbin", "/sbin"};
  if (const char* path = std::getenv("PATH")) {
    std::string p = path;
    for (std::size_t start = 0; start <= p.size();) {
      std::size_t end = p.find(':', start);
      if (end == std::string::npos) end = p.size();
      if (end > start) dirs.push_back(p.substr(start, end - start));
      start = end + 1;
    }
  }
  for (const std::string& dir : dirs) {
    std::string candidate = dir + "/binkd";
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

// A loopback port that nothing listens on right now.
int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  close(fd);
  return ntohs(addr.sin_port);
}

bool Listening(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

constexpr uid_t kSameUser = static_cast<uid_t>(-1);

// Starts argv with standard input on /dev/null and its output in logPath,
// as user uid (group uid, no other groups) unless kSameUser.
pid_t Spawn(const std::vector<std::string>& args, const std::string& logPath,
            uid_t uid = kSameUser) {
  std::vector<char*> argv;
  std::vector<std::string> copy = args;
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int in = open("/dev/null", O_RDONLY);
    int out = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (in < 0 || out < 0) _exit(126);
    if (uid != kSameUser && (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0))
      _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// Waits for pid up to timeout; kills it when it is still running then.
// Returns its exit status, or -1 when it had to be killed.
int WaitFor(pid_t pid, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(20ms);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The binkd server of node A, stopped when the guard goes.
class Server {
 public:
  Server(const std::vector<std::string>& args, const std::string& logPath, uid_t uid = kSameUser)
      : pid_(Spawn(args, logPath, uid)) {}
  ~Server() {
    if (!Running()) return;
    kill(pid_, SIGTERM);
    WaitFor(pid_, 5s);  // kills it when it does not end by itself
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  // False once it has ended (and been reaped).
  bool Running() {
    if (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) != 0) pid_ = -1;
    return pid_ > 0;
  }

 private:
  pid_t pid_;
};

constexpr const char* kNodeA = "2:200/1";
constexpr const char* kNodeB = "2:200/17";
constexpr const char* kFlowB = "out/00c80011";  // B's flow files in A's outbound
constexpr const char* kFlowC = "out/00c80012";  // 2:200/18, which never calls

const char* const kControlFile =
    "GROUP 2:200/17\r\n"
    "2:200/17 .HLO\r\n"
    "END\r\n"
    "GROUP 2:200/18\r\n"
    "2:200/18 .HLO\r\n"
    "END\r\n"
    "GROUP 2:300/5\r\n"
    "2:300/5 .CLO\r\n"
    "END\r\n";

class BinkdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    binkd_ = FindBinkd();
    if (binkd_.empty())
      GTEST_SKIP() << "binkd is not installed (package binkd): no test against a real mailer";
    for (const char* dir : {"out", "a/inb", "a/tmp", "b/out", "b/inb", "b/tmp", "files"})
      box_.MakeDir(dir);
    box_.Write("VARDMOL.CFG", kControlFile);
    WriteSettings("");
  }

  // addresses: one or more, separated by blanks.
  std::string NodeConfig(const std::string& name, const std::string& addresses,
                         const std::string& outbound) {
    std::string akas;
    for (std::size_t start = 0; start < addresses.size();) {
      std::size_t end = std::min(addresses.find(' ', start), addresses.size());
      akas += " " + addresses.substr(start, end - start) + "@fidonet";
      start = end + 1;
    }
    return "domain fidonet " + outbound + " 2\n" + "address" + akas + "\n" + "sysname \"" + name +
           "\"\nsysop \"" + name + "\"\nlocation \"loopback\"\n" + "nodeinfo 9600,TCP,BINKP\n" +
           "bindaddr 127.0.0.1\n" + "inbound " + box_.Path(name + "/inb") + "\n" + "temp-inbound " +
           box_.Path(name + "/tmp") + "\n" + "log " + box_.Path(name + ".log") +
           "\nloglevel 4\nconlog 0\n";
  }

  // Both nodes' configurations for A listening on port (loopback only).
  void WriteConfigs(int port) {
    std::string at = "127.0.0.1:" + std::to_string(port);
    box_.Write("a.cfg", NodeConfig("a", kNodeA, box_.Path("out")) + "listen " + at + "\n" +
                            "node " + kNodeB + "@fidonet - -\n" + aExtra_);
    box_.Write("b.cfg", NodeConfig("b", akasB_, box_.Path("b/out")) + "oport " +
                            std::to_string(port) + "\n" + "node " + kNodeA + "@fidonet " + at +
                            " -\n");
  }

  void WriteSettings(const std::string& execute) {
    box_.WriteSettings(
        Settings{kNodeA, box_.Path("out"), box_.Path("vardmol.log"), ".HID", execute});
  }

  // B's client-only poll of A, as a command line.
  std::vector<std::string> PollCommand() const {
    return {binkd_, "-p", "-P", std::string(kNodeA), box_.Path("b.cfg")};
  }

  // Starts A's server on a free port.
  std::unique_ptr<Server> StartServerA(uid_t uid = kSameUser) {
    return StartServer([this](int port) { WriteConfigs(port); }, "a.cfg", "a.out", uid);
  }

  // Starts the server of configuration cfg on a free port, for which
  // writeConfigs writes the configurations. A port taken between the probe
  // and the server's bind makes the server end at once; then another is
  // tried.
  template <typename WriteConfigsFn>
  std::unique_ptr<Server> StartServer(WriteConfigsFn writeConfigs, const std::string& cfg,
                                      const std::string& out, uid_t uid = kSameUser) {
    for (int attempt = 0; attempt < 5; ++attempt) {
      portA_ = FreePort();
      if (portA_ <= 0) continue;
      writeConfigs(portA_);
      auto server = std::make_unique<Server>(std::vector<std::string>{binkd_, "-s", box_.Path(cfg)},
                                             box_.Path(out), uid);
      auto deadline = std::chrono::steady_clock::now() + 10s;
      while (server->Running() && std::chrono::steady_clock::now() < deadline) {
        if (Listening(portA_)) {
          // A server that lost the port to another listener has ended by now.
          std::this_thread::sleep_for(200ms);
          if (server->Running()) return server;
        }
        std::this_thread::sleep_for(20ms);
      }
    }
    return nullptr;
  }

  // Sessions that B's log reports as completed.
  int Sessions() {
    std::string log = box_.Read("b.log");
    int count = 0;
    for (std::size_t at = 0;
         (at = log.find("done (to 2:200/1@fidonet, OK", at)) != std::string::npos; ++at)
      ++count;
    return count;
  }

  void Poll() {
    int before = Sessions();
    ASSERT_EQ(WaitFor(Spawn(PollCommand(), box_.Path("b.out")), 20s), 0) << box_.Read("b.log");
    ASSERT_EQ(Sessions(), before + 1) << box_.Read("b.log");
    SessionFlagsGone();
  }

  // B's poll ends with B's side of the session; A's side drops its busy
  // flag for B a moment later. True once no flag is left in A's outbound,
  // false when one is still there after the limit.
  bool SessionFlagsGone(std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const std::vector<std::string> files = box_.Files("out");
      if (std::none_of(files.begin(), files.end(), [](const std::string& f) {
            return f.size() >= 4 && f.compare(f.size() - 4, 4, ".bsy") == 0;
          }))
        return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(20ms);
    }
  }

  // A flow file for a system, listing one file attach that stays on disk.
  void Attach(const std::string& flow, const std::string& file, const std::string& content) {
    box_.Write("files/" + file, content);
    box_.Write(flow, box_.Path("files/" + file) + "\r\n");
  }

  std::string binkd_;
  Sandbox box_;
  int portA_ = -1;
  std::string aExtra_;          // more lines for A's configuration
  std::string akasB_ = kNodeB;  // the addresses B presents
  std::string hook_ = VARDMOL_BINKD_HOOK;
  std::string flag_ = "release.flag";  // the release file, in the sandbox
};

TEST_F(BinkdTest, HiddenFlowFileIsNotSentUntilAReleaseRunShowsIt) {
  // Flow files as a Linux tosser makes them, in lower case; a toss run
  // without a processor hides them.
  Attach(std::string(kFlowB) + ".hlo", "for17.txt", "attached for 2:200/17\n");
  Attach(std::string(kFlowC) + ".hlo", "for18.txt", "attached for 2:200/18\n");
  RunResult toss = box_.Run({});
  ASSERT_EQ(toss.exitCode, 0) << toss.err;
  ASSERT_EQ(box_.Files("out"), (std::vector<std::string>{"00c80011.hid", "00c80012.hid"}))
      << box_.Read("vardmol.log");

  auto server = StartServerA();
  ASSERT_NE(server, nullptr) << box_.Read("a.out") << box_.Read("a.log");

  Poll();
  EXPECT_EQ(box_.Files("b/inb"), std::vector<std::string>{});
  EXPECT_TRUE(box_.Exists(std::string(kFlowB) + ".hid"));

  RunResult release = box_.Run({box_.Path("release.log"), kNodeB, "2", box_.Path("release.flag")});
  ASSERT_EQ(release.exitCode, 0) << release.err;
  EXPECT_TRUE(box_.Exists(std::string(kFlowB) + ".hlo")) << box_.Read("release.log");

  Poll();
  EXPECT_EQ(box_.Files("b/inb"), std::vector<std::string>{"for17.txt"});
  EXPECT_EQ(box_.Read("b/inb/for17.txt"), "attached for 2:200/17\n");
  // The mailer removed the sent flow file and its busy flag; the system
  // that was not released stays hidden.
  EXPECT_EQ(box_.Files("out"), std::vector<std::string>{"00c80012.hid"});
  EXPECT_TRUE(server->Running());
}

TEST_F(BinkdTest, TossRunAroundASessionLeavesNothingHalfRenamed) {
  Attach(std::string(kFlowB) + ".HID", "toss17.txt", "tossed for 2:200/17\n");
  Attach(std::string(kFlowC) + ".HID", "toss18.txt", "tossed for 2:200/18\n");
  const std::string flowC = box_.Read(std::string(kFlowC) + ".HID");
  auto server = StartServerA();
  ASSERT_NE(server, nullptr) << box_.Read("a.out") << box_.Read("a.log");

  // The session runs as the processor, between the pass that shows the
  // flow files and the pass that hides them again.
  // The processor runs in the program's directory, where b.cfg is.
  std::string poll = binkd_ + " -p -P " + kNodeA + " b.cfg >/dev/null 2>&1";
  ASSERT_LE(poll.size(), 128u);
  WriteSettings(poll);

  RunResult toss = box_.Run({});
  ASSERT_EQ(toss.exitCode, 0) << toss.err;
  ASSERT_EQ(Sessions(), 1) << box_.Read("b.log");
  SessionFlagsGone();

  EXPECT_EQ(box_.Files("b/inb"), std::vector<std::string>{"toss17.txt"}) << box_.Read("b.log");
  EXPECT_EQ(box_.Read("b/inb/toss17.txt"), "tossed for 2:200/17\n");
  // Sent: its flow file is gone. Not called: hidden again, content intact.
  // No busy flag, no flow file left visible, none under both names.
  EXPECT_EQ(box_.Files("out"), std::vector<std::string>{"00c80012.hid"});
  EXPECT_EQ(box_.Read(std::string(kFlowC) + ".hid"), flowC);
  std::string log = box_.Read("vardmol.log");
  EXPECT_EQ(log.find("Can't rename"), std::string::npos) << log;
  EXPECT_NE(log.find("Changed: " + box_.Path(std::string(kFlowC) + ".hid")), std::string::npos)
      << log;
}

// The binkd hook shipped with the program, loaded by A's binkd: release
// runs when a remote connects and before A calls a node.
class BinkdHookTest : public BinkdTest {
 protected:
  void SetUp() override {
    BinkdTest::SetUp();
    if (IsSkipped()) return;
    WaitFor(Spawn({binkd_, "-vv"}, box_.Path("binkd-vv.out")), 10s);
    const std::string flags = box_.Read("binkd-vv.out");
    if (flags.find("perl") == std::string::npos)
      GTEST_SKIP() << "binkd is built without Perl hooks: " << flags;
    aExtra_ = HookLines();
    // Held for B and for 2:200/18, as a toss run leaves them.
    Attach(std::string(kFlowB) + ".HID", "for17.txt", "attached for 2:200/17\n");
    Attach(std::string(kFlowC) + ".HID", "for18.txt", "attached for 2:200/18\n");
  }

  // The lines a sysop adds to binkd.cfg; the program's own directory is the
  // instance directory here.
  std::string HookLines(const std::string& program = "vardmol") const {
    return "perl-hooks " + hook_ + "\n" + "perl-var vardmol-bin " + box_.Path(program) + "\n" +
           "perl-var vardmol-dir " + box_.dir() + "\n" + "perl-var vardmol-log " +
           box_.Path("release.log") + "\n" + "perl-var vardmol-flag " + box_.Path(flag_) + "\n";
  }

  // B listening on port, A calling it with the hook (and extra lines).
  void WriteCallConfigs(int port, const std::string& extra = "") {
    std::string at = "127.0.0.1:" + std::to_string(port);
    box_.Write("b-server.cfg", NodeConfig("b", akasB_, box_.Path("b/out")) + "listen " + at + "\n" +
                                   "node " + kNodeA + "@fidonet - -\n");
    box_.Write("a-call.cfg", NodeConfig("a", kNodeA, box_.Path("out")) + "oport " +
                                 std::to_string(port) + "\n" + "node " + kNodeB + "@fidonet " + at +
                                 " -\n" + HookLines() + extra);
  }

  // A's one call of B, which completes.
  void CallB() {
    ASSERT_EQ(
        WaitFor(Spawn({binkd_, "-p", "-P", kNodeB, box_.Path("a-call.cfg")}, box_.Path("a.out")),
                20s),
        0)
        << box_.Read("a.log");
    EXPECT_NE(box_.Read("a.log").find("done (to 2:200/17@fidonet, OK"), std::string::npos)
        << box_.Read("a.log");
  }

  void ExpectOnlyBsFileSent(const std::string& inbound, const std::string& log) {
    EXPECT_EQ(box_.Files(inbound), std::vector<std::string>{"for17.txt"}) << box_.Read(log);
    EXPECT_EQ(box_.Read(inbound + "/for17.txt"), "attached for 2:200/17\n");
    // Sent: its flow file is gone; the other system's stays hidden.
    EXPECT_EQ(box_.Files("out"), std::vector<std::string>{"00c80012.HID"});
    // The flow file shown under its flavour extension, in either case.
    const std::string release = box_.Read("release.log");
    const std::string shown = "Changed: " + box_.Path(kFlowB) + ".";
    const std::size_t at = release.find(shown);
    ASSERT_NE(at, std::string::npos) << release;
    std::string ext = release.substr(at + shown.size(), 3);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(ext, "hlo") << release;
  }
};

TEST_F(BinkdHookTest, ARemoteGetsItsHeldFilesInTheSessionItOpens) {
  // B presents one address, or two of which the second is in a group.
  for (const char* akas : {"2:200/17", "2:300/5 2:200/17"}) {
    SCOPED_TRACE(akas);
    akasB_ = akas;
    Attach(std::string(kFlowB) + ".HID", "for17.txt", "attached for 2:200/17\n");
    for (const std::string& name : box_.Files("b/inb"))
      std::remove(box_.Path("b/inb/" + name).c_str());
    box_.Write("release.log", "");
    auto server = StartServerA();
    ASSERT_NE(server, nullptr) << box_.Read("a.out") << box_.Read("a.log");
    Poll();  // exactly one session
    ExpectOnlyBsFileSent("b/inb", "a.log");
    EXPECT_NE(box_.Read("a.log").find("vardmol: release run for 2:200/17 done"), std::string::npos)
        << box_.Read("a.log");
    EXPECT_TRUE(server->Running());
  }
}

TEST_F(BinkdHookTest, APollOfAHeldNodeDeliversItsFiles) {
  // B listens; A, with the hook, polls it.
  auto server = StartServer([this](int port) { WriteCallConfigs(port); }, "b-server.cfg", "b.out");
  ASSERT_NE(server, nullptr) << box_.Read("b.out") << box_.Read("b.log");
  CallB();
  ExpectOnlyBsFileSent("b/inb", "a.log");
}

// True when binkd's log has a line of the level whose mark is given ('?'
// for 1, '+' for 2, ' ' for 4) that holds text.
bool Logged(const std::string& log, char mark, const std::string& text) {
  for (std::size_t at = 0; at < log.size();) {
    std::size_t end = std::min(log.find('\n', at), log.size());
    if (log[at] == mark && log.substr(at, end - at).find(text) != std::string::npos) return true;
    at = end + 1;
  }
  return false;
}

TEST_F(BinkdHookTest, AReleaseRunThatHangsOrFailsNeverHoldsUpOrRefusesTheSession) {
  struct Line {
    char mark;
    const char* text;
  };
  struct Case {
    const char* script;  // stands in for the program
    std::vector<Line> logged;
  };
  const Case cases[] = {
      {"#!/bin/sh\nexec sleep 30\n", {{'?', "vardmol: release run for 2:200/17 stopped after 1s"}}},
      {"#!/bin/sh\nexit 3\n", {{'?', "vardmol: release run for 2:200/17 ended with status 3"}}},
      {"#!/bin/sh\nkill -9 $$\n", {{'?', "vardmol: release run for 2:200/17 ended by signal 9"}}},
      // Every line on standard error reaches binkd's log, the last one
      // without its line end too; the program's own prefix is not doubled.
      {"#!/bin/sh\necho 'vardmol: cannot open X (No such file): toss run instead' >&2\n"
       "echo second >&2\nprintf third >&2\nexit 0\n",
       {{'+', "vardmol: cannot open X (No such file): toss run instead"},
        {'+', "vardmol: second"},
        {'+', "vardmol: third"},
        {' ', "vardmol: release run for 2:200/17 done"}}},
      {"#!/bin/sh\necho 'half a line' >&2\nexit 2\n",
       {{'+', "vardmol: half a line"},
        {'?', "vardmol: release run for 2:200/17 ended with status 2"}}},
      // A run that ends while a process it started keeps its output open is
      // done when it ends, not at the time limit.
      {"#!/bin/sh\necho before >&2\nsleep 3 &\nexit 0\n",
       {{'+', "vardmol: before"}, {' ', "vardmol: release run for 2:200/17 done"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    box_.Write("stand-in", c.script);
    std::filesystem::permissions(box_.Path("stand-in"), std::filesystem::perms::owner_all);
    aExtra_ = HookLines("stand-in") + "perl-var vardmol-timeout 1\n";
    box_.Write("a.log", "");
    auto server = StartServerA();
    ASSERT_NE(server, nullptr) << box_.Read("a.out") << box_.Read("a.log");
    const auto start = std::chrono::steady_clock::now();
    Poll();  // the session still completes
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    const std::string log = box_.Read("a.log");
    for (const Line& line : c.logged)
      EXPECT_TRUE(Logged(log, line.mark, line.text)) << line.mark << line.text << "\n" << log;
    EXPECT_EQ(log.find("vardmol: vardmol:"), std::string::npos) << log;
    EXPECT_TRUE(box_.Exists(std::string(kFlowB) + ".HID"));
  }
}

std::string UserName(uid_t uid) {
  const passwd* pw = getpwuid(uid);
  return pw ? pw->pw_name : "uid " + std::to_string(uid);
}

// binkd runs as ftn; a release file that is root's (made by hand, or by a run
// as root) cannot be opened by the release run, which would then be a toss
// run inside binkd's session. The hook starts no run and says why. As root,
// A's binkd runs as nobody beside a root-owned file.
TEST_F(BinkdHookTest, AReleaseFileBinkdCannotWriteStartsNoRunAndSaysWhatToFix) {
  const bool root = geteuid() == 0;
  const uid_t binkdUser = root ? 65534 : kSameUser;
  const std::string binkdName = UserName(root ? 65534 : geteuid());
  box_.Write("stand-in", "#!/bin/sh\n: > \"$0.ran\"\n");
  std::filesystem::permissions(box_.Path("stand-in"), std::filesystem::perms::owner_all);
  // A copy of the hook that binkd's user can read wherever the sources are.
  std::filesystem::copy_file(hook_, box_.Path("hook.pl"));
  hook_ = box_.Path("hook.pl");
  box_.MakeDir("flags");
  box_.Write("flags/release.flag", "");
  if (root) {
    if (chown(box_.dir().c_str(), binkdUser, binkdUser) != 0) FAIL() << box_.dir();
    for (const auto& entry : std::filesystem::recursive_directory_iterator(box_.dir()))
      if (lchown(entry.path().c_str(), binkdUser, binkdUser) != 0) FAIL() << entry.path();
    ASSERT_EQ(chown(box_.Path("flags/release.flag").c_str(), 0, 0), 0);
  } else {
    std::filesystem::permissions(box_.Path("flags/release.flag"),
                                 std::filesystem::perms::owner_read);
  }
  const std::string owner = root ? "root" : binkdName;
  struct Case {
    std::string flag;
    std::string logged;
  };
  const Case cases[] = {
      {"flags/release.flag", "vardmol: cannot write the release file " +
                                 box_.Path("flags/release.flag") +
                                 " (Permission denied): it belongs to " + owner +
                                 ", binkd runs as " + binkdName + "; no release run"},
      {"gone/release.flag", "vardmol: cannot make the release file " +
                                box_.Path("gone/release.flag") +
                                " (No such file or directory): its directory " + box_.Path("gone") +
                                " is missing; no release run"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flag);
    flag_ = c.flag;
    aExtra_ = HookLines("stand-in");
    auto server = StartServerA(binkdUser);
    ASSERT_NE(server, nullptr) << box_.Read("a.out") << box_.Read("a.log");
    Poll();
    const std::string log = box_.Read("a.log");
    EXPECT_TRUE(Logged(log, '?', c.logged)) << c.logged << "\n" << log;
    EXPECT_FALSE(box_.Exists("stand-in.ran"));
    EXPECT_EQ(box_.Files("b/inb"), std::vector<std::string>{});
    EXPECT_TRUE(box_.Exists(std::string(kFlowB) + ".HID"));
  }
}

// The hook compiles without a word from perl, and binkd loads it without one.
TEST_F(BinkdHookTest, TheHookLoadsWithoutAWarning) {
  ASSERT_EQ(WaitFor(Spawn({"/bin/sh", "-c", std::string("exec perl -c ") + hook_},
                          box_.Path("perl-c.out")),
                    20s),
            0)
      << box_.Read("perl-c.out");
  EXPECT_EQ(box_.Read("perl-c.out"), hook_ + " syntax OK\n");

  aExtra_ = HookLines();
  auto server = StartServerA();
  ASSERT_NE(server, nullptr) << box_.Read("a.out") << box_.Read("a.log");
  Poll();
  EXPECT_EQ(box_.Read("a.out"), "");
  const std::string log = box_.Read("a.log");
  // A perl warning names the file and line; binkd logs a hook's error as
  // "Perl ... error".
  EXPECT_EQ(log.find(" line "), std::string::npos) << log;
  EXPECT_EQ(log.find("Perl"), std::string::npos) << log;
}

// A packet's bytes as binkd sees them: a 58-byte header, the text, the end
// mark. (binkd skips a packet of 60 bytes or less as empty.)
std::string Packet(const std::string& text) {
  return std::string(58, '\0') + text + std::string(2, '\0');
}

// A remote with netmail waiting beside its held mail, under two AKAs it
// presents: a .hut for one and an .out for the other (the packets the Linux
// tossers write) and a held flow file for each. binkd lists a session's files
// once, so the hook has to add the ones its release runs show to that list.
struct SessionCase {
  const char* name;
  bool aCalls;   // A (with the hook) calls B; else B calls A
  bool prescan;  // A lists the session's files before the handshake
};

class BinkdSessionTest : public BinkdHookTest, public ::testing::WithParamInterface<SessionCase> {};

TEST_P(BinkdSessionTest, EverythingWaitingForTheRemoteGoesInTheFirstSession) {
  const SessionCase& c = GetParam();
  akasB_ = "2:200/17 2:300/5";
  Attach("out/012c0005.HID", "for5.txt", "attached for 2:300/5\n");
  box_.Write("out/00c80011.hut", Packet("netmail for 2:200/17"));
  box_.Write("out/012c0005.out", Packet("netmail for 2:300/5"));
  const std::string prescan = c.prescan ? "prescan\n" : "";
  std::unique_ptr<Server> server;
  if (c.aCalls) {
    server =
        StartServer([&](int port) { WriteCallConfigs(port, prescan); }, "b-server.cfg", "b.out");
    ASSERT_NE(server, nullptr) << box_.Read("b.out") << box_.Read("b.log");
    CallB();
  } else {
    aExtra_ += prescan;
    server = StartServerA();
    ASSERT_NE(server, nullptr) << box_.Read("a.out") << box_.Read("a.log");
    Poll();  // exactly one session
  }
  const std::string log = box_.Read("a.log");
  std::vector<std::string> received;
  for (const std::string& name : box_.Files("b/inb"))
    received.push_back(box_.Read("b/inb/" + name));
  std::sort(received.begin(), received.end());
  std::vector<std::string> sent = {"attached for 2:200/17\n", "attached for 2:300/5\n",
                                   Packet("netmail for 2:200/17"), Packet("netmail for 2:300/5")};
  std::sort(sent.begin(), sent.end());
  EXPECT_EQ(received, sent) << log;
  EXPECT_EQ(box_.Files("b/inb").size(), 4u);
  // All sent and removed; the other system's held file stays hidden.
  EXPECT_EQ(box_.Files("out"), std::vector<std::string>{"00c80012.HID"}) << log;
  for (const char* address : {"2:200/17", "2:300/5"})
    EXPECT_NE(log.find(std::string("vardmol: release run for ") + address + " done"),
              std::string::npos)
        << log;
}

// With send-if-pwd binkd gives a caller without a password nothing; the
// files the hook shows for it must not go either.
TEST_F(BinkdHookTest, WithSendIfPwdACallerWithoutPasswordGetsNothing) {
  aExtra_ += "send-if-pwd\n";
  box_.Write("out/00c80011.hut", Packet("netmail for 2:200/17"));
  auto server = StartServerA();
  ASSERT_NE(server, nullptr) << box_.Read("a.out") << box_.Read("a.log");
  Poll();
  EXPECT_EQ(box_.Files("b/inb"), std::vector<std::string>{}) << box_.Read("a.log");
  EXPECT_TRUE(box_.Exists("out/00c80011.hut"));
}

INSTANTIATE_TEST_SUITE_P(BothWays, BinkdSessionTest,
                         ::testing::Values(SessionCase{"RemoteCalls", false, false},
                                           SessionCase{"RemoteCallsPrescan", false, true},
                                           SessionCase{"CallingTheRemote", true, false},
                                           SessionCase{"CallingTheRemotePrescan", true, true}),
                         [](const ::testing::TestParamInfo<SessionCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace vardmol::e2e
