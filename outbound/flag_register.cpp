/*
 * Keeps one list of flag paths per process in the journal directory and cleans up after processes
 * that have ended. Add rewrites the list, the destructor unlinks it on a normal end, and so a list
 * whose process is gone points to a run that was cut off. DropFlagsOfEndedRuns parses the line
 * format that Add writes and removes a flag only when its mark matches the list's owner.
 */
#include "outbound/flag_register.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <sstream>
#include <string_view>
#include <utility>

#include "outbound/busy_flag.h"
#include "outbound/name_lookup.h"
#include "services/cp437.h"
#include "services/instance_files.h"

namespace vardmol {
namespace {

constexpr std::string_view kPrefix = "flags.";
constexpr std::string_view kFirstLine = "vardmol flags 1\n";

// Removes the flag at path when it carries owner's mark.
bool RemoveIfMarkedBy(const std::string& path, const ProcessId& owner) {
  const Text built(ShownCp437(path));
  Text found;
  if (!ResolveAnyCase(built, found)) return false;
  std::string content;
  std::time_t modified = 0;
  ProcessId marked;
  // The path may have been taken again by another run since; comparing marks keeps that newer
  // flag.
  if (!ReadBusyFlag(found, content, modified) || !MarkedOwner(content, marked) ||
      !(marked == owner))
    return false;
  return RemoveOwnFile(found) == 0;
}

}  // namespace

std::string FlagRegister::Name() const {
  return std::string(kPrefix) + std::to_string(self_.pid);
}

bool FlagRegister::Add(const std::string& path) {
  if (journalFd_ < 0) return false;
  for (const std::string& p : paths_)
    if (p == path) return true;
  paths_.push_back(path);
  std::string text(kFirstLine);
  text += "run " + IdentityWords(self_) + "\n";
  // The list is written whole each time: after two different paths it holds the first line, one
  // run line and two flag lines.
  for (const std::string& p : paths_) text += "flag " + p + "\n";
  return WriteInstanceFile(journalFd_, Name(), text) == 0;
}

FlagRegister::~FlagRegister() {
  if (journalFd_ >= 0 && !paths_.empty()) unlinkat(journalFd_, Name().c_str(), 0);
}

void DropFlagsOfEndedRuns(int journalFd, std::vector<std::string>& removed, int& live) {
  live = 0;
  if (journalFd < 0) return;
  std::vector<std::string> names;
  for (std::string& name : ListNames(journalFd))
    if (name.starts_with(kPrefix)) names.push_back(std::move(name));
  for (const std::string& name : names) {
    if (name.ends_with(kTemporarySuffix)) {
      // Left by a writer killed while it wrote: its pid is in the name.
      const std::string pid =
          name.substr(kPrefix.size(), name.size() - kPrefix.size() - kTemporarySuffix.size());
      // For flags.812 plus the suffix the cut leaves 812; the file stays while ProcessOf still
      // finds that pid.
      if (ProcessOf(std::atol(pid.c_str())).pid == 0) unlinkat(journalFd, name.c_str(), 0);
      continue;
    }
    std::string text;
    if (ReadInstanceFile(journalFd, name, text) != 0) continue;
    std::istringstream lines(text);
    std::string line;
    ProcessId owner;
    bool named = false;
    std::vector<std::string> flags;
    while (std::getline(lines, line)) {
      if (line.starts_with("run ")) named = ParseIdentity(line.substr(4), owner);
      if (line.starts_with("flag ")) flags.push_back(line.substr(5));
    }
    if (named && ProcessRuns(owner)) {
      ++live;
      continue;
    }
    // Without a parsed run line there is no owner to compare marks with, so the flags stay and
    // only the list goes.
    if (named)
      for (const std::string& flag : flags)
        if (RemoveIfMarkedBy(flag, owner)) removed.push_back(flag);
    unlinkat(journalFd, name.c_str(), 0);
  }
}

}  // namespace vardmol
