// What is on disk for one system's flow file: its visible names (the
// flavour extension) and its hidden ones (the hiding extension), each in
// every letter case and every case variant of its zone and point
// directories, and the one word for that state that every tool uses.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "outbound/name_lookup.h"
#include "services/counted_string.h"

namespace vardmol {

enum class FlowState {
  kNone,     // no flow file
  kHidden,   // one hidden name, none visible
  kShown,    // one visible name, none hidden
  kBoth,     // one visible and one hidden name
  kTwins,    // two or more names of one kind (cases, directories)
  kPending,  // visible, and a run that was interrupted is to hide it
};

// The word --status shows and counts for a state.
std::string_view FlowStateWord(FlowState state);

struct SystemFlow {
  std::vector<FoundFile> shown;   // visible names, oldest first
  std::vector<FoundFile> hidden;  // hidden names, oldest first
  FlowState state = FlowState::kNone;
};

// The state of the system whose base path is `base` (OutboundBase), its
// first `fixed` characters taken as set (FixedPartOf): visible as base +
// ext, hidden as base + flowExt. `pending`: a pending record covers it.
SystemFlow FindSystemFlow(const Text& base, std::size_t fixed, std::string_view ext,
                          std::string_view flowExt, bool pending = false);

// The state of shown visible and hidden names.
FlowState StateOf(std::size_t shown, std::size_t hidden, bool pending);

}  // namespace vardmol
