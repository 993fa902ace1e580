// Links in the outbound never lead a run to write outside it: a flow file
// that is a symbolic link or has a second link is never opened for a join
// (it may be a file anywhere on the system), and a point or zone directory
// that is a link to elsewhere is not entered. Whatever the case, the file
// outside stays byte for byte as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/sandbox.h"

namespace vardmol::e2e {
namespace {

using Lines = std::vector<std::string>;

const std::string kMark = "\u2558\u2550 ";
const std::string kOutside = "root:x:0:0:root:/root:/bin/bash";  // no line end

bool Has(const Lines& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

bool IsSymlink(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

struct LinkCase {
  const char* name;
  const char* linkedSide;  // the flow file that is a link to the outside file
  bool hard;
  const char* why;  // what standard error names
};

const LinkCase kLinks[] = {
    {"VisibleSymlink", "00c80011.hlo", false, "00c80011.hlo is a symbolic link"},
    {"HiddenSymlink", "00c80011.hid", false, "00c80011.hid is a symbolic link"},
    {"VisibleHardlink", "00c80011.hlo", true, "00c80011.hlo has 2 links"},
    {"HiddenHardlink", "00c80011.hid", true, "00c80011.hid has 2 links"},
};

class LinkedFlowFile : public ::testing::TestWithParam<LinkCase> {};

// A hidden and a visible flow file of one system are joined in pass 1, pass
// 2 and release mode; one of them is a link to a file outside the outbound.
// No join happens in any of the runs: "Can't rename", a line on standard
// error naming why, and both names left as they were.
TEST_P(LinkedFlowFile, IsNeverJoinedInTossOrReleaseMode) {
  const LinkCase& c = GetParam();
  for (bool release : {false, true}) {
    SCOPED_TRACE(release ? "release" : "toss");
    Sandbox sb;
    sb.WriteSettings({"2:200/1", sb.Path("out"), sb.Path("toss.log"), ".HID", "true"});
    sb.Write("VARDMOL.CFG", "GROUP *\n2:200/17 .HLO\nEND\n");
    sb.Write("outside/passwd", kOutside);
    const std::string other =
        std::string(c.linkedSide) == "00c80011.hlo" ? "00c80011.hid" : "00c80011.hlo";
    sb.Write("out/" + other, "/files/own.pkt\r\n");
    const std::string link = sb.Path("out/" + std::string(c.linkedSide));
    ASSERT_EQ(c.hard ? ::link(sb.Path("outside/passwd").c_str(), link.c_str())
                     : ::symlink(sb.Path("outside/passwd").c_str(), link.c_str()),
              0);

    RunResult r = release ? sb.Run({"release.log", "2:200/17", "2", "session.flag"}) : sb.Run({});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(sb.Read("outside/passwd"), kOutside);
    EXPECT_EQ(sb.Read("out/" + other), "/files/own.pkt\r\n");
    EXPECT_EQ(IsSymlink(link), !c.hard);
    struct stat st;
    EXPECT_EQ(::lstat(link.c_str(), &st), 0);  // the link keeps its name
    const Lines log = LogEntries(sb.Read(release ? "release.log" : "toss.log"));
    EXPECT_TRUE(Has(log, "? " + kMark + "Can't rename " + sb.Path("out/00c80011.HID")));
    for (const std::string& line : log) EXPECT_EQ(line.find("Joined:"), std::string::npos);
    EXPECT_NE(r.err.find(std::string(c.why)), std::string::npos) << r.err;
    if (!release) {
      // Pass 2 tries the other way round, with the same answer.
      EXPECT_TRUE(Has(log, "? " + kMark + "Can't rename " + sb.Path("out/00c80011.HLO")));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Links, LinkedFlowFile, ::testing::ValuesIn(kLinks),
                         [](const auto& info) { return std::string(info.param.name); });

// A busy flag that is a link to a file elsewhere is never read as ours: a
// file that happens to hold our mark with a dead pid is not removed, and the
// system counts as busy.
TEST(LinkedBusyFlag, IsNeitherReadNorRemoved) {
  Sandbox sb;
  sb.WriteSettings({"2:200/1", sb.Path("out"), sb.Path("toss.log"), ".HID", "true"});
  sb.Write("VARDMOL.CFG", "GROUP *\n2:200/17 .HLO\nEND\n");
  sb.Write("out/00c80011.hid", "/files/held.pkt\r\n");
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  const std::string mark = "4194303 vardmol " + std::string(host) + "\n";
  for (bool hard : {false, true}) {
    SCOPED_TRACE(hard ? "hardlink" : "symlink");
    sb.Write("outside/flag", mark);
    const std::string flag = sb.Path("out/00c80011.bsy");
    ::unlink(flag.c_str());
    ASSERT_EQ(hard ? ::link(sb.Path("outside/flag").c_str(), flag.c_str())
                   : ::symlink(sb.Path("outside/flag").c_str(), flag.c_str()),
              0);
    sb.Write("toss.log", "");
    RunResult r = sb.Run({});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(sb.Read("outside/flag"), mark);
    struct stat st;
    EXPECT_EQ(::lstat(flag.c_str(), &st), 0) << "the flag was removed";
    const Lines log = LogEntries(sb.Read("toss.log"));
    EXPECT_TRUE(Has(log, "! " + kMark + "Node is online (busy)"));
    EXPECT_FALSE(Has(log, "! " + kMark + "Stale busy flag removed"));
  }
}

// A point or zone directory that is a link: one to elsewhere is not entered
// (the files there keep their names and bytes), one to a directory of the
// outbound is the outbound's own.
TEST(LinkedDirectory, LeadingOutsideIsNotEntered) {
  struct Row {
    const char* name;
    const char* aka;
    const char* dir;     // the linked directory, below the sandbox
    const char* target;  // where it leads, below the sandbox
    bool outside;
  };
  const Row rows[] = {
      {"point dir to elsewhere", "2:200/17.10", "out/00c80011.pnt", "elsewhere", true},
      {"zone dir to elsewhere", "3:200/17", "out.003", "elsewhere", true},
      {"point dir to the outbound's parent", "2:200/17.10", "out/00c80011.pnt", ".", true},
      {"point dir within the outbound", "2:200/17.10", "out/00c80011.pnt", "out/points", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Sandbox sb;
    sb.WriteSettings({"2:200/1", sb.Path("out"), sb.Path("toss.log"), ".HID", "true"});
    sb.Write("VARDMOL.CFG", "GROUP *\n" + std::string(row.aka) + " .HLO\nEND\n");
    const std::string file =
        std::string(row.aka).find('.') != std::string::npos ? "0000000a" : "00c80011";
    const std::string there = std::string(row.target) + "/" + file;
    sb.Write(there + ".hid", "/files/held.pkt\r\n");
    sb.Write(there + ".hlo", "/files/visible.pkt\r\n");
    sb.MakeDir("out");
    ASSERT_EQ(::symlink(sb.Path(row.target).c_str(), sb.Path(row.dir).c_str()), 0);

    RunResult r = sb.Run({"release.log", row.aka, "2", "session.flag"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Lines log = LogEntries(sb.Read("release.log"));
    const std::string entered =
        "? " + kMark + "Not entered: " + sb.Path(row.dir) + " leads outside the outbound";
    EXPECT_EQ(Has(log, entered), row.outside);
    if (row.outside) {
      EXPECT_EQ(sb.Read(there + ".hid"), "/files/held.pkt\r\n");
      EXPECT_EQ(sb.Read(there + ".hlo"), "/files/visible.pkt\r\n");
      EXPECT_NE(r.err.find("not entered: " + sb.Path(row.dir)), std::string::npos) << r.err;
    } else {
      EXPECT_FALSE(sb.Exists(there + ".hid"));
      EXPECT_EQ(sb.Read(there + ".hlo"), "/files/visible.pkt\r\n/files/held.pkt\r\n");
    }
  }
}

}  // namespace
}  // namespace vardmol::e2e
