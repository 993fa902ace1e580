// Joining one flow file into another.
#include "outbound/flow_join.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "outbound/name_lookup.h"
#include "services/write_all.h"

namespace vardmol {
namespace {

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

// The size of the regular file open on fd, and whether its last line has
// no line end.
bool SizeAndOpenLine(int fd, off_t& size, bool& open) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  size = st.st_size;
  open = false;
  if (size == 0) return true;
  char last = 0;
  if (pread(fd, &last, 1, size - 1) != 1) return false;
  open = last != '\n';
  return true;
}

bool AppendAndSync(int in, int out, bool openLine) {
  if (openLine && !WriteAll(out, "\r\n")) return false;
  char buffer[16384];
  for (;;) {
    const ssize_t n = read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    if (!WriteAll(out, std::string_view(buffer, static_cast<std::size_t>(n)))) return false;
  }
  return fsync(out) == 0;
}

}  // namespace

bool JoinFlowFile(const Text& source, const Text& target) {
  // Names as found, in CP437: the system gets their UTF-8 copies.
  const std::string from = source.CStr(), to = target.CStr();
  Descriptor in(open(from.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  Descriptor out(open(to.c_str(), O_RDWR | O_APPEND | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!in.ok() || !out.ok()) return false;
  struct stat inSt;
  if (fstat(in.get(), &inSt) != 0 || !S_ISREG(inSt.st_mode)) return false;
  off_t size = 0;
  bool openLine = false;
  if (!SizeAndOpenLine(out.get(), size, openLine)) return false;
  if (!AppendAndSync(in.get(), out.get(), openLine)) {
    // A part written before a full disk stopped it would send some
    // attaches twice: the target goes back to what it held.
    [[maybe_unused]] const int r = ftruncate(out.get(), size);
    return false;
  }
  return RemoveOwnFile(source) == 0;
}

}  // namespace vardmol
