// The pending record: a small text file in the instance directory, there
// from before a toss run's first rename until its second pass has hidden
// again what the first one showed. A run killed in between (SIGKILL, a
// reboot) leaves it behind, and the first step of the next run that finds
// its maker gone hides what it covers before anything else. It is replaced
// whole at every change (WriteInstanceFile).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "services/counted_string.h"
#include "services/instance_files.h"
#include "services/process_identity.h"

namespace vardmol {

// One flow file left visible: the AKA line (address, flavour extension, as
// the control file has them) and its path as found.
struct PendingEntry {
  Text address;
  Text ext;
  std::string path;
};

struct PendingRecord {
  ProcessId run;           // the toss run that made it
  std::int64_t since = 0;  // when it was made (seconds since the epoch)
  // The TIC processors that may still write into the outbound: the run's
  // own, noted before it may write a byte, and any that an interrupted run
  // before it left running.
  std::vector<ProcessId> processors;
  // The run ended before its second pass was through: the whole control
  // file is to be hidden again, else only the entries.
  bool whole = true;
  std::vector<PendingEntry> entries;
};

bool PendingRecordExists(InstanceFiles& files);
// False when there is none. One that cannot be read (`unreadable`), is
// too large or holds something else still says that a run showed mail: it
// reads as covering everything, made by no process that runs.
bool ReadPendingRecord(InstanceFiles& files, PendingRecord& record, bool* unreadable = nullptr);
// Replaces the record, synced with its directory unless `durable` is
// false. 0, or the errno value.
int WritePendingRecord(InstanceFiles& files, const PendingRecord& record, bool durable = true);
// Removes the record. Not synced: one that a power cut brings back has the
// next run hide what is hidden already.
bool RemovePendingRecord(InstanceFiles& files);

// The record's text, and back.
std::string RecordBytes(const PendingRecord& record);
void ParseRecord(const std::string& text, PendingRecord& record);

// Why a record is not to be completed now, or kGone when it is.
enum class RecordOwner {
  kGone,           // its run and processors ended: complete it
  kRunLive,        // its toss run still runs (or holds the toss-run lock)
  kProcessorLive,  // the run is gone, a processor of it still runs
};
// lockFree: no toss run holds the toss-run lock.
RecordOwner OwnerOf(const PendingRecord& record, bool lockFree);
// The first of the record's processors that still runs; pid 0 when none.
ProcessId LiveProcessor(const PendingRecord& record);

}  // namespace vardmol
