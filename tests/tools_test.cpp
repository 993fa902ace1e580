// The sysop's tools of the real program: --status, --check, --set and
// --show-settings, usage errors, and the release fallback.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "services/build_paths.h"
#include "tests/support/sandbox.h"

namespace vardmol::e2e {
namespace {

using Lines = std::vector<std::string>;

// Returns only lines that end in a newline: "a\nb\n" gives two, "a\nb" gives just "a". An output
// whose final newline is missing therefore loses its last line here, and a comparison with the
// full list fails.
Lines SplitLines(const std::string& text) {
  Lines lines;
  std::size_t start = 0;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(text.substr(start, nl - start));
  }
  return lines;
}

// Every file below the outbound directories with its bytes.
std::map<std::string, std::string> Snapshot(const Sandbox& sb) {
  std::map<std::string, std::string> all;
  // Files for zone 1 lie in out.001, beside the outbound of the main address's zone 2. A test that
  // writes nothing for zone 1 has no such directory, hence the check before reading.
  for (const char* dir : {"out", "out.001"}) {
    if (!sb.Exists(dir)) continue;
    for (const std::string& f : sb.Files(dir)) {
      const std::string rel = std::string(dir) + "/" + f;
      all[rel] = sb.Read(rel);
    }
  }
  return all;
}

// A pid that no process holds: a child that has been reaped.
// Replaces every "busy <digits>s" with "busy Ns": a flag's age depends on when
// the run looks at it.
std::string MaskBusyAges(const std::string& text) {
  const std::string word = "busy ";
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t hit = text.find(word, pos);
    if (hit == std::string::npos) {
      out += text.substr(pos);
      break;
    }
    std::size_t end = hit + word.size();
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    // Only digits followed by s count as an age: "busy 12s pid 7" becomes "busy Ns pid 7" and the
    // pid stays to be compared. The header's "busy" is followed by a tab, so it is not even a hit.
    if (end > hit + word.size() && end < text.size() && text[end] == 's') {
      out += text.substr(pos, hit - pos) + "busy Ns";
      pos = end + 1;
    } else {
      // Not an age: the word is copied as it is and the search goes on behind it, so pos moves
      // forward on each turn and the loop ends.
      out += text.substr(pos, hit + word.size() - pos);
      pos = hit + word.size();
    }
  }
  return out;
}

// Until waitpid collects it, the ended child would still hold its number as a zombie. The child
// leaves through _exit so that it neither flushes its copy of the parent's stdio buffers nor runs
// the parent's exit handlers. The system may hand the number out again later, so it is to be used
// soon.
pid_t DeadPid() {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

// An instance whose address lines each lead --status to a different case. File names are net and
// node as four hex digits each: 2:200/17 is 00c80011 (200 is c8, 17 is 11), its point 3 is
// 00000003 in 00c80011.pnt, and 1:105/42 is 0069002a in out.001. A hidden system has a file with
// the settings' extension, a shown one has a file with the flavour's extension, and "both" has the
// two side by side.
class StatusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sb.WriteSettings({"2:200/1", sb.Path("out"), sb.Path("toss.log"), ".HID", "true"});
    sb.Write("VARDMOL.CFG",
             "GROUP 2:200/17\n"
             "2:200/17 .HLO\n"    // hidden
             "2:200/17.3 .hlo\n"  // shown, in a lower-case point directory
             "END\n"
             "GROUP 2:200/*\n"
             "2:200/18 .CLO\n"  // both, busy with a live pid
             "2:200/19 .HLO\n"  // none, busy with a dead pid
             "1:105/42 .HLO\n"  // hidden, another zone
             "GROPU 2:200/20\n"
             "END\n");
    sb.Write("out/00c80011.hid", "a\r\nb\r\n");
    sb.Write("out/00c80011.pnt/00000003.hlo", "p\n");
    // The last line has no newline and still counts: the expected row says 3 lines, which is the
    // count of this file and not of the .HID beside it.
    sb.Write("out/00c80012.CLO", "one\ntwo\nthree");
    sb.Write("out/00c80012.HID", "h\n");
    // The test's own pid is sure to be alive while the program runs, so this flag reads as
    // running.
    sb.Write("out/00c80012.bsy", std::to_string(::getpid()) + "\n");
    // Written without a newline, so that the test can read the file back and put the pid straight
    // into the expected row.
    sb.Write("out/00c80013.bsy", std::to_string(DeadPid()));
    sb.Write("out.001/0069002a.hid", "z\n");
  }
  Sandbox sb;
};

TEST_F(StatusTest, RowsForEveryAkaLineAndTheOutboundUntouched) {
  const auto before = Snapshot(sb);
  const std::string out = sb.Path("out");
  RunResult r = sb.Run({"--status"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string tsv = MaskBusyAges(r.out);
  EXPECT_EQ(SplitLines(tsv),
            (Lines{"group\taddress\tflavour\tstate\tbusy\tlines\tpath",
                   "2:200/17\t2:200/17\t.HLO\thidden\t-\t2\t" + out + "/00c80011.hid",
                   "2:200/17\t2:200/17.3\t.HLO\tshown\t-\t1\t" + out + "/00c80011.pnt/00000003.hlo",
                   "2:200/*\t2:200/18\t.CLO\tboth\tbusy Ns pid " + std::to_string(::getpid()) +
                       " running\t3\t" + out + "/00c80012.CLO",
                   "2:200/*\t2:200/19\t.HLO\tnone\tbusy Ns pid " + sb.Read("out/00c80013.bsy") +
                       " gone\t-\t-",
                   "2:200/*\t1:105/42\t.HLO\thidden\t-\t1\t" + out + ".001/0069002a.hid",
                   "2:200/*\tGROPU\t2:200/20\trefused: not an address\t-\t-\t-",
                   "6 AKA lines: 2 hidden, 1 shown, 1 both, 0 twins, 0 pending, 2 busy"}));
  EXPECT_EQ(Snapshot(sb), before);
  EXPECT_FALSE(sb.Exists("toss.log"));

  // On a terminal: the same rows as an aligned table, columns lined up.
  const std::string command =
      "cd '" + sb.dir() + "' && TERM=xterm script -qec './vardmol --status' /dev/null";
  std::string table;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) table.append(buf, n);
    ::pclose(p);
  }
  table.erase(std::remove(table.begin(), table.end(), '\r'), table.end());
  Lines rows = SplitLines(table);
  ASSERT_EQ(rows.size(), 8u) << table;
  EXPECT_EQ(rows[0].find('\t'), std::string::npos);
  const std::size_t state = rows[0].find("state");
  EXPECT_EQ(rows[1].substr(state, 7), "hidden ");
  EXPECT_EQ(rows[3].substr(state, 5), "both ");
  EXPECT_EQ(rows[3].find("pid"), rows[4].find("pid"));
  EXPECT_EQ(rows[7], "6 AKA lines: 2 hidden, 1 shown, 1 both, 0 twins, 0 pending, 2 busy");
  EXPECT_EQ(Snapshot(sb), before);
}

// An outbound that cannot be listed: each row a run would not refuse says
// why, in its state column, where it would otherwise say "none".
TEST_F(StatusTest, AnOutboundThatCannotBeListedIsEveryRowsState) {
  struct Case {
    const char* what;
    bool asFile;  // a file in its place, else nothing
    std::string state;
  };
  for (const Case& c : {Case{"missing", false, "outbound missing"},
                        Case{"a file", true, "outbound unreadable (Not a directory)"}}) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(sb.Path("out"));
    if (c.asFile) sb.Write("out", "not a directory\n");
    RunResult r = sb.Run({"--status"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Lines rows = SplitLines(r.out);
    ASSERT_EQ(rows.size(), 8u) << r.out;
    for (std::size_t i = 1; i <= 6; ++i) {
      Lines f;
      std::size_t at = 0;
      for (std::size_t tab; (tab = rows[i].find('\t', at)) != std::string::npos; at = tab + 1)
        f.push_back(rows[i].substr(at, tab - at));
      f.push_back(rows[i].substr(at));
      ASSERT_EQ(f.size(), 7u) << rows[i];
      const bool refused = i == 6;
      EXPECT_EQ(f[3], refused ? "refused: not an address" : c.state) << rows[i];
      EXPECT_EQ(f[4] + f[5] + f[6], "---") << rows[i];
    }
    EXPECT_EQ(rows[7], "6 AKA lines: 0 hidden, 0 shown, 0 both, 0 twins, 0 pending, 0 busy");
  }
}

// --check: one FILE:LINE: message line per problem, then the count.
TEST(CheckTest, CleanPairPassesAndEveryProblemIsNamed) {
  Sandbox sb;
  sb.MakeDir("out");
  sb.WriteSettings({"2:200/1", sb.Path("out"), sb.Path("toss.log"), ".HID", "true"});
  sb.Write("VARDMOL.CFG", "; clean\nGROUP 2:200/17\n2:200/17 .HLO\n2:200/17.3 .HLO\nEND\n");
  RunResult clean = sb.Run({"--check"});
  EXPECT_EQ(clean.exitCode, 0) << clean.out << clean.err;
  EXPECT_EQ(clean.out, "no problems\n");

  struct Case {
    Settings settings;
    std::string cfg;
    Lines want;  // {ini} and {cfg} stand for the two paths
  };
  const Case cases[] = {
      {{"2:200/1", "{dir}/out", "", ".HID", "true"},
       "2:200/17 .HLO\n"
       "GROUP 2:200/17\n"
       "GROPU 2:200/17\n"
       "2:200/17 HLO\n"
       "2:200/18 .HID\n"
       "2:200/17 .hlo\n"
       "2:200/17 .HLO\n"
       "GROUP 2:2x0/*\n"
       "END\n"
       "END\n"
       "GROUP\n"
       "2:200/19 .HLO " +
           std::string(260, 'x') + "\n",
       {"{ini}: Flow Ext: .HID is a flavour the control file uses (line 5)",
        "{cfg}:1: 2:200/17 .HLO: address line outside a group",
        "{cfg}:2: GROUP 2:200/17: no END before line 8", "{cfg}:3: GROPU 2:200/17: not an address",
        "{cfg}:4: 2:200/17 HLO: no flow file extension",
        "{cfg}:5: 2:200/18 .HID: no flow file extension",
        "{cfg}:6: 2:200/17 .hlo: same address and flavour as line 1",
        "{cfg}:7: 2:200/17 .HLO: same address and flavour as line 1",
        "{cfg}:8: GROUP 2:2x0/*: pattern does not parse", "{cfg}:10: END without GROUP",
        "{cfg}:11: GROUP without a pattern (it would match every address; write * for that)",
        "{cfg}:11: GROUP: no END", "{cfg}:12: line longer than 255 characters, cut",
        "13 problems"}},
      {{"", "out", "{dir}/none/v.log", ".HLO", "htcik toss"},
       "GROUP 2:200/17\n2:200/17 .HLO\nEND\n",
       {"{ini}: Main AKA: not set (it has no default: --set \"Main AKA=zone:net/node\")",
        "{ini}: Outbound: not an absolute path",
        "{ini}: Logfile: directory {dir}/none does not exist",
        "{ini}: Flow Ext: an extension the mailer uses", "{ini}: Execute: htcik: not found on PATH",
        "{ini}: Flow Ext: .HLO is a flavour the control file uses (line 2)",
        "{cfg}:2: 2:200/17 .HLO: no flow file extension", "7 problems"}},
      // An empty Execute: the toss run would show and hide with nothing between.
      {{"2:200/1", "{dir}/out", "", ".HID", " "},
       "GROUP 2:200/17\n2:200/17 .HLO\nEND\n",
       {"{ini}: Execute: empty: a toss run would start no TIC processor", "1 problem"}},
      // A flavour the mailer does not know is a typo the run would act on.
      {{"2:200/1", "{dir}/out", "", ".HID", "true"},
       "GROUP 2:200/*\n2:200/19 .HL0\n2:200/20 .clo\n2:200/21 .xyz ; x\nEND\n",
       {"{cfg}:2: 2:200/19 .HL0: .HL0 is not a flavour of the mailer (.FLO .CLO .DLO .HLO .ILO), "
        "did you mean .HLO?",
        "{cfg}:4: 2:200/21 .xyz: .XYZ is not a flavour of the mailer (.FLO .CLO .DLO .HLO .ILO)",
        "2 problems"}},
  };
  for (const Case& c : cases) {
    auto fill = [&](std::string t) {
      for (auto [key, value] : {std::pair<std::string, std::string>{"{dir}", sb.dir()},
                                {"{ini}", sb.Path("VARDMOL.INI")},
                                {"{cfg}", sb.Path("VARDMOL.CFG")}}) {
        for (std::size_t at; (at = t.find(key)) != std::string::npos;)
          t.replace(at, key.size(), value);
      }
      return t;
    };
    Settings settings = c.settings;
    settings.outbound = fill(settings.outbound);
    settings.logfile = fill(settings.logfile);
    sb.WriteSettings(settings);
    sb.Write("VARDMOL.CFG", c.cfg);
    Lines want;
    for (const std::string& w : c.want) want.push_back(fill(w));
    RunResult r = sb.Run({"--check"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(SplitLines(r.out), want);
  }
  EXPECT_FALSE(sb.Exists("toss.log"));
}

// Run as root, --check names an outbound of another user: the flow files a
// root run makes there would belong to root, out of the mailer's reach.
TEST(CheckTest, RootOnAnotherUsersOutbound) {
  // Only root may give a directory to another user, which the chown below depends on.
  if (::geteuid() != 0) GTEST_SKIP() << "needs a run as root";
  Sandbox sb;
  sb.MakeDir("out");
  sb.WriteSettings({"2:200/1", sb.Path("out"), sb.Path("toss.log"), ".HID", "true"});
  sb.Write("VARDMOL.CFG", "GROUP 2:200/17\n2:200/17 .HLO\nEND\n");
  ASSERT_EQ(::chown(sb.Path("out").c_str(), 65534, 65534), 0);
  RunResult r = sb.Run({"--check"});
  EXPECT_EQ(r.exitCode, 1);
  // The text between "belongs to " and "(uid 65534)" is left open, so the line is checked in two
  // parts: how the output begins, and what follows from the uid on.
  const std::string line = sb.Path("VARDMOL.INI") + ": Outbound: belongs to ";
  EXPECT_EQ(r.out.rfind(line, 0), 0u) << r.out;
  EXPECT_NE(r.out.find("(uid 65534): a run as root would leave files there that belong to root\n"
                       "1 problem\n"),
            std::string::npos)
      << r.out;
}

// --set writes what --show-settings prints back; a value that does not pass
// leaves the file byte for byte as it was.
TEST(SetTest, RoundTripAndRefusals) {
  Sandbox sb;
  sb.MakeDir("Out");
  // Names are taken in any case and without their space, the outbound loses its final slash and
  // the extension is put in upper case. The capitals in Out, Vardmol.log and Hpt.cfg show that
  // paths and the command keep theirs. Out has to exist first, since --set refuses a missing
  // directory.
  RunResult set = sb.Run({"--set", "main aka=2:200/17", "OUTBOUND=" + sb.Path("Out") + "/",
                          "Logfile=" + sb.Path("Vardmol.log"), "flowext=.hid",
                          "Execute=htick toss -c /etc/Hpt.cfg"});
  ASSERT_EQ(set.exitCode, 0) << set.err;
  RunResult show = sb.Run({"--show-settings"});
  EXPECT_EQ(show.exitCode, 0);
  EXPECT_EQ(show.out, "Main AKA = 2:200/17\nOutbound = " + sb.Path("Out") +
                          "\nLogfile = " + sb.Path("Vardmol.log") +
                          "\nFlow Ext = .HID\nExecute = htick toss -c /etc/Hpt.cfg\n");
  EXPECT_EQ(sb.Read("VARDMOL.INI"),
            SettingsBytes({"2:200/17", sb.Path("Out"), sb.Path("Vardmol.log"), ".HID",
                           "htick toss -c /etc/Hpt.cfg"}));

  // Each refusal is compared with these bytes, so a write by one of them would show at once.
  const std::string kept = sb.Read("VARDMOL.INI");
  struct Refusal {
    Lines args;
    std::string err;
  };
  // Execute=true is valid on its own but comes with an unknown name: the settings are written
  // together or not at all. Characters are counted from 1, so the tab after the five letters of
  // htick is number 6, and the escape in the log path comes one after the length of the path up to
  // "a".
  const Refusal refusals[] = {
      {{"Main AKA=2:20?/1"}, "vardmol: Main AKA: not one exact address; nothing written\n"},
      {{"Outbound=" + sb.Path("none")}, "vardmol: Outbound: no such directory; nothing written\n"},
      {{"Flow Ext=.HLO"}, "vardmol: Flow Ext: an extension the mailer uses; nothing written\n"},
      {{"Flow Ext=.HIDE"}, "vardmol: Flow Ext: longer than 4 characters; nothing written\n"},
      {{"Execute=true", "Colour=blue"},
       "vardmol: no setting named Colour (Main AKA, Outbound, Logfile, Flow Ext, Execute); "
       "nothing written\n"},
      {{"Execute"}, "vardmol: not NAME=VALUE: Execute; nothing written\n"},
      {{"Execute=htick\ttoss"},
       "vardmol: Execute: a control character (code 9) at character 6; nothing written\n"},
      {{"Logfile=" + sb.Path("a\x1b[2J.log")},
       "vardmol: Logfile: a control character (code 27) at character " +
           std::to_string(sb.Path("a").size() + 1) + "; nothing written\n"},
      {{"Outbound=//"},
       "vardmol: Outbound: the root directory, not an outbound; nothing written\n"},
  };
  for (const Refusal& f : refusals) {
    Lines args = {"--set"};
    args.insert(args.end(), f.args.begin(), f.args.end());
    RunResult r = sb.Run(args);
    EXPECT_EQ(r.exitCode, 1) << f.err;
    EXPECT_EQ(r.err, f.err);
    EXPECT_EQ(sb.Read("VARDMOL.INI"), kept);
  }
  // The exact list shows that no temporary file stays behind and that naming a log file does not
  // create it.
  EXPECT_EQ(sb.Entries(), (Lines{"Out", "VARDMOL.INI", "vardmol"}));
}

// A value that passes the save checks but not --check's is saved, as the
// mailer's user may have the rights and PATH this user lacks, and said.
TEST(SetTest, SavesWhatThisUserCouldNotUseAndWarns) {
  Sandbox sb;
  sb.MakeDir("out");
  sb.MakeDir("logs");
  sb.WriteSettings({"2:200/1", sb.Path("out"), sb.Path("toss.log"), ".HID", "true"});
  struct Case {
    Lines args;
    Settings saved;
    std::string err;
  };
  std::vector<Case> cases = {
      {{"Execute=htcik toss"},
       {"2:200/1", sb.Path("out"), sb.Path("toss.log"), ".HID", "htcik toss"},
       "vardmol: Execute: htcik: not found on PATH (saved all the same)\n"},
      // Only what this call wrote is looked at.
      {{"Flow Ext=.HDN"},
       {"2:200/1", sb.Path("out"), sb.Path("toss.log"), ".HDN", "htcik toss"},
       ""},
  };
  // Root may write anywhere: the unwritable log needs another user.
  if (::geteuid() != 0) {
    cases.push_back({{"Logfile=" + sb.Path("logs/v.log")},
                     {"2:200/1", sb.Path("out"), sb.Path("logs/v.log"), ".HDN", "htcik toss"},
                     "vardmol: Logfile: not writable by this user (saved all the same)\n"});
  }
  std::filesystem::permissions(
      sb.Path("logs"), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    Lines args = {"--set"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = sb.Run(args);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(sb.Read("VARDMOL.INI"), SettingsBytes(c.saved));
  }
  std::filesystem::permissions(sb.Path("logs"), std::filesystem::perms::owner_all);
}

// On an instance without VARDMOL.INI, --set starts from the defaults: one
// more setting than the address is needed only when a default does not fit
// this machine, and the refusal says which default.
TEST(SetTest, ANewInstanceStartsFromTheDefaults) {
  Sandbox sb;
  sb.MakeDir("out");
  // Everything but the address could come from the defaults; the address has none, so the command
  // is refused and no file appears.
  RunResult noAka = sb.Run({"--set", "Outbound=" + sb.Path("out")});
  EXPECT_EQ(noAka.exitCode, 1);
  EXPECT_EQ(noAka.err,
            "vardmol: Main AKA: not set (it has no default: --set \"Main AKA=zone:net/node\"); "
            "nothing written\n");
  EXPECT_FALSE(sb.Exists("VARDMOL.INI"));

  // The build may have fixed its own default paths. Where it has not, the log is expected in the
  // instance directory and the outbound at the path below.
  const std::string logfile =
      kBuiltLogfile.empty() ? sb.Path("vardmol.log") : std::string(kBuiltLogfile);
  const std::string outbound =
      kBuiltOutbound.empty() ? "/var/spool/ftn/outb" : std::string(kBuiltOutbound);
  RunResult akaOnly = sb.Run({"--set", "Main AKA=2:200/1"});
  // Whether the address alone is enough depends on this machine: the default outbound must be a
  // directory here. Both outcomes are tested, each where it applies.
  if (std::filesystem::is_directory(outbound)) {
    EXPECT_EQ(akaOnly.exitCode, 0) << akaOnly.err;
    EXPECT_EQ(sb.Read("VARDMOL.INI"), SettingsBytes({"2:200/1", outbound, logfile, ".HID", ""}));
    // The file has to go, or the next --set would start from it and not from the defaults.
    std::filesystem::remove(sb.Path("VARDMOL.INI"));
  } else {
    EXPECT_EQ(akaOnly.exitCode, 1);
    EXPECT_EQ(akaOnly.err, "vardmol: Outbound: no such directory (the default " + outbound +
                               "; give Outbound=...); nothing written\n");
    EXPECT_FALSE(sb.Exists("VARDMOL.INI"));
  }

  RunResult set = sb.Run({"--set", "Main AKA=2:200/1", "Outbound=" + sb.Path("out")});
  ASSERT_EQ(set.exitCode, 0) << set.err;
  EXPECT_EQ(sb.Read("VARDMOL.INI"),
            SettingsBytes({"2:200/1", sb.Path("out"), logfile, ".HID", ""}));
  // From now on the file is the start: a later --set changes one setting.
  ASSERT_EQ(sb.Run({"--set", "Flow Ext=.hdn"}).exitCode, 0);
  // The address, outbound and log file written before are still there; only the extension has
  // changed, again in upper case.
  EXPECT_EQ(sb.Read("VARDMOL.INI"),
            SettingsBytes({"2:200/1", sb.Path("out"), logfile, ".HDN", ""}));
}

// Without VARDMOL.INI the tools name the directory looked in and how to
// choose another.
TEST(ToolsTest, AMissingSettingsFileNamesTheDirectory) {
  Sandbox sb;
  for (const char* tool : {"--show-settings", "--status"}) {
    RunResult r = sb.Run({tool});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "vardmol: cannot read " + sb.Path("VARDMOL.INI") +
                         " (missing: no VARDMOL.INI in " + sb.dir() +
                         "/; choose another directory with --dir DIR or VARDMOL_DIR=DIR, or "
                         "write one here with --set or /SETUP)\n");
  }
  RunResult run = sb.Run({});
  EXPECT_EQ(run.exitCode, 1);
  // A plain run words it differently from the tools. Only the beginning of its message is
  // compared, so more text may follow.
  EXPECT_EQ(run.err.rfind("vardmol: no settings file VARDMOL.INI in " + sb.dir() +
                              "/\nChoose another instance directory with --dir DIR or "
                              "VARDMOL_DIR=DIR",
                          0),
            0u)
      << run.err;
}

// Usage errors touch nothing and end with 2; a log path that begins with
// '-' is still a log path when written ./-name.
TEST(UsageTest, UnknownOptionsAndLongWordsAreRefused) {
  Sandbox sb;
  sb.WriteSettings({"2:200/1", sb.Path("out"), sb.Path("toss.log"), ".HID", "true"});
  sb.Write("VARDMOL.CFG", "GROUP 2:200/17\n2:200/17 .HLO\nEND\n");
  sb.Write("out/00c80011.HID", "held\n");
  const auto before = Snapshot(sb);
  // 5 characters and 267 more make 272, over the limit of 255.
  const std::string longPath = "logs/" + std::string(267, 'l');
  struct Case {
    Lines args;
    std::string err;
  };
  // Words are counted from 1, so the same path is word 1 alone and word 4 behind three short ones.
  // A long word is refused wherever it stands, not only as the log file.
  for (const Case& c :
       {Case{{"-x"},
             "vardmol: unknown option -x (a log file whose name begins with - is written "
             "./-x)\n"},
        Case{{longPath}, "vardmol: word 1 is longer than 255 characters\n"},
        Case{{"r.log", "2:200/17", "2", longPath},
             "vardmol: word 4 is longer than 255 characters\n"}}) {
    RunResult r = sb.Run(c.args);
    // 2 sets a usage error apart from the 1 that refused settings and failed checks give.
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err, c.err + "Try `vardmol --help' for more information.\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(Snapshot(sb), before);
    EXPECT_FALSE(sb.Exists("toss.log"));
  }
  // The leading ./ only keeps the word from being read as an option; the log is created in the
  // instance directory as -dash.log.
  RunResult dash = sb.Run({"./-dash.log"});
  EXPECT_EQ(dash.exitCode, 0) << dash.err;
  EXPECT_TRUE(sb.Exists("-dash.log"));
}

// A release run whose file cannot be opened is a toss run, and says so.
TEST(ReleaseFallbackTest, SaysWhyItTosses) {
  Sandbox sb;
  sb.WriteSettings({"2:200/1", sb.Path("out"), sb.Path("toss.log"), ".HID", "touch ran"});
  sb.Write("VARDMOL.CFG", "GROUP 2:200/17\n2:200/17 .HLO\nEND\n");
  sb.MakeDir("out");
  const std::string flag = sb.Path("none/x.flag");
  RunResult r = sb.Run({"rel.log", "2:200/17", "2", flag});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err,
            "vardmol: cannot open " + flag + " (No such file or directory): toss run instead\n");
  Lines log = LogEntries(sb.Read("rel.log"));
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[0], "+ Begin Vardmol v0.90b");
  EXPECT_EQ(log[1], "? \u2558\u2550 Can't open " + flag + ", toss run instead");
  EXPECT_TRUE(sb.Exists("ran"));
}

}  // namespace
}  // namespace vardmol::e2e
