/*
 * Reads /proc to name a process by pid, start time and boot, and to tell later whether that one
 * still runs. The stat readers cut the line after its last ')' and walk the rest with NextWord,
 * which shortens the view it is given, so the order of calls decides which field is read. Apart
 * from the boot id nothing is kept between calls: an answer holds for the moment of the read.
 */
#include "services/process_identity.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace vardmol {
namespace {

// Up to max bytes of a /proc file (never a FIFO, never more than asked).
std::string ReadProc(const char* path, std::size_t max) {
  std::string text;
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return text;
  char buffer[1024];
  while (text.size() < max) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    // An interrupted read is tried again; other errors end the loop like end of file, and the
    // callers' parsing has to refuse a short text.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  return text;
}

bool Digits(std::string_view word, unsigned long long& value) {
  value = 0;
  // Nineteen digits reach at most 9999999999999999999, which still fits in 64 bits, so the sum
  // below cannot wrap.
  if (word.empty() || word.size() > 19) return false;
  for (char c : word) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned long long>(c - '0');
  }
  return true;
}

// A boot id: 36 characters of hex digits and dashes.
bool BootWord(std::string_view word) {
  if (word.size() != 36) return false;
  for (char c : word)
    if (!(c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// Returns a view into the caller's storage, which must outlive it; empty once only blanks are
// left.
std::string_view NextWord(std::string_view& text) {
  std::size_t i = 0;
  while (i < text.size() && static_cast<unsigned char>(text[i]) <= ' ') ++i;
  std::size_t end = i;
  while (end < text.size() && static_cast<unsigned char>(text[end]) > ' ') ++end;
  const std::string_view word = text.substr(i, end - i);
  text.remove_prefix(end);
  return word;
}

}  // namespace

const std::string& BootId() {
  static const std::string boot = [] {
    // The file ends in a newline, which must go because BootWord wants exactly 36 characters.
    std::string text = ReadProc("/proc/sys/kernel/random/boot_id", 64);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.pop_back();
    return BootWord(text) ? text : std::string();
  }();
  return boot;
}

ProcessId ProcessOf(long pid) {
  if (pid <= 0) return {};
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  const std::string stat = ReadProc(path.c_str(), 4096);
  // The command name in parentheses may hold blanks and ')': the fields
  // are counted from the last ')'. Field 3 is the state, 22 the start time.
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return {};
  std::string_view rest = std::string_view(stat).substr(close + 1);
  const std::string_view state = NextWord(rest);
  if (state == "Z" || state == "X") return {};
  // The state was field 3, so this drops fields 4 to 21 and the next word is field 22.
  for (int field = 4; field < 22; ++field) NextWord(rest);
  unsigned long long start = 0;
  if (!Digits(NextWord(rest), start)) return {};
  return {pid, start, BootId()};
}

ProcessId SelfProcess() {
  return ProcessOf(static_cast<long>(getpid()));
}

bool ProcessRuns(const ProcessId& process) {
  if (process.pid <= 0) return false;
  if (!process.boot.empty() && process.boot != BootId()) return false;
  const ProcessId now = ProcessOf(process.pid);
  // Without the pid test, a recorded start of 0 would match the empty id of an ended process.
  return now.pid != 0 && now.start == process.start;
}

bool IsSelfOrAncestor(long pid) {
  if (pid <= 0) return false;
  long at = static_cast<long>(getpid());
  // A chain longer than this is a loop that /proc cannot have.
  // init (pid 1) is everyone's ancestor and never a session.
  for (int depth = 0; depth < 4096 && at > 1; ++depth) {
    if (at == pid) return true;
    const std::string path = "/proc/" + std::to_string(at) + "/stat";
    const std::string stat = ReadProc(path.c_str(), 4096);
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) return false;
    std::string_view rest = std::string_view(stat).substr(close + 1);
    NextWord(rest);  // the state
    unsigned long long parent = 0;
    if (!Digits(NextWord(rest), parent)) return false;
    // A parent of 0 ends the loop as pid 1 does.
    at = static_cast<long>(parent);
  }
  return false;
}

// The "-" keeps the third word present for an empty boot; ParseIdentity refuses a line without it.
std::string IdentityWords(const ProcessId& process) {
  return std::to_string(process.pid) + " " + std::to_string(process.start) + " " +
         (process.boot.empty() ? std::string("-") : process.boot);
}

bool ParseIdentity(std::string_view words, ProcessId& process) {
  unsigned long long pid = 0, start = 0;
  if (!Digits(NextWord(words), pid) || pid > 4194304 || !Digits(NextWord(words), start))
    return false;
  const std::string_view boot = NextWord(words);
  if (boot != "-" && !BootWord(boot)) return false;
  if (!NextWord(words).empty()) return false;
  // Written only after every check, so a refused line leaves the caller's value as it was.
  process = {static_cast<long>(pid), start, boot == "-" ? std::string() : std::string(boot)};
  return true;
}

}  // namespace vardmol
