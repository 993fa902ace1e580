// What a toss run has shown and not yet hidden again, so that a run that is
// aborted before its second pass (a Yes to the abort question, a signal)
// hides those flow files again instead of leaving held mail to the mailer.
#pragma once

#include <utility>
#include <vector>

#include "services/counted_string.h"

namespace vardmol {

// The AKA lines (address and flavour extension, as the control file has
// them) whose flow file the first pass showed, in order.
class ShownList {
 public:
  struct Entry {
    Text address;
    Text ext;
  };
  void Add(const Text& address, const Text& ext) { entries_.push_back({address, ext}); }
  // The second pass has reached this line: it is no longer the abort's to hide.
  void Reached(const Text& address, const Text& ext);
  bool empty() const { return entries_.empty(); }
  // Hands the entries over and leaves the list empty.
  std::vector<Entry> Take() { return std::exchange(entries_, {}); }

 private:
  std::vector<Entry> entries_;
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
