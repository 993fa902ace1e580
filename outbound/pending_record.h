// The pending record: a small text file in the instance directory, there
// from before a toss run's first rename until its second pass has hidden
// again what the first one showed. A run killed in between (SIGKILL, a
// reboot) leaves it behind, and the next run that finds its maker gone
// hides what it covers before anything else. It is replaced whole at every
// change.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "services/counted_string.h"

namespace vardmol {

// A process told apart from a later one with the same pid: the pid and its
// start time in clock ticks after boot (/proc/PID/stat, field 22).
struct ProcessId {
  long pid = 0;  // 0: none
  unsigned long long start = 0;
  bool operator==(const ProcessId&) const = default;
};

// This process.
ProcessId SelfProcess();
// The process pid as it runs now; pid 0 when there is none.
ProcessId ProcessOf(long pid);
// Whether that very process still runs (a zombie has ended).
bool ProcessRuns(const ProcessId& process);
// The host name, as the busy flags give it.
std::string ThisHost();

// One flow file left visible: the AKA line (address, flavour extension, as
// the control file has them) and its path as found.
struct PendingEntry {
  Text address;
  Text ext;
  std::string path;
};

struct PendingRecord {
  ProcessId run;           // the toss run that made it
  std::string host;        // where it ran
  std::int64_t since = 0;  // when it was made (seconds since the epoch)
  // The TIC processors that may still write into the outbound: the run's
  // own, once started, and any that an interrupted run before it left
  // running.
  std::vector<ProcessId> processors;
  // The run ended before its second pass was through: the whole control
  // file is to be hidden again, else only the entries.
  bool whole = true;
  std::vector<PendingEntry> entries;
};

// VARDMOL.PND in the program's directory, in the system's form.
std::string PendingRecordPath();
bool PendingRecordExists();
// False when there is none (or it cannot be read: then `unreadable`).
bool ReadPendingRecord(PendingRecord& record, bool* unreadable = nullptr);
// Replaces the record (synced to the disk with its directory unless
// `durable` is false); false when it could not be written. A record that
// is only as current as the page cache still outlives a kill, and a record
// that a power cut cuts short reads as covering everything.
bool WritePendingRecord(const PendingRecord& record, bool durable = true);
// Removes the record. Not synced: one that a power cut brings back has
// the next run hide what is hidden already.
bool RemovePendingRecord();

// Why a record is not to be completed now, or kGone when it is.
enum class RecordOwner {
  kGone,           // its run and processor ended: complete it
  kRunLive,        // its toss run still runs (or holds the run lock)
  kProcessorLive,  // the run is gone, its processor still runs
  kOtherHost,      // made on another host: its processes cannot be seen
};
// lockFree: no toss run holds the run lock.
RecordOwner OwnerOf(const PendingRecord& record, bool lockFree);
// The first of the record's processors that still runs; pid 0 when none.
ProcessId LiveProcessor(const PendingRecord& record);

// Writes the directory's entries through to the disk; false on failure.
bool SyncDirectory(const std::string& dir);

}  // namespace vardmol
