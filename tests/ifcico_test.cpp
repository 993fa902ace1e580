// The ifcico poll script shipped with the program (contrib/ifcico): a release
// run for the node, then the call. Against a stand-in for ifcico, and against
// Debian's ifcico over TCP on the loopback address, answered by a second
// ifcico started per connection as inetd starts it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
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

constexpr uid_t kSameUser = static_cast<uid_t>(-1);

// Runs argv with the extra environment, input from /dev/null, standard
// output in outPath and standard error in errPath, as user uid (group uid,
// no other groups) unless kSameUser; kills it after 60 s. Returns its exit
// status, -1 when it had to be killed.
int RunCommand(const std::vector<std::string>& args, const std::vector<std::string>& env,
               const std::string& outPath, const std::string& errPath, uid_t uid = kSameUser) {
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    int in = open("/dev/null", O_RDONLY);
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (in < 0 || out < 0 || err < 0) _exit(126);
    if (uid != kSameUser && (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0))
      _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    execv(argv[0], argv.data());
    _exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(10ms);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string FindIfcico() {
  for (const char* candidate : {"/usr/lib/ifmail/ifcico", "/usr/sbin/ifcico", "/usr/bin/ifcico"})
    if (access(candidate, X_OK) == 0) return candidate;
  return {};
}

const char* const kControlFile =
    "GROUP 2:200/17\r\n"
    "2:200/17 .HLO\r\n"
    "2:200/17.3 .HLO\r\n"
    "END\r\n"
    "GROUP 2:200/18\r\n"
    "2:200/18 .HLO\r\n"
    "END\r\n";

class IfcicoPollTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* dir : {"out", "files"}) box_.MakeDir(dir);
    box_.Write("VARDMOL.CFG", kControlFile);
    box_.WriteSettings(Settings{"2:200/1", box_.Path("out"), box_.Path("toss.log"), ".HID", ""});
    Hold("out/00c80011.hid", "for17.txt", "attached for 2:200/17\n");
    Hold("out/00c80012.hid", "for18.txt", "attached for 2:200/18\n");
  }

  // A hidden flow file listing one file attach.
  void Hold(const std::string& flow, const std::string& file, const std::string& content) {
    box_.Write("files/" + file, content);
    box_.Write(flow, box_.Path("files/" + file) + "\r\n");
  }

  std::vector<std::string> Env(const std::string& ifcico) const {
    return {"VARDMOL_BIN=" + box_.program(), "VARDMOL_DIR=" + box_.dir(),
            "VARDMOL_LOG=" + box_.Path("release.log"), "VARDMOL_FLAG=" + box_.Path(flag_),
            "IFCICO=" + ifcico};
  }

  // The poll script for address with the ifcico options after it.
  int Poll(const std::string& address, const std::vector<std::string>& options,
           const std::string& ifcico) {
    std::vector<std::string> args = {"/bin/sh", VARDMOL_IFCICO_POLL, address};
    args.insert(args.end(), options.begin(), options.end());
    return RunCommand(args, Env(ifcico), box_.Path("poll.out"), box_.Path("poll.err"));
  }

  Sandbox box_;
  std::string flag_ = "release.flag";
};

TEST_F(IfcicoPollTest, ReleasesTheNodeThenCallsItInIfcicosAddressForm) {
  // Records its words and the outbound as it finds it.
  box_.Write("ifcico",
             "#!/bin/sh\necho \"$@\" > \"$0.called\"\nls \"${0%/*}/out\" >> \"$0.called\"\n");
  std::filesystem::permissions(box_.Path("ifcico"), std::filesystem::perms::owner_all);
  struct Case {
    const char* address;
    int status;
    const char* called;  // the stand-in's record; empty: not called
  };
  const Case cases[] = {
      {"2:200/17", 0, "-a bbs:60179 f17.n200.z2.fidonet\n00c80011.hlo\n00c80012.hid\n"},
      {"2:200/17.3", 0, "-a bbs:60179 p3.f17.n200.z2.fidonet\n00c80011.hlo\n00c80012.hid\n"},
      {"1:105/42", 0, "-a bbs:60179 f42.n105.z1.fidonet\n00c80011.hid\n00c80012.hid\n"},
      {"2:200", 64, ""},
      {"2:200/x", 64, ""},
      {"200/17", 64, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    std::remove(box_.Path("ifcico.called").c_str());
    std::remove(box_.Path("out/00c80011.hlo").c_str());
    Hold("out/00c80011.hid", "for17.txt", "attached for 2:200/17\n");
    EXPECT_EQ(Poll(c.address, {"-a", "bbs:60179"}, box_.Path("ifcico")), c.status)
        << box_.Read("poll.err");
    EXPECT_EQ(box_.Read("ifcico.called"), c.called);
  }
  EXPECT_NE(box_.Read("poll.err").find("vardmol-poll: not an address: 2:200\n"), std::string::npos)
      << box_.Read("poll.err");
}

TEST_F(IfcicoPollTest, ARunThatWouldTossStartsNotButTheCallStillGoes) {
  box_.Write("ifcico", "#!/bin/sh\nls \"${0%/*}/out\" > \"$0.called\"\n");
  std::filesystem::permissions(box_.Path("ifcico"), std::filesystem::perms::owner_all);
  flag_ = "gone/release.flag";
  EXPECT_EQ(Poll("2:200/17", {}, box_.Path("ifcico")), 0);
  EXPECT_EQ(box_.Read("poll.err"), "vardmol-poll: cannot make the release file " +
                                       box_.Path("gone/release.flag") + ": its directory " +
                                       box_.Path("gone") + " is missing; no release run\n");
  // No run at all: nothing shown, no log written.
  EXPECT_EQ(box_.Read("ifcico.called"), "00c80011.hid\n00c80012.hid\n");
  EXPECT_FALSE(box_.Exists("release.log"));
}

// ifcico answering on the loopback address: one connection, one ifcico
// started on it as inetd would, reaped by the guard.
class Answerer {
 public:
  Answerer(const std::string& ifcico, const std::string& config, const std::string& errPath) {
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listen_ < 0 || bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listen_, 1) != 0 ||
        getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      return;
    port_ = ntohs(addr.sin_port);
    pid_ = fork();
    if (pid_ == 0) {
      int conn = accept(listen_, nullptr, nullptr);
      int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (conn < 0 || err < 0) _exit(126);
      dup2(conn, 0);
      dup2(conn, 1);
      dup2(err, 2);
      execl(ifcico.c_str(), ifcico.c_str(), "-r", "0", "-I", config.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~Answerer() {
    if (listen_ >= 0) close(listen_);
    if (pid_ <= 0) return;
    for (int i = 0; i < 500 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i)
      std::this_thread::sleep_for(20ms);
    if (kill(pid_, SIGKILL) == 0) waitpid(pid_, nullptr, 0);
  }
  Answerer(const Answerer&) = delete;
  Answerer& operator=(const Answerer&) = delete;
  int port() const { return port_; }

 private:
  int listen_ = -1;
  int port_ = -1;
  pid_t pid_ = -1;
};

class IfcicoSessionTest : public IfcicoPollTest {
 protected:
  void SetUp() override {
    ifcico_ = FindIfcico();
    if (ifcico_.empty()) GTEST_SKIP() << "ifcico is not installed (Debian package ifcico)";
    IfcicoPollTest::SetUp();
    for (const char* dir : {"b/inb", "b/out", "a/inb"}) box_.MakeDir(dir);
    box_.Write("a.cfg", Config("a", "2:200/1", "a/inb", "out"));
    box_.Write("b.cfg", Config("b", "2:200/17", "b/inb", "b/out"));
    // An empty nodelist and its index: without a nodelist ifcico crashes,
    // without the index it complains. ifindex, which makes the index, logs
    // that it found none to ifmail's own log before it reads the settings;
    // as root it runs as nobody, who cannot write there.
    box_.MakeDir("nl");
    box_.Write("nl/nodelist", "");
    uid_t indexer = kSameUser;
    if (geteuid() == 0) {
      indexer = 65534;
      namespace fs = std::filesystem;
      fs::permissions(box_.dir(), fs::perms::others_exec, fs::perm_options::add);
      ASSERT_EQ(chown(box_.Path("nl").c_str(), indexer, indexer), 0);
    }
    const std::string ifindex = ifcico_.substr(0, ifcico_.rfind('/')) + "/ifindex";
    ASSERT_EQ(RunCommand({ifindex, "-I", box_.Path("a.cfg")}, {}, box_.Path("ifindex.out"),
                         box_.Path("ifindex.out"), indexer),
              0)
        << box_.Read("ifindex.out");
  }

  std::string Config(const std::string& name, const std::string& address,
                     const std::string& inbound, const std::string& outbound) const {
    std::string c = "logfile " + box_.Path(name + ".log") + "\ndebugfile " +
                    box_.Path(name + ".debug") + "\nverbose 0\naddress " + address + "@fidonet\n";
    for (const char* key : {"inbound", "listinbound", "protinbound"})
      c += std::string(key) + " " + box_.Path(inbound) + "\n";
    return c + "outbound " + box_.Path(outbound) + "\nnodelist " + box_.Path("nl/nodelist") +
           "\ndatabase " + box_.Path(name + ".dbm") + "\nsequencer " + box_.Path(name + ".seq") +
           "\noptions (time Any0000-2359) NoHold\nName " + name + "\nLocation loopback\nSysOp " +
           name + "\nPhone -Unpublished-\nSpeed 9600\nFlags XA\n";
  }

  // What B received, by content.
  std::vector<std::string> Received() const {
    std::vector<std::string> got;
    for (const std::string& name : box_.Files("b/inb"))
      if (name != "tmp") got.push_back(box_.Read("b/inb/" + name));
    std::sort(got.begin(), got.end());
    return got;
  }

  std::string ifcico_;
};

TEST_F(IfcicoSessionTest, HeldMailGoesOnlyWithACallThroughThePollScript) {
  const std::string packet = std::string(58, '\0') + "netmail for 2:200/17" + std::string(2, '\0');
  box_.Write("out/00c80011.hut", packet);
  {
    // A plain call sends the netmail packet; the held flow file stays.
    Answerer b(ifcico_, box_.Path("b.cfg"), box_.Path("b.err"));
    ASSERT_GT(b.port(), 0);
    EXPECT_EQ(RunCommand({ifcico_, "-I", box_.Path("a.cfg"), "-a",
                          "127.0.0.1:" + std::to_string(b.port()), "f17.n200.z2.fidonet"},
                         {}, box_.Path("a.out"), box_.Path("a.err")),
              0)
        << box_.Read("a.log");
  }
  EXPECT_EQ(Received(), std::vector<std::string>{packet}) << box_.Read("a.log");
  EXPECT_TRUE(box_.Exists("out/00c80011.hid"));
  {
    Answerer b(ifcico_, box_.Path("b.cfg"), box_.Path("b.err"));
    ASSERT_GT(b.port(), 0);
    EXPECT_EQ(
        Poll("2:200/17", {"-I", box_.Path("a.cfg"), "-a", "127.0.0.1:" + std::to_string(b.port())},
             ifcico_),
        0)
        << box_.Read("poll.err") << box_.Read("a.log");
  }
  EXPECT_EQ(Received(), (std::vector<std::string>{packet, "attached for 2:200/17\n"}))
      << box_.Read("a.log");
  // Sent and removed; the other system's stays hidden.
  EXPECT_FALSE(box_.Exists("out/00c80011.hlo"));
  EXPECT_FALSE(box_.Exists("out/00c80011.hid"));
  EXPECT_TRUE(box_.Exists("out/00c80012.hid"));
}

}  // namespace
}  // namespace vardmol::e2e
