// power_cut: runs a command under the power-cut tracer (power_cut.h), by
// hand.
//
//   power_cut [--root DIR] [--keep NAME]... [--cut N] -- COMMAND [ARG...]
//
// COMMAND runs in the current directory with this environment. Without
// --cut it runs whole and every call that changed something under DIR
// (default .) is listed, numbered as --cut counts them, syncs marked with
// '*'. With --cut N the run is cut before call N (or right after its end
// when it makes fewer) and DIR is put back to what was durable then. NAME is
// an entry directly in DIR that is neither counted nor put back.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/power_cut.h"

extern char** environ;

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: power_cut [--root DIR] [--keep NAME]... [--cut N] -- COMMAND [ARG...]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  vardmol::e2e::PowerCutRequest request;
  request.root = ".";
  int i = 1;
  for (; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") {
      ++i;
      break;
    }
    if (i + 1 >= argc) return Usage();
    if (arg == "--root") {
      request.root = argv[++i];
    } else if (arg == "--keep") {
      request.keep.emplace_back(argv[++i]);
    } else if (arg == "--cut") {
      request.cutAt = std::atol(argv[++i]);
      if (request.cutAt <= 0) return Usage();
    } else {
      return Usage();
    }
  }
  if (i >= argc) return Usage();
  for (; i < argc; ++i) request.argv.emplace_back(argv[i]);
  if (request.argv[0].find('/') == std::string::npos) {
    // As a shell would find it.
    for (const char* dir : {"/usr/local/bin", "/usr/bin", "/bin"})
      if (access((std::string(dir) + "/" + request.argv[0]).c_str(), X_OK) == 0) {
        request.argv[0] = std::string(dir) + "/" + request.argv[0];
        break;
      }
  }
  std::string why;
  if (!vardmol::e2e::TracingWorks(why)) {
    std::fprintf(stderr, "power_cut: %s\n", why.c_str());
    return 1;
  }
  for (char** e = environ; *e; ++e) request.env.emplace_back(*e);
  std::error_code ec;
  request.workDir = std::filesystem::current_path(ec).string();
  const std::filesystem::path root = std::filesystem::canonical(request.root, ec);
  if (ec) {
    std::fprintf(stderr, "power_cut: no directory %s\n", request.root.c_str());
    return 1;
  }
  // The morgue sits beside the root, on its file system.
  std::string morgue = (root.parent_path() / ".power-cut-XXXXXX").string();
  if (!mkdtemp(morgue.data())) {
    std::perror("power_cut: mkdtemp");
    return 1;
  }
  request.morgue = morgue;

  const vardmol::e2e::PowerCutOutcome outcome = vardmol::e2e::RunToPowerCut(request);
  std::filesystem::remove_all(morgue, ec);
  if (!outcome.error.empty()) {
    std::fprintf(stderr, "power_cut: %s\n", outcome.error.c_str());
    return 1;
  }
  if (request.cutAt == 0) {
    for (const auto& call : outcome.calls)
      std::printf("%5ld%s %s\n", call.number, call.sync ? "*" : " ", call.what.c_str());
    std::printf("%zu calls; exit code %d\n", outcome.calls.size(), outcome.exitCode);
  } else if (outcome.cut) {
    std::printf("cut before %ld: %s; put back to what was durable\n", outcome.cutCall.number,
                outcome.cutCall.what.c_str());
  } else {
    std::printf(
        "the run ended after %zu calls (exit code %d); cut after its end, put back to what "
        "was durable\n",
        outcome.calls.size(), outcome.exitCode);
  }
  return 0;
}
