/*
 * Tests the path functions, the environment lookup and the running of children against real
 * processes. The fixture writes small shell scripts whose exit code or fatal signal carries the
 * finding back, so most checks compare one number. The environment and signal tests change state
 * of the whole test process and undo their changes at the end.
 */
#include "services/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "tests/support/scratch_dir.h"

namespace vardmol {
namespace {

TEST(Paths, DirPartAndStripExt) {
  struct Case {
    const char* path;
    const char* dir;
    const char* stripped;
  };
  // Only the last dot of the last component counts: archive.tar.gz keeps .tar, and the dot in
  // out.001 is left alone because a '/' follows it.
  for (const Case& c : {
           Case{"/usr/local/bin/vardmol", "/usr/local/bin/", "/usr/local/bin/vardmol"},
           Case{"/opt/fido/vardmol.exe", "/opt/fido/", "/opt/fido/vardmol"},
           Case{"vardmol.cfg", "", "vardmol"},
           Case{"/var/spool/ftn/out.001/00c80011", "/var/spool/ftn/out.001/",
                "/var/spool/ftn/out.001/00c80011"},
           Case{"archive.tar.gz", "", "archive.tar"},
           Case{"/var/spool/ftn/", "/var/spool/ftn/", "/var/spool/ftn/"},
           // Backslash and colon are ordinary characters on this host.
           Case{"C:\\OS2\\CMD.EXE", "", "C:\\OS2\\CMD"},
           Case{"c:vardmol", "", "c:vardmol"},
           Case{"", "", ""},
       }) {
    EXPECT_EQ(DirPart(Text(c.path)), c.dir) << c.path;
    EXPECT_EQ(StripExt(Text(c.path)), c.stripped) << c.path;
  }
}

TEST(Environment, NameMatchedIgnoringCaseAndFollowedByEquals) {
  setenv("VardmolProbe", "first", 1);
  setenv("VARDMOLPROBE", "second", 1);  // later in the block
  setenv("VARDMOLPROBE_LONGER", "longer", 1);
  // Two variables match when case is ignored; the one set first is expected.
  EXPECT_EQ(GetEnvVar(Text("vardmolprobe")), "first");
  EXPECT_EQ(GetEnvVar(Text("VARDMOLPROBE_longer")), "longer");
  // A name that is merely the beginning of a set one must not match.
  EXPECT_EQ(GetEnvVar(Text("VARDMOLPROB")), "");
  EXPECT_EQ(GetEnvVar(Text("VARDMOL_NOT_SET_ANYWHERE")), "");
  setenv("VARDMOL_EMPTY", "", 1);
  EXPECT_EQ(GetEnvVar(Text("VARDMOL_EMPTY")), "");
  unsetenv("VardmolProbe");
  unsetenv("VARDMOLPROBE");
  unsetenv("VARDMOLPROBE_LONGER");
  unsetenv("VARDMOL_EMPTY");
}

class RunProgramTest : public ::testing::Test {
 protected:
  // Each call overwrites the same script, so run one before making the next. The temporary stream
  // is closed at the end of its statement, before the file is made executable and run.
  Text Script(const std::string& body) {
    std::string path = dir_ + "/script.sh";
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    chmod(path.c_str(), 0755);
    return Text(path);
  }
  // Must stay declared before dir_, which is initialised from it.
  test::ScratchDir scratch_{"vardmol_run"};
  std::string dir_ = scratch_.path();
};

TEST_F(RunProgramTest, ResultIsTheChildsExitCode) {
  EXPECT_EQ(RunProgram(Script("exit $1"), Text("3")), 3);
  // The script returns its argument count: blanks and tabs separate words, and those at either end
  // add none, which gives 3.
  EXPECT_EQ(RunProgram(Script("exit $#"), Text("  one two\tthree  ")), 3);
  EXPECT_EQ(RunProgram(Script("kill -9 $$"), Text("")), 128 + SIGKILL);
  EXPECT_EQ(RunProgram(Text(dir_ + "/does-not-exist"), Text("")), -1);
  const char* argv[] = {"/bin/sh", "-c", "exit 42", nullptr};
  EXPECT_EQ(RunProgramArgv(argv), 42);
}

// A child told to its parent before its program runs: while the parent
// notes it, nothing of the program has happened; when the parent cannot
// note it, the program never runs.
TEST_F(RunProgramTest, ChildWaitsAtTheGateUntilItsPidIsNoted) {
  const std::string ran = dir_ + "/ran";
  const std::string command = "touch " + ran;
  const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
  for (bool go : {true, false}) {
    SCOPED_TRACE(go ? "noted" : "not noted");
    // A file left by the first round would make the second look as if the program had run.
    std::remove(ran.c_str());
    long seen = 0;
    bool before = true;
    const ChildEnd end = RunChild(argv, [&](long pid) {
      seen = pid;
      before = access(ran.c_str(), F_OK) != 0;
      return go;
    });
    EXPECT_GT(seen, 0);
    EXPECT_TRUE(before) << "the program ran before its pid was noted";
    EXPECT_EQ(access(ran.c_str(), F_OK) == 0, go);
    // A shell can also return 127 by itself, so the check of the file above is what shows that
    // nothing ran.
    EXPECT_EQ(end.code, go ? 0 : 127);
  }
}

TEST_F(RunProgramTest, ChildGetsDefaultSignalsAndOursComeBack) {
  // A handler of its own, not the default, so that the last check can tell a restored handler from
  // a reset one.
  struct sigaction mine {};
  mine.sa_handler = [](int) {};
  sigemptyset(&mine.sa_mask);
  struct sigaction before {};
  sigaction(SIGINT, &mine, &before);
  // An ignored signal stays ignored across exec. Unless the child resets it, the script would
  // survive its own kill and return 0 instead of 128 + 13 = 141.
  signal(SIGPIPE, SIG_IGN);
  // The parent ignores SIGINT while it waits; the child does not.
  EXPECT_EQ(RunProgram(Script("kill -INT $$; exit 0"), Text("")), 128 + SIGINT);
  EXPECT_EQ(RunProgram(Script("kill -PIPE $$; exit 0"), Text("")), 128 + SIGPIPE);
  struct sigaction after {};
  // One call puts the earlier handler back and fetches the one RunProgram left in place.
  sigaction(SIGINT, &before, &after);
  signal(SIGPIPE, SIG_DFL);
  EXPECT_EQ(after.sa_handler, mine.sa_handler);
}

}  // namespace
}  // namespace vardmol
