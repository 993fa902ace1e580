// The power-cut sweep: each case's run is cut off as by a power cut right
// before one of the calls that change something in the sandbox (or right
// after the run's end), on a fresh outbound each time, by the tracer of
// tests/support/power_cut.h, which then puts the sandbox back to what was
// durable: what a sync made durable, and nothing else. Then --recover and a
// toss run, each checked as in the kill sweep (sweep_cases.h).
//
// In the strict model only a sync changes what is durable, so the cuts
// before the calls between two syncs all leave the same tree. By default
// (CI) the sweep cuts before each sync and after the end, which reaches every
// tree a cut can leave; VARDMOL_SWEEP=full cuts before every counted call.
// VARDMOL_SWEEP_LIST=1 lists the counted calls of each case's whole run.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/power_cut.h"
#include "tests/support/sandbox.h"
#include "tests/support/scratch_dir.h"
#include "tests/sweep_cases.h"

namespace vardmol::e2e::sweep {
namespace {

bool FullSweep() {
  const char* mode = std::getenv("VARDMOL_SWEEP");
  return mode && std::string(mode) == "full";
}

bool ListCalls() {
  const char* list = std::getenv("VARDMOL_SWEEP_LIST");
  return list && std::string(list) == "1";
}

class PowerCutSweep : public ::testing::TestWithParam<SweepCase> {};

TEST_P(PowerCutSweep, WhatIsDurableAtEveryCutIsPutRightByTheRunsThatFollow) {
  std::string why;
  if (!TracingWorks(why)) GTEST_SKIP() << why;
  const SweepCase& c = GetParam();
  Sandbox sb;
  ASSERT_TRUE(sb.ready());
  test::ScratchDir scratch("vardmol-power-cut");
  ASSERT_EQ(mkdir(scratch.Path("morgue").c_str(), 0700), 0);

  PowerCutRequest request;
  request.argv = {sb.program()};
  request.argv.insert(request.argv.end(), c.runWords.begin(), c.runWords.end());
  request.env = sb.Environment(NoLeakCheck());
  request.workDir = sb.dir();
  request.root = sb.dir();
  // The program's copy never changes, and the logs are not synced: a log
  // line a cut takes is no fault.
  request.keep = {std::filesystem::path(sb.program()).filename().string(), "logs"};
  request.morgue = scratch.Path("morgue");
  request.outputPath = scratch.Path("output");

  WriteCase(sb, c);
  const PowerCutOutcome whole = RunToPowerCut(request);
  ASSERT_EQ(whole.error, "");
  ASSERT_EQ(whole.exitCode, 0) << sb.Read("logs/toss.log");
  const long calls = static_cast<long>(whole.calls.size());
  ASSERT_GT(calls, 10);
  std::vector<long> cuts;
  for (const TracedCall& call : whole.calls)
    if (FullSweep() || call.sync) cuts.push_back(call.number);
  cuts.push_back(calls + 1);  // right after the end
  int syncs = 0;
  for (const TracedCall& call : whole.calls) syncs += call.sync;
  if (ListCalls())
    for (const TracedCall& call : whole.calls)
      std::printf("%5ld%s %s\n", call.number, call.sync ? "*" : " ", call.what.c_str());

  const auto start = std::chrono::steady_clock::now();
  BreakReport report;
  int cutInside = 0;
  for (const long cut : cuts) {
    WriteCase(sb, c);
    request.cutAt = cut;
    const PowerCutOutcome outcome = RunToPowerCut(request);
    ASSERT_EQ(outcome.error, "") << "cut at " << cut;
    cutInside += outcome.cut;
    if (!c.sessionFlag.empty()) std::remove(sb.Path(c.sessionFlag).c_str());
    std::vector<std::pair<std::string, std::vector<Fault>>> faults;
    std::string released = c.runReleases ? std::string(1, c.runReleases) : std::string();
    for (const FollowUp& step : PowerCutFollowUps()) {
      const RunResult after = sb.Run(step.words);
      if (step.releases) released += step.releases;
      faults.emplace_back(step.name, Check(sb, c, step, after, step.last ? "" : released));
    }
    report.Add(
        cut,
        outcome.cut ? outcome.cutCall.what : "after the end: " + std::to_string(calls) + " calls",
        faults);
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf(
      "power-cut sweep %s: %ld counted calls, %d syncs, %zu cut points (%s), %d broken (%.1f s)\n",
      c.name.c_str(), calls, syncs, cuts.size(), FullSweep() ? "full" : "short", report.broken(),
      seconds);
  report.Print();
  EXPECT_EQ(report.broken(), 0);
  EXPECT_EQ(cutInside, static_cast<int>(cuts.size()) - 1) << "every cut but the last comes inside";
}

INSTANTIATE_TEST_SUITE_P(Cases, PowerCutSweep, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<SweepCase>& info) {
                           return info.param.name;
                         });

}  // namespace
}  // namespace vardmol::e2e::sweep
