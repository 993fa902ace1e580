// The pending record's file and the processes it names.
#include "outbound/pending_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <string>
#include <string_view>

namespace vardmol {
namespace {

// Turns a record into keyed text lines and back, and judges from its process ids whether its maker
// is still at work. Writing goes through RecordBytes, reading through ParseRecord, which starts
// from a default record and overwrites just what the lines supply. That default covers everything,
// so text without this first line still leads to a full hide-back.
constexpr std::string_view kFirstLine = "VARDMOL pending record";

// "<pid> <start> <boot>"; a record of an earlier version has the host name
// in place of the boot, and is compared by pid and start alone.
ProcessId IdentityOf(const std::string& rest) {
  ProcessId id;
  if (ParseIdentity(rest, id)) return id;
  // "4242 99 myhost" gives pid 4242 and start 99; the third word is not read. Without two numbers
  // the result is a default id.
  std::istringstream words(rest);
  words >> id.pid >> id.start;
  if (!words) return {};
  return id;
}

std::string RestOf(std::istringstream& words) {
  std::string rest;
  // Takes the remainder of the line, not one word, so blanks inside a path survive.
  std::getline(words >> std::ws, rest);
  return rest;
}

}  // namespace

bool PendingRecordExists(InstanceFiles& files) {
  struct stat st {};
  const std::string name(kPendingName);
  // The link itself is examined, so a dangling symlink counts as a record too.
  return files.Dir() >= 0 && fstatat(files.Dir(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

std::string RecordBytes(const PendingRecord& record) {
  std::string text(kFirstLine);
  text += "\nrun " + IdentityWords(record.run) + "\nsince " + std::to_string(record.since) + "\n";
  for (const ProcessId& p : record.processors) text += "processor " + IdentityWords(p) + "\n";
  text += record.whole ? "covers whole\n" : "covers listed\n";
  for (const PendingEntry& e : record.entries)
    text += "flow " + e.address.str() + " " + e.ext.str() + " " + e.path + "\n";
  return text;
}

void ParseRecord(const std::string& text, PendingRecord& record) {
  record = PendingRecord{};
  if (text.substr(0, kFirstLine.size()) != kFirstLine) return;
  std::istringstream lines(text);
  std::string line;
  // The first line passes through here as well; its key matches no branch and is skipped, as is an
  // unknown key.
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string key;
    words >> key;
    if (key == "run") {
      record.run = IdentityOf(RestOf(words));
    } else if (key == "since") {
      words >> record.since;
    } else if (key == "processor") {
      const ProcessId processor = IdentityOf(RestOf(words));
      if (processor.pid != 0) record.processors.push_back(processor);
    } else if (key == "covers") {
      std::string what;
      words >> what;
      // Any word but "listed", even a missing one, means whole: in doubt more is hidden, not less.
      record.whole = what != "listed";
    } else if (key == "flow") {
      std::string address, ext;
      words >> address >> ext;
      const std::string path = RestOf(words);
      if (!address.empty() && !ext.empty())
        record.entries.push_back({Text(address), Text(ext), path});
    }
  }
}

bool ReadPendingRecord(InstanceFiles& files, PendingRecord& record, bool* unreadable) {
  std::string text;
  const int err =
      files.Dir() < 0 ? files.Error() : ReadInstanceFile(files.Dir(), kPendingName, text);
  // A missing file is not unreadable; the caller's record then stays as it was.
  if (unreadable) *unreadable = err != 0 && err != ENOENT;
  if (err == ENOENT) return false;
  record = PendingRecord{};
  if (err == 0) ParseRecord(text, record);
  return true;
}

int WritePendingRecord(InstanceFiles& files, const PendingRecord& record, bool durable) {
  if (files.Dir() < 0) return files.Error();
  return WriteInstanceFile(files.Dir(), kPendingName, RecordBytes(record), 0644, durable);
}

bool RemovePendingRecord(InstanceFiles& files) {
  const std::string name(kPendingName);
  // A record already gone counts as removed; without an instance directory the result is false.
  return files.Dir() >= 0 && (unlinkat(files.Dir(), name.c_str(), 0) == 0 || errno == ENOENT);
}

RecordOwner OwnerOf(const PendingRecord& record, bool lockFree) {
  // A held lock decides alone, whatever the record says, and a live run outranks a live processor.
  if (!lockFree || ProcessRuns(record.run)) return RecordOwner::kRunLive;
  if (LiveProcessor(record).pid != 0) return RecordOwner::kProcessorLive;
  return RecordOwner::kGone;
}

ProcessId LiveProcessor(const PendingRecord& record) {
  for (const ProcessId& p : record.processors)
    if (ProcessRuns(p)) return p;
  return {};
}

}  // namespace vardmol
