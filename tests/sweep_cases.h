// The cases of the kill sweep and the power-cut sweep: small outbounds, the
// run that is killed or cut in each, the runs that follow it, and what
// must hold after each of those.
#pragma once

#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/sandbox.h"

namespace vardmol::e2e::sweep {

// One AKA line of a case's control file and the flow files it starts with.
struct SweepSystem {
  std::string address;  // "2:200/17.3"
  std::string ext;      // ".HLO"
  char group = 'A';     // 'A' (GROUP 2:200/17), 'B' (2:200/18) or 'C' (2:200/19)
  // Its names without extension, in lower case, below the sandbox:
  // "ftn/out/00c80011.pnt/00000003".
  std::string base;
  std::vector<std::pair<std::string, std::string>> files;  // path below the sandbox, bytes
  // A mailer's flag of a live process (this one) is there all along.
  bool busy = false;
};

struct SweepCase {
  std::string name;
  std::vector<SweepSystem> systems;
  // The TIC processor appends to 2:200/17's flow file under a flag of its
  // own, as the husky tools do, and syncs what it wrote.
  bool appendingProcessor = false;
  // The processor waits a moment before it takes the flag, and the kill
  // sweep starts --recover at once after the kill: a run killed while its
  // processor runs leaves it running beside --recover.
  bool slowProcessor = false;
  // The instance directory is as a first run ever finds it: no VARDMOL.JNL.
  bool firstRun = false;
  // The run that is killed or cut: a toss run, or these release words.
  std::vector<std::string> runWords{};
  char runReleases = 0;       // the group that run shows for its remote, else 0
  std::string sessionFlag{};  // the mailer's flag for that remote, gone once the run ends
};

const std::vector<SweepCase>& Cases();
// The same and one more for the kill sweep: a processor that outlives the
// killed run while --recover runs (a power cut ends the processor too).
const std::vector<SweepCase>& KillCases();
// For the test's name in a failure report.
void PrintTo(const SweepCase& c, std::ostream* out);

// Empties the sandbox but for the program and writes the case into it.
void WriteCase(const Sandbox& sb, const SweepCase& c);

// A run after the killed or cut one.
struct FollowUp {
  std::string name;
  std::vector<std::string> words;
  char releases = 0;  // the group it shows for its remote, else 0
  bool recover = false;
  bool last = false;  // the toss run that ends the round: everything settled
};

// --recover, a release run for a remote in no group, one for a remote of
// group B, a toss run.
const std::vector<FollowUp>& KillFollowUps();
// --recover, a toss run.
const std::vector<FollowUp>& PowerCutFollowUps();

// Added to the sandbox's environment for a traced run: no leak check (a
// sanitized program's leak checker cannot work under a tracer).
const std::vector<std::string>& NoLeakCheck();

// One thing wrong after a follow-up: its kind ("held mail visible") and
// what exactly.
struct Fault {
  std::string kind;
  std::string detail;
};

// What is wrong after the follow-up that gave result, given the groups that
// the killed run and the follow-ups so far showed for their remotes.
std::vector<Fault> Check(const Sandbox& sb, const SweepCase& c, const FollowUp& step,
                         const RunResult& result, const std::string& released);

// The faults of each kill or cut point, summed up for the report: per
// follow-up and kind, how many points and which; then the first few points
// in full.
class BreakReport {
 public:
  // point: its number; call: what it is; faults: per follow-up.
  void Add(long point, const std::string& call,
           const std::vector<std::pair<std::string, std::vector<Fault>>>& faults);
  int broken() const { return broken_; }
  void Print() const;

 private:
  struct Kind {
    int points = 0;
    std::vector<long> first;
    std::string example;
  };
  int broken_ = 0;
  std::map<std::string, Kind> kinds_;
  std::vector<std::string> detailed_;
};

// A short line for a report: the text with line ends as blanks, cut at max.
std::string Short(std::string text, std::size_t max = 160);

}  // namespace vardmol::e2e::sweep
