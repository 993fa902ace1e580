// The pending record's file and the processes it names.
#include "outbound/pending_record.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

#include "services/process.h"
#include "services/write_all.h"

namespace vardmol {
namespace {

// Keeps the pending record as lines of text and decides whether the processes it names have ended.
// Writing goes through a temporary file and a rename; reading fills a fresh record line by line
// and falls back to one that covers everything. A process is identified by its pid and its start
// time from /proc, so OwnerOf can ask ProcessRuns about the run first and LiveProcessor about the
// processors after it.
constexpr std::string_view kFirstLine = "VARDMOL pending record";

// A missing file gives empty text without `failed`; a read error sets it and keeps what was read
// so far.
std::string ReadWhole(const std::string& path, bool& failed) {
  failed = false;
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    failed = errno != ENOENT;
    return {};
  }
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failed = true;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  return text;
}

std::string DirOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash + 1);
}

}  // namespace

ProcessId ProcessOf(long pid) {
  if (pid <= 0) return {};
  bool failed = false;
  const std::string stat = ReadWhole("/proc/" + std::to_string(pid) + "/stat", failed);
  // The command name in parentheses may hold blanks and ')': the fields
  // are counted from the last ')'. Field 3 is the state, 22 the start time.
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return {};
  std::istringstream fields(stat.substr(close + 1));
  std::string state, field;
  fields >> state;
  // Reads fields 4 to 21 and drops them, so that the next read takes field 22.
  for (int i = 4; i < 22 && fields >> field;) ++i;
  unsigned long long start = 0;
  // A zombie keeps its pid until it is reaped, but counts as ended here.
  if (!(fields >> start) || state == "Z" || state == "X") return {};
  return {pid, start};
}

ProcessId SelfProcess() {
  return ProcessOf(static_cast<long>(getpid()));
}

bool ProcessRuns(const ProcessId& process) {
  if (process.pid <= 0) return false;
  const ProcessId now = ProcessOf(process.pid);
  // A pid that was reused shows another start time and does not match.
  return now.pid != 0 && now.start == process.start;
}

std::string ThisHost() {
  char name[256] = {};
  // One byte is held back so that the name stays terminated even when it is cut.
  if (gethostname(name, sizeof name - 1) != 0) return "localhost";
  return name;
}

std::string PendingRecordPath() {
  return ProgramDir().str() + "VARDMOL.PND";
}

bool PendingRecordExists() {
  return access(PendingRecordPath().c_str(), F_OK) == 0;
}

bool ReadPendingRecord(PendingRecord& record, bool* unreadable) {
  bool failed = false;
  const std::string text = ReadWhole(PendingRecordPath(), failed);
  if (unreadable) *unreadable = failed;
  // An empty file that exists still counts as a record; only a missing one returns false.
  if (text.empty() && !failed && !PendingRecordExists()) return false;
  // One that cannot be read, or holds something else, still says that a
  // run showed mail: it covers everything, made by no process that runs.
  record = PendingRecord{};
  if (failed || text.substr(0, kFirstLine.size()) != kFirstLine) return true;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string key;
    words >> key;
    if (key == "run") {
      words >> record.run.pid >> record.run.start >> record.host;
    } else if (key == "since") {
      words >> record.since;
    } else if (key == "processor") {
      ProcessId processor;
      words >> processor.pid >> processor.start;
      record.processors.push_back(processor);
    } else if (key == "covers") {
      std::string what;
      words >> what;
      // Any word but "listed" counts as whole, so a damaged line hides more rather than less.
      record.whole = what != "listed";
    } else if (key == "flow") {
      std::string address, ext, path;
      words >> address >> ext;
      // The path takes the rest of the line, since it may hold blanks.
      std::getline(words >> std::ws, path);
      if (!address.empty() && !ext.empty())
        record.entries.push_back({Text(address), Text(ext), path});
    }
  }
  return true;
}

bool WritePendingRecord(const PendingRecord& record, bool durable) {
  std::string text(kFirstLine);
  text += "\nrun " + std::to_string(record.run.pid) + " " + std::to_string(record.run.start) + " " +
          record.host + "\nsince " + std::to_string(record.since) + "\n";
  for (const ProcessId& p : record.processors)
    text += "processor " + std::to_string(p.pid) + " " + std::to_string(p.start) + "\n";
  text += record.whole ? "covers whole\n" : "covers listed\n";
  for (const PendingEntry& e : record.entries)
    text += "flow " + e.address.str() + " " + e.ext.str() + " " + e.path + "\n";
  // Written beside it and renamed over it: a reader sees the old record or
  // the new one, never a part.
  const std::string path = PendingRecordPath(), temporary = path + ".new";
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0644);
  if (fd < 0) return false;
  // The contents must reach the disk before the rename, or a power cut could leave the record's
  // name on an incomplete file.
  const bool written = WriteAll(fd, text) && (!durable || fsync(fd) == 0);
  close(fd);
  if (!written || rename(temporary.c_str(), path.c_str()) != 0) {
    unlink(temporary.c_str());
    return false;
  }
  // False here means that the new record is in place but its directory entry may not be on the
  // disk.
  return !durable || SyncDirectory(DirOf(path));
}

bool RemovePendingRecord() {
  const std::string path = PendingRecordPath();
  return unlink(path.c_str()) == 0 || errno == ENOENT;
}

RecordOwner OwnerOf(const PendingRecord& record, bool lockFree) {
  // The host is compared first, because pids of another machine mean nothing in this one's /proc.
  // An empty host passes as this one.
  if (!record.host.empty() && record.host != ThisHost()) return RecordOwner::kOtherHost;
  if (!lockFree || ProcessRuns(record.run)) return RecordOwner::kRunLive;
  if (LiveProcessor(record).pid != 0) return RecordOwner::kProcessorLive;
  return RecordOwner::kGone;
}

ProcessId LiveProcessor(const PendingRecord& record) {
  for (const ProcessId& p : record.processors)
    if (ProcessRuns(p)) return p;
  return {};
}

bool SyncDirectory(const std::string& dir) {
  const int fd = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = fsync(fd) == 0;
  close(fd);
  return synced;
}

}  // namespace vardmol
