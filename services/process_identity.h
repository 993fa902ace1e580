// Who made a file that outlives its maker: a run's pending record, a join
// note, an own busy flag, a processor a record names. Every one of them is
// told apart from a later process the same way: its pid, its start time and
// the boot it ran in. A process of another boot is gone, whatever its pid
// is now; the host name is no identity.
#pragma once

#include <string>
#include <string_view>

namespace vardmol {

struct ProcessId {
  long pid = 0;  // 0: none
  // Start time in clock ticks after boot (/proc/PID/stat, field 22).
  unsigned long long start = 0;
  // /proc/sys/kernel/random/boot_id of the boot it ran in; empty when the
  // maker could not tell (then only pid and start are compared).
  std::string boot;
  bool operator==(const ProcessId&) const = default;
};

// The id of this boot (36 characters), read once; empty when unreadable.
const std::string& BootId();
// This process.
ProcessId SelfProcess();
// The process pid as it runs now, in this boot; pid 0 when there is none
// (or it has ended and is a zombie).
ProcessId ProcessOf(long pid);
// Whether that very process still runs.
bool ProcessRuns(const ProcessId& process);

// Whether pid is this process or one of its ancestors (its parent, the
// parent's parent, ...), as /proc tells now.
bool IsSelfOrAncestor(long pid);

// "<pid> <start> <boot>", and back; false for words that are not one.
std::string IdentityWords(const ProcessId& process);
bool ParseIdentity(std::string_view words, ProcessId& process);

}  // namespace vardmol
