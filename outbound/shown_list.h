// What a toss run has shown and not yet hidden again, so that a run that is
// aborted before its second pass (a Yes to the abort question, a signal)
// hides those flow files again instead of leaving held mail to the mailer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "services/counted_string.h"

namespace vardmol {

// The AKA lines (address and flavour extension, as the control file has
// them) whose flow file the first pass showed, in order. Kept small for a
// control file of a hundred thousand lines: the texts end to end in one
// buffer. The second pass reads the same lines in the same order, so the
// line it reaches is the oldest entry left or none of them: reaching one
// costs no search and moves nothing.
class ShownList {
 public:
  struct Entry {
    Text address;
    Text ext;
  };
  void Add(const Text& address, const Text& ext);
  // The second pass has reached this line: it is no longer the abort's to hide.
  void Reached(const Text& address, const Text& ext);
  bool empty() const { return next_ == starts_.size(); }
  // Hands the entries not reached over, in order, and leaves the list empty.
  ShownList Take() { return std::exchange(*this, ShownList()); }
  // Calls f(entry) for each entry left, in order, while f returns true.
  template <typename F>
  void ForEach(F f) const {
    for (std::size_t i = next_; i < starts_.size(); ++i) {
      if (!f(At(i))) return;
    }
  }

 private:
  Entry At(std::size_t i) const;

  std::string texts_;                  // address, then ext, each after its length byte
  std::vector<std::uint32_t> starts_;  // where each entry begins in texts_
  std::size_t next_ = 0;               // the oldest entry not reached
};

using HideBackProc = void (*)();

// Arms the hide-back: from now until DisarmHideBack, an end of the program
// that is no fatal runtime error calls hideBack from the exit sequence,
// before the windows are closed. The exit handler is chained at the first
// call and stays; a fatal error (a fault, memory gone) never runs it, as its
// code may be what failed.
void ArmHideBack(HideBackProc hideBack);
void DisarmHideBack();

}  // namespace vardmol
