// The Debian package as a sysop gets it: built by CPack from this build
// tree, listed and unpacked with dpkg-deb, and the unpacked program run.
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

class PackageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"dpkg-deb", "dpkg-shlibdeps"})
      if (!Have(tool)) GTEST_SKIP() << tool << " is not installed: no Debian package";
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
        "./usr/share/vardmol/vardmol-hook.pl"}) {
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

}  // namespace
}  // namespace vardmol::e2e
