// The control-file walk: VARDMOL.CFG read statement by statement, hidden
// flow files shown (and, in toss mode, hidden again after the processor
// ran), every event logged. Which run it is, run/ decides from the command
// line and hands in.
#pragma once

#include <cstddef>
#include <string>

#include "outbound/address.h"
#include "outbound/settings_record.h"
#include "services/counted_string.h"
#include "services/instance_files.h"

namespace vardmol {

// ProgramDir() + "VARDMOL.CFG", in the system's form (as ProgramDir is).
Text ControlFilePath();

// The run as the command line chose it.
struct WalkRequest {
  std::string logPath;   // the run's log file, system's form; empty = no log
  bool release = false;  // release mode (its release file is open), else toss mode
  FidoAddress remote;    // release mode: the remote whose groups are shown
  // A release run asked for whose file could not be opened: the file as
  // given and the errno value; the run is a toss run and says so.
  std::string unopenedReleaseFile;
  int releaseError = 0;
  // --recover: the first step alone.
  bool recover = false;
  // --release-all (with release set): a release run whose remote matches
  // every group, for good: it takes the lock of toss runs as a toss run
  // does, and leaves a busy system alone.
  bool releaseAll = false;
  // The instance directory's files; the run's locks live in its lock file.
  InstanceFiles* files = nullptr;
};

// The whole processing run over the control file, with the settings of the
// program; writes the log and the console. Every run begins with the same
// first step (RecoverFirst in control_walk.cpp): the joins, the pending
// record and the temporary files that runs before it left. Its exit code:
// 0; 1 when a toss run could not begin (nothing shown), for --recover when
// something stays pending, for --release-all when something stays hidden.
// On a terminal its counts are the closing line (SetClosingLine) for the
// screen the user gets back.
int WalkControlFile(const SettingsRecord& settings, const WalkRequest& request);

}  // namespace vardmol
