// Fuzz target: a join note as the next run reads it from the journal (a
// file anyone who can write the instance directory may have changed).
// Input: the note's bytes. A note that reads must read the same again from
// the bytes it is written as, and no part of those bytes may read.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "outbound/join_journal.h"

namespace {

bool Same(const vardmol::JoinNote& a, const vardmol::JoinNote& b) {
  return a.owner == b.owner && a.source == b.source && a.target == b.target &&
         a.sourceDev == b.sourceDev && a.sourceIno == b.sourceIno && a.targetDev == b.targetDev &&
         a.targetIno == b.targetIno && a.sourceSize == b.sourceSize &&
         a.targetSize == b.targetSize && a.lineEndFirst == b.lineEndFirst;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  vardmol::JoinNote note;
  if (!vardmol::ParseNote(bytes, note)) return 0;
  FUZZ_CHECK(note.sourceSize >= 0 && note.targetSize >= 0);
  const std::string again = vardmol::NoteBytes(note);
  vardmol::JoinNote back;
  FUZZ_CHECK(vardmol::ParseNote(again, back));
  FUZZ_CHECK(Same(note, back));
  FUZZ_CHECK(!vardmol::ParseNote(again.substr(0, again.size() - 1), back));
  return 0;
}
