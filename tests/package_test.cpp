// The Debian package as a sysop gets it: built by CPack from this build
// tree, listed and unpacked with dpkg-deb, the unpacked program run and its
// maintainer scripts run against a scratch root.
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/support/sandbox.h"

namespace vardmol::e2e {
namespace {

namespace fs = std::filesystem;

struct Output {
  int status = -1;
  std::string text;  // standard output and error
};

Output Shell(const std::string& command) {
  Output out;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return out;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.text.append(buf, n);
  int status = pclose(pipe);
  out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

bool Have(const char* tool) {
  return Shell(std::string("command -v ") + tool + " >/dev/null").status == 0;
}

std::string ReadAll(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return "(missing)";
  std::string text;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, file)) > 0) text.append(buf, n);
  std::fclose(file);
  return text;
}

class PackageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"dpkg-deb", "dpkg-shlibdeps"})
      if (!Have(tool))
        GTEST_SKIP() << tool << " is not installed (package dpkg-dev): no Debian package";
    box_.MakeDir("pkg");
    Output built = Shell(std::string(VARDMOL_CPACK) + " -G DEB --config " + VARDMOL_CPACK_CONFIG +
                         " -B " + box_.Path("pkg"));
    ASSERT_EQ(built.status, 0) << built.text;
    for (const auto& entry : fs::directory_iterator(box_.Path("pkg")))
      if (entry.path().extension() == ".deb") deb_ = entry.path().string();
    ASSERT_FALSE(deb_.empty()) << built.text;
  }

  Sandbox box_;
  std::string deb_;
};

TEST_F(PackageTest, HoldsTheProgramItsDocumentsAndTheHookAndRunsUnpacked) {
  std::string arch = Shell("dpkg --print-architecture").text;
  if (!arch.empty() && arch.back() == '\n') arch.pop_back();
  EXPECT_EQ(fs::path(deb_).filename().string(),
            std::string("vardmol_") + VARDMOL_VERSION + "_" + arch + ".deb");

  Output listing = Shell("dpkg-deb -c " + deb_);
  ASSERT_EQ(listing.status, 0) << listing.text;
  for (const char* path :
       {"./usr/bin/vardmol", "./usr/share/man/man1/vardmol.1.gz",
        "./usr/share/doc/vardmol/README.md", "./usr/share/doc/vardmol/VARDMOL.CFG.example",
        "./usr/share/doc/vardmol/copyright", "./usr/share/doc/vardmol/changelog.gz",
        "./usr/share/vardmol/vardmol-hook.pl", "./usr/share/vardmol/VARDMOL.CFG.example",
        "./usr/share/bash-completion/completions/vardmol",
        "./usr/share/doc/vardmol/examples/vardmol-poll.sh", "./etc/logrotate.d/vardmol",
        "./lib/systemd/system/vardmol-recover.service"}) {
    EXPECT_NE(listing.text.find(std::string(" ") + path + "\n"), std::string::npos)
        << path << " missing in\n"
        << listing.text;
  }
  // Owned by root, as dpkg would install them, whoever built the package.
  std::size_t lines = 0;
  for (std::size_t at = 0; at < listing.text.size(); at = listing.text.find('\n', at) + 1) {
    ++lines;
    std::string line = listing.text.substr(at, listing.text.find('\n', at) - at);
    EXPECT_NE(line.find(" root/root "), std::string::npos) << line;
  }
  EXPECT_GE(lines, 7u);

  // The fields a package index shows: dependencies computed from the binary.
  Output fields = Shell("dpkg-deb -f " + deb_ + " Depends Maintainer Description");
  ASSERT_EQ(fields.status, 0) << fields.text;
  EXPECT_NE(fields.text.find("libc6"), std::string::npos) << fields.text;
  EXPECT_NE(fields.text.find("Maintainer: "), std::string::npos) << fields.text;
  EXPECT_NE(fields.text.find("\n ."), std::string::npos) << "long description\n" << fields.text;

  Output unpacked = Shell("dpkg-deb -x " + deb_ + " " + box_.Path("root"));
  ASSERT_EQ(unpacked.status, 0) << unpacked.text;
  // The README as installed says what the installed files are; the
  // source tree's commands come later, named as such.
  const std::string readme = ReadAll(box_.Path("root/usr/share/doc/vardmol/README.md"));
  const std::size_t body = readme.find("\n## What it does\n");
  ASSERT_NE(body, std::string::npos) << readme.substr(0, 400);
  EXPECT_EQ(readme.rfind("# VARDMOL\n", 0), 0u);
  EXPECT_NE(readme.substr(0, body).find("`vardmol --help`"), std::string::npos);
  EXPECT_EQ(readme.substr(0, body).find("scripts/demo.sh"), std::string::npos);
  const std::string program = box_.Path("root/usr/bin/vardmol");
  Output version = Shell(program + " --version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.text, std::string("vardmol ") + VARDMOL_VERSION + "\n");

  // A toss run of the unpacked program from an instance directory, on a
  // small outbound: the hidden flow file is shown for the processor and
  // hidden again.
  box_.MakeDir("etc");
  box_.MakeDir("out");
  box_.Write("out/00c80011.HID", "/srv/ftn/files/a.tic\r\n");
  box_.Write("etc/VARDMOL.CFG", "GROUP 2:200/17\r\n2:200/17 .HLO\r\nEND\r\n");
  box_.Write("etc/VARDMOL.INI",
             SettingsBytes(Settings{"2:200/1", box_.Path("out"), box_.Path("toss.log"), ".HID",
                                    "ls " + box_.Path("out") + " > " + box_.Path("seen")}));
  Output toss = Shell("TERM=dumb " + program + " --dir " + box_.Path("etc") + " </dev/null");
  EXPECT_EQ(toss.status, 0) << toss.text;
  EXPECT_EQ(box_.Read("seen"), "00c80011.hlo\n");
  EXPECT_EQ(box_.Files("out"), std::vector<std::string>{"00c80011.hid"});
  EXPECT_NE(box_.Read("toss.log").find("1 File changed"), std::string::npos) << toss.text;
}

// The postinst makes the instance directory once, with the example control
// file, owned by binkd's user ftn (root without it), and never touches it
// again; a purge leaves it and says so. Run as dpkg runs them, with DPKG_ROOT
// naming the scratch root.
TEST_F(PackageTest, MaintainerScriptsMakeTheInstanceDirectoryOnceAndPurgeLeavesIt) {
  const std::string root = box_.Path("root");
  // As on a real system, the instance directory's owner (ftn, once binkd
  // made it) can reach it: a run as root switches to that owner.
  chmod(box_.dir().c_str(), 0755);
  Output unpacked = Shell("dpkg-deb -x " + deb_ + " " + root + " && dpkg-deb -e " + deb_ + " " +
                          box_.Path("control"));
  ASSERT_EQ(unpacked.status, 0) << unpacked.text;
  EXPECT_EQ(ReadAll(box_.Path("control/conffiles")), "/etc/logrotate.d/vardmol\n");
  std::string runner = "";
  if (geteuid() != 0) {
    if (!Have("fakeroot"))
      GTEST_SKIP() << "not root and fakeroot is not installed (package fakeroot)";
    runner = "fakeroot ";
  }
  const std::string env = "DPKG_ROOT=" + root + " ";
  const std::string postinst = env + runner + "sh " + box_.Path("control/postinst") + " configure";
  const std::string dir = root + "/var/lib/ftn/vardmol";
  const std::string example = ReadAll(root + "/usr/share/vardmol/VARDMOL.CFG.example");
  ASSERT_NE(example, "(missing)");

  Output first = Shell(postinst);
  EXPECT_EQ(first.status, 0) << first.text;
  EXPECT_EQ(ReadAll(dir + "/VARDMOL.CFG"), example);
  EXPECT_EQ(box_.Files("root/var/lib/ftn/vardmol"), std::vector<std::string>{"VARDMOL.CFG"});
  struct stat st {};
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  if (runner.empty()) {
    const passwd* ftn = getpwnam("ftn");
    const uid_t owner = ftn != nullptr ? ftn->pw_uid : 0;
    EXPECT_EQ(st.st_uid, owner) << "the directory belongs to ftn when it exists, else root";
    ASSERT_EQ(stat((dir + "/VARDMOL.CFG").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, owner);
  }

  // The sysop's own files, and one removed on purpose: an upgrade's
  // postinst touches none of it.
  box_.Write("root/var/lib/ftn/vardmol/VARDMOL.INI", "settings");
  std::remove((dir + "/VARDMOL.CFG").c_str());
  Output again = Shell(postinst);
  EXPECT_EQ(again.status, 0) << again.text;
  EXPECT_EQ(again.text, "");
  EXPECT_EQ(box_.Files("root/var/lib/ftn/vardmol"), std::vector<std::string>{"VARDMOL.INI"});
  EXPECT_EQ(box_.Read("root/var/lib/ftn/vardmol/VARDMOL.INI"), "settings");

  // Removal leaves hidden flow files hidden and says how many and how to
  // show them; without any (or on an upgrade) it says nothing.
  const std::string prerm = env + runner + "sh " + box_.Path("control/prerm") + " ";
  Output none = Shell(prerm + "remove");
  EXPECT_EQ(none.status, 0) << none.text;
  EXPECT_EQ(none.text, "");
  box_.Write("root/var/lib/ftn/vardmol/VARDMOL.INI",
             SettingsBytes(Settings{"2:200/1", "/var/spool/ftn/outb", "", ".HID", "true"}));
  const std::vector<std::string> held = {"root/var/spool/ftn/outb/00c80011.hid",
                                         "root/var/spool/ftn/outb/00c80011.pnt/00000003.HID",
                                         "root/var/spool/ftn/outb.001/0069002a.hid"};
  for (const std::string& file : held) box_.Write(file, "^/srv/files/held.tic\n");
  box_.Write("root/var/spool/ftn/outb/00c80012.hlo", "/srv/files/shown.txt\n");
  Output upgrade = Shell(prerm + "upgrade 0.90b");
  EXPECT_EQ(upgrade.status, 0) << upgrade.text;
  EXPECT_EQ(upgrade.text, "");
  Output counted = Shell(prerm + "remove");
  EXPECT_EQ(counted.status, 0) << counted.text;
  EXPECT_NE(counted.text.find("vardmol: 3 hidden flow file(s) (.HID) in " + root +
                              "/var/spool/ftn/outb stay hidden"),
            std::string::npos)
      << counted.text;
  EXPECT_NE(counted.text.find("vardmol --release-all\n"), std::string::npos) << counted.text;
  for (const std::string& file : held) EXPECT_TRUE(box_.Exists(file)) << file;
  box_.Write("root/var/lib/ftn/vardmol/VARDMOL.INI", "settings");

  const std::string postrm = env + runner + "sh " + box_.Path("control/postrm") + " ";
  Output remove = Shell(postrm + "remove");
  EXPECT_EQ(remove.status, 0) << remove.text;
  EXPECT_EQ(remove.text, "");
  Output purge = Shell(postrm + "purge");
  EXPECT_EQ(purge.status, 0) << purge.text;
  EXPECT_NE(purge.text.find(dir + " is left in place"), std::string::npos) << purge.text;
  EXPECT_EQ(box_.Read("root/var/lib/ftn/vardmol/VARDMOL.INI"), "settings");
}

// The rotation of the package's logs is a file logrotate accepts, and it
// names the logs the package's settings and hook write.
TEST_F(PackageTest, LogRotationIsAcceptedByLogrotate) {
  Output unpacked = Shell("dpkg-deb -x " + deb_ + " " + box_.Path("root"));
  ASSERT_EQ(unpacked.status, 0) << unpacked.text;
  const std::string file = box_.Path("root/etc/logrotate.d/vardmol");
  const std::string text = ReadAll(file);
  EXPECT_NE(text.find("/var/log/binkd/vardmol*.log {"), std::string::npos) << text;
  EXPECT_EQ(text.find("\n\tcopytruncate"), std::string::npos) << "a run opens its log per line";
  if (!Have("logrotate")) GTEST_SKIP() << "logrotate is not installed (package logrotate)";
  Output check = Shell("logrotate -d -s " + box_.Path("state") + " " + file);
  EXPECT_EQ(check.status, 0) << check.text;
  EXPECT_EQ(check.text.find("error"), std::string::npos) << check.text;
}

// The example control file that the package installs passes the checks a
// run applies.
TEST(ExampleControlFile, PassesCheckWithNoProblems) {
  Sandbox box;
  box.MakeDir("out");
  box.WriteSettings(Settings{"2:200/1", box.Path("out"), box.Path("vardmol.log"), ".HID", "true"});
  box.Write("VARDMOL.CFG", ReadAll(VARDMOL_EXAMPLE_CFG));
  RunResult check = box.Run({"--check"});
  EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
  EXPECT_EQ(check.out, "no problems\n");
}

// The bash completion offers every option of --help's usage lines.
TEST(BashCompletion, OffersEveryOptionOfTheUsage) {
  Sandbox box;
  RunResult help = box.Run({"--help"});
  ASSERT_EQ(help.exitCode, 0);
  Output offered = Shell(std::string("bash -c 'source ") + VARDMOL_BASH_COMPLETION +
                         "; COMP_WORDS=(vardmol -); COMP_CWORD=1; _vardmol; "
                         "printf \"%s\\n\" \"${COMPREPLY[@]}\"'");
  ASSERT_EQ(offered.status, 0) << offered.text;
  std::size_t options = 0;
  for (std::size_t at = help.out.find("Usage:"); at < help.out.find("\n\n");
       at = help.out.find('\n', at) + 1) {
    const std::string line = help.out.substr(at, help.out.find('\n', at) - at);
    for (std::size_t i = line.find(" -"); i != std::string::npos; i = line.find(" -", i + 1)) {
      std::size_t end = line.find_first_of(" |)", i + 1);
      const std::string option = line.substr(i + 1, end - i - 1);
      ++options;
      EXPECT_NE(offered.text.find(option + "\n"), std::string::npos) << option << " not offered:\n"
                                                                     << offered.text;
    }
  }
  EXPECT_GE(options, 8u) << help.out;
}

// scripts/packages.sh, which demo.sh and test.sh share, against stand-ins
// for dpkg-query, apt-get and id: as root it installs what is missing (the
// optional packages one by one), as another user it names them, and it
// fails only when a required package is missing.
TEST(PackagesScript, InstallsWhatIsMissingAsRootAndNamesItOtherwise) {
  Sandbox box;
  box.Write(
      "bin/dpkg-query",
      "#!/bin/sh\nfor p in $INSTALLED; do [ \"$p\" = \"$3\" ] && echo 'install ok installed' && "
      "exit 0; done\nexit 1\n");
  box.Write("bin/apt-get", "#!/bin/sh\necho \"apt-get $*\" >> \"$CALLS\"\n");
  box.Write("bin/id", "#!/bin/sh\necho \"$UID_SEEN\"\n");
  ASSERT_EQ(Shell("chmod +x " + box.Path("bin") + "/*").status, 0);
  struct Case {
    const char* uid;
    const char* installed;
    int status;
    std::string calls;   // apt-get's arguments, one call a line
    std::string output;  // a part of what it says
  };
  const std::string quiet = " -y -qq --no-install-recommends ";
  const Case cases[] = {
      {"0", "cmake gpp vterm tidy", 0, "", ""},
      {"0", "cmake", 0,
       "apt-get update -qq\napt-get install" + quiet + "gpp\napt-get install" + quiet +
           "vterm\napt-get install" + quiet + "tidy\n",
       "== installing gpp vterm tidy"},
      {"1000", "cmake", 1, "", "install them as root: apt-get install gpp"},
      {"1000", "cmake gpp", 0, "", "without vterm tidy some tests skip"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("uid ") + c.uid + ", installed: " + c.installed);
    std::remove(box.Path("calls").c_str());
    Output run = Shell("PATH=" + box.Path("bin") + ":$PATH UID_SEEN=" + c.uid + " INSTALLED='" +
                       c.installed + "' CALLS=" + box.Path("calls") + " bash -c 'source " +
                       VARDMOL_PACKAGES_SH + " && need_packages cmake gpp -- vterm tidy'");
    EXPECT_EQ(run.status, c.status) << run.text;
    EXPECT_EQ(box.Exists("calls") ? box.Read("calls") : "", c.calls);
    EXPECT_NE(run.text.find(c.output), std::string::npos) << run.text;
  }
}

}  // namespace
}  // namespace vardmol::e2e
