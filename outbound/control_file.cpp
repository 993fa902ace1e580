/*
 * Turns the lines of an opened control file into statements, skipping those left empty by comment
 * stripping. Next pulls from the line reader, strips, splits and classifies; Rewind starts the
 * same handle over.
 */
#include "outbound/control_file.h"

#include <cerrno>
#include <string_view>

#include "services/ascii.h"
#include "services/files.h"

namespace vardmol {
namespace {

bool IsTrailingJunk(char c) {
  return c == ' ' || c == '\t' || c == '\x1A' || c == ';' || c == '%';
}

void UpperInPlace(Text& text) {
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = AsciiUpper(text[i]);
}

// Expects an upper-cased word. Whatever is no keyword counts as an address line, a misspelt END
// included.
StatementKind KindOf(const Text& first) {
  if (first.empty()) return StatementKind::kCutEmpty;
  if (first == "GROUP") return StatementKind::kGroup;
  if (first == "END") return StatementKind::kEnd;
  return StatementKind::kAka;
}

}  // namespace

std::size_t StripComment(Text& line) {
  std::string_view v = line.view();
  // '%' wins even after a ';': "END ; a % b" keeps "END ; a", while "END ;% b" ends as "END",
  // length 3.
  std::size_t cut = v.find('%');
  if (cut == std::string_view::npos) cut = v.find(';');
  std::size_t keep = cut == std::string_view::npos ? v.size() : cut;
  while (keep > 0 && IsTrailingJunk(v[keep - 1])) --keep;
  line.Truncate(keep);
  return keep;
}

ControlFile::~ControlFile() = default;

bool ControlFile::Open(const Text& path, int& error) {
  errno = 0;  // a directory is refused without a reason of the system's
  handle_ = FileHandle(FileOpenRead(SystemName{path.view()}, kModeReadDenyNone));
  if (!handle_) {
    error = errno != 0 ? errno : EISDIR;
    return false;
  }
  reader_.emplace(handle_.get());
  return true;
}

bool ControlFile::Rewind() {
  errno = 0;
  if (!reader_ || FileSeek(handle_.get(), 0, 0) != 0) {
    error_ = errno != 0 ? errno : EBADF;
    return false;
  }
  // A new reader starts without the old one's state, and numbering restarts to match the first
  // pass.
  reader_.emplace(handle_.get());
  line_ = 0;
  error_ = 0;
  return true;
}

bool ControlFile::Next(ControlStatement& s) {
  if (!reader_) return false;
  for (;;) {
    const std::int32_t r = reader_->ReadLine(s.text);
    if (r != 0) {
      error_ = r == kEndOfFile ? 0 : r > 0 ? r : EIO;
      return false;
    }
    // Counted before blank lines are skipped, so numbers match the file.
    s.line = ++line_;
    s.cut = reader_->LastLineCut();
    // A cut line passes even when empty, so that the cut can be reported.
    if (StripComment(s.text) == 0 && !s.cut) continue;
    s.text.Erase(0, CountLeadingBlanks(s.text.chars, s.text.size()));
    std::string_view rest = s.text.view();
    s.first = TakeWord(rest);
    s.second = TakeWord(rest);
    // Only the two words change; text keeps its spelling for messages.
    UpperInPlace(s.first);
    UpperInPlace(s.second);
    s.kind = KindOf(s.first);
    return true;
  }
}

}  // namespace vardmol
