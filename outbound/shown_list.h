// What a toss run has shown and not yet hidden again, so that a run that is
// aborted before its second pass (a Yes to the abort question, a signal)
// hides those flow files again instead of leaving held mail to the mailer.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "services/counted_string.h"

namespace vardmol {

// The AKA lines (address and flavour extension, as the control file has
// them) whose flow file the first pass showed, in order. Kept small for a
// control file of a hundred thousand lines: the entries are read only in
// order, so each is stored against the one before it (the length of the
// address they share, the rest of the address, the extension only when it
// changes), a few bytes an entry. The second pass reads the same lines in
// the same order, so the line it reaches is the oldest entry left or none of
// them: reaching one costs no search, and its bytes are dropped.
//
// Add never allocates for its own entry: the room for the next one is made
// before Add returns (and the first by the constructor). So memory that runs
// out never leaves a flow file shown that the list does not hold, nor the
// list half changed for the hide-back that follows.
class ShownList {
 public:
  struct Entry {
    Text address;
    Text ext;
  };
  ShownList();
  void Add(const Text& address, const Text& ext);
  // The second pass has reached this line: it is no longer the abort's to hide.
  void Reached(const Text& address, const Text& ext);
  bool empty() const { return head_ == bytes_.size(); }
  // Hands the entries not reached over, in order, and leaves the list empty
  // (without room: nothing is allocated).
  ShownList Take();
  // Calls f(entry) for each entry left, in order, while f returns true.
  template <typename F>
  void ForEach(F f) const {
    Entry entry = beforeOldest_;
    for (std::size_t at = head_; at < bytes_.size();) {
      at = Decode(at, entry);
      if (!f(static_cast<const Entry&>(entry))) return;
    }
  }

 private:
  struct NoRoom {};
  explicit ShownList(NoRoom) {}
  // Turns `entry`, the entry before the one at `at`, into that one; where
  // the next entry begins.
  std::size_t Decode(std::size_t at, Entry& entry) const;
  // Room for one more entry of the longest kind, without moving on Add.
  void MakeRoom();

  std::vector<char> bytes_;
  std::size_t head_ = 0;  // where the oldest entry left begins
  Entry beforeOldest_;    // what the oldest entry left is stored against
  Entry newest_;          // what the next entry added is stored against
};

// A run that an end of the program in its middle hides back for.
class HideBackRun {
 public:
  // Runs from the exit sequence, before the windows are closed.
  virtual void HideBack() = 0;

 protected:
  ~HideBackRun() = default;
};

// Arms the hide-back: from now until DisarmHideBack, an end of the program
// calls run.HideBack() from the exit sequence, unless it is a fatal error of
// the program itself (a fault), whose code may be what failed. Memory
// running out does hide back: the memory kept for it is given back first.
void ArmHideBack(HideBackRun& run);
void DisarmHideBack();

}  // namespace vardmol
