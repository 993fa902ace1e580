// The own busy flags of a release run, listed where the next run's first
// step finds them: a release run has no pending record, so a flag it held
// when it was killed would otherwise stay until a toss run met it. The
// list is VARDMOL.JNL/flags.<pid>, written (durable) before each flag is
// taken and removed when the run ends. A toss run needs none: the
// completion of its record meets every flag it could leave.
#pragma once

#include <string>
#include <vector>

#include "services/process_identity.h"

namespace vardmol {

class FlagRegister {
 public:
  // journalFd: VARDMOL.JNL's descriptor (-1: none, nothing is listed).
  FlagRegister(int journalFd, const ProcessId& self) : journalFd_(journalFd), self_(self) {}
  ~FlagRegister();
  FlagRegister(const FlagRegister&) = delete;
  FlagRegister& operator=(const FlagRegister&) = delete;

  // Lists path before its flag is taken; false when the list cannot be
  // written (the flag must then not be taken).
  bool Add(const std::string& path);

 private:
  std::string Name() const;
  int journalFd_;
  ProcessId self_;
  std::vector<std::string> paths_;
};

// The first step's part: every list whose run has ended goes, with each
// flag it names that still carries that run's mark. The paths of the flags
// removed go into `removed`; a list of a live run stays (`live` counts it).
void DropFlagsOfEndedRuns(int journalFd, std::vector<std::string>& removed, int& live);

}  // namespace vardmol
