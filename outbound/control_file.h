// VARDMOL.CFG read statement by statement, the one way every part of the
// program reads it: the processing run, --check and --status.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "services/counted_string.h"
#include "services/files.h"
#include "services/line_reader.h"

namespace vardmol {

// Cuts a '%' comment, or else a ';' comment, off the line, then trailing
// blanks, tabs, Ctrl-Z, ';' and '%'. Works in place; returns the new length.
std::size_t StripComment(Text& line);

enum class StatementKind {
  kGroup,     // GROUP pattern
  kEnd,       // END
  kAka,       // address and flavour
  kCutEmpty,  // a line cut at 255 characters with nothing left to act on
};

struct ControlStatement {
  int line = 0;      // 1-based line number
  bool cut = false;  // the line was longer than 255 characters
  StatementKind kind = StatementKind::kAka;
  Text text;           // the line after comment stripping, without leading blanks
  Text first, second;  // its first two words, upper-cased
};

// Reads the statements of a control file one at a time; the file is
// closed with the object.
class ControlFile {
 public:
  ControlFile() = default;
  ControlFile(const ControlFile&) = delete;
  ControlFile& operator=(const ControlFile&) = delete;
  ~ControlFile();

  // Opens the file at path (its system form); false, with the errno value,
  // when it cannot be opened.
  bool Open(const Text& path, int& error);
  // The next statement: a line with words on it after comment stripping,
  // or a cut line with none. False at the end of the file or on a read
  // error; Error() then tells which (0 for the end).
  bool Next(ControlStatement& statement);
  int Error() const { return error_; }
  // Back to the first statement of the same open file, for another pass;
  // false, with the errno value in Error(), when it cannot go back.
  bool Rewind();

 private:
  FileHandle handle_;
  std::optional<LineReader> reader_;
  int line_ = 0;
  int error_ = 0;
};

}  // namespace vardmol
