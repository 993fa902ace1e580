// Any-case name lookup on a large outbound: existence tests of names that
// are present in the asked case, present in another case, present only in
// mixed case (found through the directory index) or absent (the usual busy
// flag test), and renames back and forth, beside a bare stat() of the name.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "outbound/name_lookup.h"
#include "services/text.h"

namespace vardmol {
namespace {

namespace fs = std::filesystem;

// An outbound of `nodes` systems, each with a lower-case flow file
// (xxxxxxxx.hlo) and a hidden one (xxxxxxxx.HID); one in sixteen also has
// a mixed-case one (XXXXXXXX.clo).
class Outbound {
 public:
  explicit Outbound(int nodes) : nodes_(nodes) {
    std::string templ = (fs::temp_directory_path() / "vardmol-bench-XXXXXX").string();
    if (!mkdtemp(templ.data())) std::abort();
    root_ = templ;
    fs::create_directory(root_ / "out");
    for (int i = 0; i < nodes; ++i) {
      Touch(Lower(i) + ".hlo");
      Touch(Lower(i) + ".HID");
      if (i % 16 == 0) Touch(Upper(i) + ".clo");
    }
  }
  ~Outbound() { fs::remove_all(root_); }

  int nodes() const { return nodes_; }
  Text Name(int i, const char* ext, bool upperBase = false) const {
    return Text((root_ / "out").string() + "/" + (upperBase ? Upper(i) : Lower(i)) + ext);
  }

 private:
  static std::string Lower(int i) { return HexText(static_cast<std::uint32_t>(i), 8).str(); }
  static std::string Upper(int i) {
    return UpperText(HexText(static_cast<std::uint32_t>(i), 8)).str();
  }
  void Touch(const std::string& name) {
    std::FILE* f = std::fopen((root_ / "out" / name).c_str(), "w");
    if (f) std::fclose(f);
  }

  int nodes_;
  fs::path root_;
};

Outbound& OutboundOf(int nodes) {
  static std::map<int, std::unique_ptr<Outbound>> made;
  auto& slot = made[nodes];
  if (!slot) slot = std::make_unique<Outbound>(nodes);
  return *slot;
}

// Names asked for in a pass, spread over the directory.
template <typename MakeName>
std::vector<Text> Names(const Outbound& out, MakeName make) {
  std::vector<Text> names;
  for (int i = 0; i < out.nodes(); i += 7) names.push_back(make(i));
  return names;
}

template <typename MakeName>
void RunLookups(benchmark::State& state, MakeName make, bool expected) {
  Outbound& out = OutboundOf(static_cast<int>(state.range(0)));
  const std::vector<Text> names = Names(out, make);
  ClearNameCache();
  std::size_t k = 0;
  for (auto _ : state) {
    bool found = FileExistsAnyCase(names[k]);
    if (found != expected) state.SkipWithError("unexpected lookup result");
    benchmark::DoNotOptimize(found);
    if (++k == names.size()) k = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_BareStat(benchmark::State& state) {
  Outbound& out = OutboundOf(static_cast<int>(state.range(0)));
  const std::vector<Text> names = Names(out, [&](int i) { return out.Name(i, ".hlo"); });
  std::size_t k = 0;
  for (auto _ : state) {
    struct stat st;
    benchmark::DoNotOptimize(stat(names[k].CStr().c_str(), &st));
    if (++k == names.size()) k = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_ExistsExactCase(benchmark::State& state) {
  Outbound& out = OutboundOf(static_cast<int>(state.range(0)));
  RunLookups(
      state, [&](int i) { return out.Name(i, ".HID"); }, true);
}

void BM_ExistsLowerCaseOnDisk(benchmark::State& state) {
  Outbound& out = OutboundOf(static_cast<int>(state.range(0)));
  RunLookups(
      state, [&](int i) { return out.Name(i, ".HLO"); }, true);
}

void BM_ExistsMixedCaseOnDisk(benchmark::State& state) {
  Outbound& out = OutboundOf(static_cast<int>(state.range(0)));
  RunLookups(
      state, [&](int i) { return out.Name(i / 16 * 16, ".CLO"); }, true);
}

void BM_ExistsAbsent(benchmark::State& state) {
  Outbound& out = OutboundOf(static_cast<int>(state.range(0)));
  RunLookups(
      state, [&](int i) { return out.Name(i, ".bsy"); }, false);
}

// Hides and shows one flow file after another, as the two passes do.
void BM_RenameBackAndForth(benchmark::State& state) {
  Outbound& out = OutboundOf(static_cast<int>(state.range(0)));
  ClearNameCache();
  int i = 0;
  for (auto _ : state) {
    if (RenameAnyCase(out.Name(i, ".HID"), out.Name(i, ".HLD")) != 0 ||
        RenameAnyCase(out.Name(i, ".hld"), out.Name(i, ".HID")) != 0)
      state.SkipWithError("rename failed");
    i = (i + 13) % out.nodes();
  }
  state.SetItemsProcessed(2 * state.iterations());
}

// The same two renames done with rename() alone.
void BM_BareRenameBackAndForth(benchmark::State& state) {
  Outbound& out = OutboundOf(static_cast<int>(state.range(0)));
  int i = 0;
  for (auto _ : state) {
    if (std::rename(out.Name(i, ".HID").CStr().c_str(), out.Name(i, ".HLD").CStr().c_str()) != 0 ||
        std::rename(out.Name(i, ".HLD").CStr().c_str(), out.Name(i, ".HID").CStr().c_str()) != 0)
      state.SkipWithError("rename failed");
    i = (i + 13) % out.nodes();
  }
  state.SetItemsProcessed(2 * state.iterations());
}

constexpr int kSmall = 20000;
constexpr int kLarge = 40000;

BENCHMARK(BM_BareStat)->Arg(kSmall)->Arg(kLarge);
BENCHMARK(BM_ExistsExactCase)->Arg(kSmall)->Arg(kLarge);
BENCHMARK(BM_ExistsLowerCaseOnDisk)->Arg(kSmall)->Arg(kLarge);
BENCHMARK(BM_ExistsMixedCaseOnDisk)->Arg(kSmall)->Arg(kLarge);
BENCHMARK(BM_ExistsAbsent)->Arg(kSmall)->Arg(kLarge);
BENCHMARK(BM_RenameBackAndForth)->Arg(kSmall)->Arg(kLarge);
BENCHMARK(BM_BareRenameBackAndForth)->Arg(kSmall)->Arg(kLarge);

}  // namespace
}  // namespace vardmol

BENCHMARK_MAIN();
