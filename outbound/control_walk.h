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
  // No other toss run holds the run lock (a toss run holds it itself): a
  // pending record whose run is gone may be completed.
  bool runLockFree = false;
  // --recover: only the completion of a pending record.
  bool recover = false;
};

// The whole processing run over the control file, with the settings of the
// program; writes the log and the console. False when a pending record
// stays (outbound/pending_record.h).
bool WalkControlFile(const SettingsRecord& settings, const WalkRequest& request);

}  // namespace vardmol
