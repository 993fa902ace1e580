/*
 * Defines outbound set-ups for sweep tests, lays them out in a Sandbox and judges what a run of
 * the program left behind. Cases and KillCases supply the set-ups, and WriteCase turns one into
 * files. After a follow-up run, Check compares the sandbox with that same SweepCase and returns a
 * Fault for each broken expectation. BreakReport gathers these faults by follow-up and kind for
 * printing. The seeded attach lines tie it together: Check counts them to find mail lost or
 * doubled, so their texts must stay distinct within a case.
 */
#include "tests/sweep_cases.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace vardmol::e2e::sweep {
namespace {

// Two attach lines that no other file of a case holds.
std::string Attaches(const std::string& tag) {
  return "/files/" + tag + "-1.pkt\n/files/" + tag + "-2.pkt\n";
}

std::string Lower(std::string text) {
  // tolower is defined only for unsigned char values and EOF, hence the cast before the call.
  for (char& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return text;
}

// Used both to write flag files and to recognise them later, so WriteCase and Check must run in
// the same process.
std::string Pid() {
  return std::to_string(getpid()) + "\n";
}

// The lines of a flow file, without their line ends.
std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // One CR is dropped, so a line compares equal whether it ended in LF or CRLF. A last line
    // without a line end still counts, and empty text gives no lines.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// A tosser as the husky tools are: it takes the system's flag with O_EXCL
// (noclobber), appends one line to the lower-case flow file, syncs the file,
// drops the flag and syncs the directory, then notes the line (synced too)
// in j/written. No line is noted that is not durable in the flow file.
constexpr const char* kTosser =
    "set -C\n"
    "f=ftn/out/00c80011\n"
    ": > $f.bsy 2>/dev/null || exit 0\n"
    "l=/files/tic-$$-$(date +%s%N).tic\n"
    "echo \"$l\" >> $f.hlo\n"
    "sync $f.hlo\n"
    "rm -f $f.bsy\n"
    "sync ftn/out\n"
    "echo \"$l\" >> j/written\n"
    "sync j/written j\n";

// Must match the start of the line kTosser writes, as Check tells the processor's lines from
// unknown ones by it. No seeded tag may begin with "tic-" for the same reason.
constexpr const char* kTicPrefix = "/files/tic-";

std::string Joined(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "" : ", ") + item;
  return out;
}

}  // namespace

const std::vector<SweepCase>& Cases() {
  static const std::vector<SweepCase> cases = [] {
    // The fourth value is the flow file's path without extension, with net and node in hex: 200 is
    // 00c8 and 17 is 0011. It must be lower case even where the files are not, because Check looks
    // systems up by the lower-cased path.
    const SweepSystem node17{
        "2:200/17", ".HLO", 'A', "ftn/out/00c80011", {{"ftn/out/00c80011.hid", Attaches("n17")}}};
    const SweepSystem node18{
        "2:200/18", ".CLO", 'B', "ftn/out/00c80012", {{"ftn/out/00c80012.hid", Attaches("n18")}}};
    const SweepSystem node19{
        "2:200/19", ".HLO", 'C', "ftn/out/00c80013", {{"ftn/out/00c80013.hid", Attaches("n19")}}};
    std::vector<SweepCase> all;

    SweepCase held{"HeldSystems", {node17, node18, node19}};
    // firstRun makes WriteCase leave out the VARDMOL.JNL directory, which the other cases start
    // with.
    held.firstRun = true;
    all.push_back(held);

    // The points' files are in an upper-case point directory: the names
    // made go into a new lower-case one, the visible point's in pass 2.
    all.push_back({"Point",
                   {node17,
                    {"2:200/17.3",
                     ".HLO",
                     'A',
                     "ftn/out/00c80011.pnt/00000003",
                     {{"ftn/out/00C80011.PNT/00000003.HID", Attaches("p3")}}},
                    {"2:200/17.5",
                     ".HLO",
                     'A',
                     "ftn/out/00c80011.pnt/00000005",
                     {{"ftn/out/00C80011.PNT/00000005.HLO", Attaches("p5")}}},
                    node18}});

    // Zone 10 has an upper-case zone directory (out.00A), zone 3 a
    // lower-case one.
    all.push_back({"OtherZone",
                   {node17,
                    node18,
                    {"10:50/1",
                     ".HLO",
                     'B',
                     "ftn/out.00a/00320001",
                     {{"ftn/out.00A/00320001.HID", Attaches("z10n1")}}},
                    {"10:50/2",
                     ".HLO",
                     'B',
                     "ftn/out.00a/00320002",
                     {{"ftn/out.00A/00320002.HLO", Attaches("z10n2")}}},
                    {"3:50/1",
                     ".HLO",
                     'C',
                     "ftn/out.003/00320001",
                     {{"ftn/out.003/00320001.hid", Attaches("z3n1")}}}}});

    // Each twin system starts with two files whose names differ only in case, which needs a
    // case-sensitive file system. Check lower-cases both to one base, counts their lines together
    // and wants a single name left after the last step.
    all.push_back({"CaseTwins",
                   {node17,
                    node18,
                    {"2:200/10",
                     ".HLO",
                     'C',
                     "ftn/out/00c8000a",
                     {{"ftn/out/00C8000A.HLO", Attaches("t10-upper")},
                      {"ftn/out/00c8000a.hlo", Attaches("t10-lower")}}},
                    {"2:200/11",
                     ".HLO",
                     'C',
                     "ftn/out/00c8000b",
                     {{"ftn/out/00C8000B.HID", Attaches("t11-upper")},
                      {"ftn/out/00c8000b.hid", Attaches("t11-lower")}}}}});

    // The visible file of 2:200/17 has no line end after its last line.
    all.push_back({"Join",
                   {{"2:200/17",
                     ".HLO",
                     'A',
                     "ftn/out/00c80011",
                     {{"ftn/out/00c80011.hid", Attaches("j17-hidden")},
                      {"ftn/out/00c80011.hlo", "/files/j17-shown.pkt"}}},
                    {"2:200/18",
                     ".CLO",
                     'B',
                     "ftn/out/00c80012",
                     {{"ftn/out/00c80012.hid", Attaches("j18-hidden")},
                      {"ftn/out/00C80012.CLO", Attaches("j18-shown")}}},
                    node19}});

    SweepSystem busy = node19;
    // WriteCase puts a flag file beside this system's flow file. Check then accepts that flag as
    // long as its contents are unchanged, and lets the system's mail be visible.
    busy.busy = true;
    all.push_back({"BusySystem", {node17, node18, busy}});

    SweepCase processor{"AppendingProcessor", {node17, node18, node19}};
    // The script appends to 00c80011.hlo, the visible file of 2:200/17, so its lines are counted
    // along with that system's seeded ones.
    processor.appendingProcessor = true;
    all.push_back(processor);

    // A release run for 2:200/17 while the mailer holds its flag; its
    // group holds the remote and a point, each with a hidden and a visible
    // file, joined by the release run (the point's under a flag of ours).
    SweepCase release{"ReleaseJoin",
                      {{"2:200/17",
                        ".HLO",
                        'A',
                        "ftn/out/00c80011",
                        {{"ftn/out/00c80011.hid", Attaches("r17-hidden")},
                         {"ftn/out/00c80011.hlo", Attaches("r17-shown")}}},
                       {"2:200/17.3",
                        ".HLO",
                        'A',
                        "ftn/out/00c80011.pnt/00000003",
                        {{"ftn/out/00c80011.pnt/00000003.hid", Attaches("r3-hidden")},
                         {"ftn/out/00c80011.pnt/00000003.hlo", Attaches("r3-shown")}}},
                       node18,
                       node19}};
    release.runWords = {"logs/release.log", "2:200/17", "2", "logs/session.flag"};
    release.runReleases = 'A';
    // WriteCase creates this flag, but Check knows only the flags of busy systems. It has to be
    // gone before Check runs, or it is reported as a busy flag left.
    release.sessionFlag = "ftn/out/00c80011.bsy";
    all.push_back(release);
    return all;
  }();
  return cases;
}

const std::vector<SweepCase>& KillCases() {
  static const std::vector<SweepCase> cases = [] {
    std::vector<SweepCase> all = Cases();
    // Copied out before push_back, which may move the vector's elements. Cases() must keep an
    // entry with appendingProcessor set, as the search result is dereferenced directly.
    SweepCase slow = *std::find_if(all.begin(), all.end(),
                                   [](const SweepCase& c) { return c.appendingProcessor; });
    slow.name = "ProcessorOutlivesTheKill";
    // Puts a sleep of 0.05 s in front of the script, so its writes come later than in the case it
    // was copied from.
    slow.slowProcessor = true;
    all.push_back(slow);
    return all;
  }();
  return cases;
}

void PrintTo(const SweepCase& c, std::ostream* out) {
  *out << c.name;
}

void WriteCase(const Sandbox& sb, const SweepCase& c) {
  const std::string program = fs::path(sb.program()).filename().string();
  // Only the program's copy survives, so one sandbox can serve case after case without copying the
  // executable again.
  for (const std::string& name : sb.Entries())
    if (name != program) fs::remove_all(sb.Path(name));
  // The script's path is relative, like the paths inside it; they fit the sandbox directory, where
  // RunArgv starts the program. The other cases get "true", which does nothing and succeeds.
  sb.WriteSettings({"2:200/1", sb.Path("ftn/out"), sb.Path("logs/toss.log"), ".HID",
                    c.appendingProcessor ? "sh j/tosser" : "true"});
  std::string cfg;
  // Systems are listed under the pattern of their group letter, not of their own address: 10:50/1
  // with letter B comes out below "GROUP 2:200/18". A system with a letter other than these three
  // would not reach the configuration.
  for (const auto& [group, pattern] : std::vector<std::pair<char, std::string>>{
           {'A', "2:200/17"}, {'B', "2:200/18"}, {'C', "2:200/19"}}) {
    cfg += "GROUP " + pattern + "\n";
    for (const SweepSystem& s : c.systems)
      if (s.group == group) cfg += s.address + " " + s.ext + "\n";
    cfg += "END\n";
  }
  sb.Write("VARDMOL.CFG", cfg);
  sb.MakeDir("ftn/out");
  sb.MakeDir("logs");
  sb.MakeDir("j");
  if (!c.firstRun) sb.MakeDir("VARDMOL.JNL");
  for (const SweepSystem& s : c.systems) {
    for (const auto& [path, bytes] : s.files) sb.Write(path, bytes);
    // The flag holds the id of the test process, which is alive for as long as the test runs.
    if (s.busy) sb.Write(s.base + ".bsy", Pid());
  }
  if (!c.sessionFlag.empty()) sb.Write(c.sessionFlag, Pid());
  if (c.appendingProcessor)
    sb.Write("j/tosser", (c.slowProcessor ? "sleep 0.05\n" : "") + std::string(kTosser));
}

const std::vector<FollowUp>& KillFollowUps() {
  // The order matters. Recovery comes first, then two release runs, one for an address without a
  // group and one for group B, and the toss run last. Only the last step makes Check demand
  // exactly one flow file per system.
  static const std::vector<FollowUp> steps = {
      {"--recover", {"--recover"}, 0, true, false},
      {"release run for 2:999/9 (no group)",
       {"logs/release.log", "2:999/9", "2", "logs/session.flag"},
       0,
       false,
       false},
      {"release run for 2:200/18 (group B)",
       {"logs/release.log", "2:200/18", "2", "logs/session.flag"},
       'B',
       false,
       false},
      {"toss run", {}, 0, false, true}};
  return steps;
}

const std::vector<FollowUp>& PowerCutFollowUps() {
  // No release run stands between recovery and the toss here, so no step of this list opens a
  // group.
  static const std::vector<FollowUp> steps = {{"--recover", {"--recover"}, 0, true, false},
                                              {"toss run", {}, 0, false, true}};
  return steps;
}

const std::vector<std::string>& NoLeakCheck() {
  // LeakSanitizer does not work in a process that is being traced, so a run under a tracer would
  // fail on it. A program built without AddressSanitizer ignores the variable.
  static const std::vector<std::string> env = {"ASAN_OPTIONS=detect_leaks=0"};
  return env;
}

std::vector<Fault> Check(const Sandbox& sb, const SweepCase& c, const FollowUp& step,
                         const RunResult& result, const std::string& released) {
  std::vector<Fault> faults;
  // --recover may leave something pending when it says why (exit code 1
  // and its reason on standard output).
  const bool saysWhy = step.recover && result.exitCode == 1 && !result.out.empty();
  // Exit code 1 from --recover passes even without output, but saysWhy is then false and a pending
  // record is still reported below.
  if (result.exitCode != 0 && !(step.recover && result.exitCode == 1))
    faults.push_back({"exit code", std::to_string(result.exitCode) + ": " + Short(result.err)});

  std::map<std::string, const SweepSystem*> systems;
  std::map<std::string, std::string> fixtureFlags;  // path: bytes
  for (const SweepSystem& s : c.systems) {
    // The map points into c.systems, so c must outlive it.
    systems[s.base] = &s;
    if (s.busy) fixtureFlags[s.base + ".bsy"] = Pid();
  }
  // The names of each system as found: path, bytes.
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> hidden, shown;
  for (const std::string& rel : sb.Files("ftn")) {
    const std::string path = "ftn/" + rel, lower = Lower(path);
    const std::size_t dot = lower.rfind('.');
    const std::size_t slash = lower.rfind('/');
    // A dot before the last slash belongs to a directory: ftn/out.00a/name has no extension. By
    // contrast ftn/out/00C80011.PNT/00000003.HID gives the base ftn/out/00c80011.pnt/00000003 and
    // the extension ".hid".
    const std::string base = dot == std::string::npos || dot < slash ? lower : lower.substr(0, dot);
    const std::string ext = base == lower ? "" : lower.substr(dot);
    const std::string bytes = sb.Read(path);
    if (ext == ".bsy") {
      const auto it = fixtureFlags.find(path);
      // Path and contents must both match, so a fixture's flag that was overwritten counts as left
      // behind.
      if (it != fixtureFlags.end() && it->second == bytes) continue;
      faults.push_back(
          {bytes.find(" vardmol ") != std::string::npos ? "own busy flag left" : "busy flag left",
           path + " (\"" + Short(bytes, 40) + "\")"});
      continue;
    }
    const auto it = systems.find(base);
    // A system may have a hidden file and files of its own extension, nothing else: an .hlo file
    // for 2:200/18, which is set up with .CLO, is stray. The lines of a stray file are not
    // counted, so mail moved there also shows up as lost.
    if (it == systems.end() || (ext != ".hid" && ext != Lower(it->second->ext))) {
      faults.push_back({"stray file in the outbound", path});
      continue;
    }
    (ext == ".hid" ? hidden : shown)[base].emplace_back(path, bytes);
  }

  std::set<std::string> written;
  for (const std::string& line : LinesOf(sb.Read("j/written"))) written.insert(line);
  std::map<std::string, int> ticSeen;
  for (const SweepSystem& s : c.systems) {
    auto names = hidden[s.base];
    names.insert(names.end(), shown[s.base].begin(), shown[s.base].end());
    std::vector<std::string> visible;
    for (const auto& [path, bytes] : shown[s.base]) visible.push_back(path);
    auto now = names, then = s.files;
    // Both lists are sorted because the files found are grouped as hidden before visible, while
    // the case may name them in another order.
    std::sort(now.begin(), now.end());
    std::sort(then.begin(), then.end());
    const bool untouched = now == then;
    // Visible mail is in order for a busy system, for a released group, where --recover gave its
    // reason, or before the last step if the system's files are still exactly as seeded. The last
    // exception is for cases that start with visible files.
    const bool mayShow = s.busy || released.find(s.group) != std::string::npos ||
                         (!step.last && untouched) || saysWhy;
    if (!visible.empty() && !mayShow)
      faults.push_back({"held mail visible", s.address + ": " + Joined(visible)});
    // Earlier steps may leave a system with several names, so the count is enforced only at the
    // end.
    if (step.last && names.size() != 1) {
      std::vector<std::string> paths;
      for (const auto& [path, bytes] : names) paths.push_back(path);
      if (names.empty()) {
        faults.push_back({"system without a flow file", s.address});
      } else {
        faults.push_back({"system with more than one name", s.address + ": " + Joined(paths)});
      }
    }
    std::map<std::string, int> count;
    // Lines are counted over all the system's names together, so a join that copied the hidden
    // lines but kept the hidden file shows up as doubled.
    for (const auto& [path, bytes] : names)
      for (const std::string& line : LinesOf(bytes)) ++count[line];
    std::set<std::string> seeded;
    for (const auto& [path, bytes] : s.files)
      for (const std::string& line : LinesOf(bytes)) seeded.insert(line);
    // Whole lines are compared. If a join put "/files/j17-hidden-1.pkt" straight after the
    // unterminated "/files/j17-shown.pkt", both would be reported lost and the merged text as
    // written by no one.
    for (const std::string& line : seeded)
      if (count[line] != 1)
        faults.push_back(
            {count[line] ? "line doubled" : "line lost",
             line + " of " + s.address + " " + std::to_string(count[line]) + " times"});
    for (const auto& [line, n] : count) {
      if (seeded.count(line) || n == 0) continue;
      if (line.rfind(kTicPrefix, 0) == 0) {
        // Summed over all systems, so a processor's line that appears in the files of two systems
        // counts as doubled.
        ticSeen[line] += n;
      } else {
        faults.push_back({"line written by no one", line + " in " + s.address});
      }
    }
  }
  // A line the processor noted is durable in the flow file: once, always.
  // One it wrote without noting may be gone, but is never doubled.
  for (const std::string& line : written)
    if (ticSeen[line] != 1)
      faults.push_back({ticSeen[line] ? "processor's line doubled" : "processor's line lost",
                        line + " " + std::to_string(ticSeen[line]) + " times"});
  for (const auto& [line, n] : ticSeen)
    if (!written.count(line) && n > 1)
      faults.push_back({"processor's line doubled", line + " " + std::to_string(n) + " times"});

  // The instance directory holds the sandbox's own entries and the
  // program's lasting files; anything else is left over.
  const std::string program = fs::path(sb.program()).filename().string();
  for (const std::string& name : sb.Entries()) {
    if (name == program || name == "ftn" || name == "logs" || name == "j" ||
        name == "VARDMOL.INI" || name == "VARDMOL.CFG" || name == "VARDMOL.LCK")
      continue;
    if (name == "VARDMOL.PND") {
      // A pending record is accepted only together with the reason --recover printed for it.
      if (!saysWhy) faults.push_back({"pending record left", Short(sb.Read(name), 100)});
    } else if (name == "VARDMOL.JNL" && fs::is_directory(sb.Path(name))) {
      std::vector<std::string> notes;
      for (const auto& e : fs::directory_iterator(sb.Path(name)))
        notes.push_back(e.path().filename().string());
      std::sort(notes.begin(), notes.end());
      // The directory itself may stay, but it must be empty. A plain file of that name falls
      // through to the stray branch.
      if (!notes.empty()) faults.push_back({"journal note left", Joined(notes)});
    } else {
      faults.push_back({"stray file in the instance directory", name});
    }
  }
  return faults;
}

void BreakReport::Add(long point, const std::string& call,
                      const std::vector<std::pair<std::string, std::vector<Fault>>>& faults) {
  bool any = false;
  std::string detail = "  at " + std::to_string(point) + " (" + Short(call, 110) + "):";
  int lines = 0;
  for (std::size_t i = 0; i < faults.size(); ++i) {
    const auto& [step, found] = faults[i];
    for (const Fault& f : found) {
      any = true;
      // Kept in the order of the follow-ups.
      Kind& kind = kinds_[static_cast<char>('0' + i) + ("after " + step + ": " + f.kind)];
      if (kind.points == 0) kind.example = f.detail;
      // A point counts once per kind.
      if (kind.first.empty() || kind.first.back() != point) {
        ++kind.points;
        if (kind.first.size() < 8) kind.first.push_back(point);
      }
      // At most four faults are written out. With six, the text ends in "... 2 more".
      if (++lines <= 4) detail += "\n      after " + step + ": " + f.kind + ": " + f.detail;
    }
  }
  // A point without faults leaves no trace in the report.
  if (!any) return;
  ++broken_;
  if (lines > 4) detail += "\n      ... " + std::to_string(lines - 4) + " more";
  // Only the first three broken points keep their full text, which bounds the output of a long
  // sweep.
  if (detailed_.size() < 3) detailed_.push_back(detail);
}

void BreakReport::Print() const {
  for (const auto& [name, kind] : kinds_) {
    std::string at;
    for (const long p : kind.first) at += (at.empty() ? "" : " ") + std::to_string(p);
    // The dots tell that more points were counted than the eight whose numbers are kept.
    if (kind.points > static_cast<int>(kind.first.size())) at += " ...";
    std::printf("  %s: %d points (%s), e.g. %s\n", name.substr(1).c_str(), kind.points, at.c_str(),
                Short(kind.example, 100).c_str());
  }
  for (const std::string& d : detailed_) std::printf("%s\n", d.c_str());
}

std::string Short(std::string text, std::size_t max) {
  for (char& ch : text)
    if (ch == '\n' || ch == '\r' || ch == '\t') ch = ' ';
  while (!text.empty() && text.back() == ' ') text.pop_back();
  // The cut comes after the trimming, and the dots are added on top: with max 40 the result has up
  // to 43 characters.
  if (text.size() > max) text = text.substr(0, max) + "...";
  return text;
}

}  // namespace vardmol::e2e::sweep
