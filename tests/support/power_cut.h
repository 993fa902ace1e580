// A power cut for the tests: a program (and every process it starts) runs
// under a small ptrace tracer that stops it at each system call, counts the
// calls that change files under one directory tree, keeps what of that tree
// is durable, and can cut before any one of those calls: the whole traced
// tree is killed there and the tree is put back to what was durable. The
// model and its limits are at the top of power_cut.cpp.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace vardmol::e2e {

struct PowerCutRequest {
  std::vector<std::string> argv;  // argv[0]: the program's path
  std::vector<std::string> env;
  std::string workDir;  // where it starts
  // The tree whose durability is kept; a file or directory outside it is
  // neither counted nor put back.
  std::string root;
  // Names directly in root that are left out: neither counted nor put back
  // (the program's own copy, logs).
  std::vector<std::string> keep;
  // An empty directory on root's file system, outside root: files the run
  // removes are kept alive here (a hard link) until the restore, so that a
  // name that comes back after the cut is the same file (inode) again.
  std::string morgue;
  // Standard output and error of the program; empty: this process's.
  std::string outputPath;
  // 0: no cut, nothing put back. N: the cut comes before the N-th counted
  // call, or right after the run's end when it makes fewer; either way the
  // tree is then put back to what was durable.
  long cutAt = 0;
};

// One counted call.
struct TracedCall {
  long number = 0;  // 1-based
  pid_t pid = 0;
  std::string what;   // "renameat2 ftn/out/00c80011.hid ftn/out/00c80011.hlo (vardmol)"
  bool sync = false;  // fsync, fdatasync, sync or syncfs: what makes something durable
};

struct PowerCutOutcome {
  std::string error;              // not empty: the run could not be traced (why)
  std::vector<TracedCall> calls;  // the counted calls that ran
  bool cut = false;               // the run was cut before cutCall
  TracedCall cutCall;
  int exitCode = -1;  // the program's, when it ended on its own (128 + signal when killed)
};

PowerCutOutcome RunToPowerCut(const PowerCutRequest& request);

// Whether this process may trace a child here (ptrace can be forbidden in a
// container); the reason when not.
bool TracingWorks(std::string& why);

}  // namespace vardmol::e2e
