/*
 * Looks up the visible and hidden names of a flow file on disk, reduces the two counts to one
 * state, and gives that state its word.
 */
#include "outbound/flow_state.h"

namespace vardmol {

std::string_view FlowStateWord(FlowState state) {
  switch (state) {
    case FlowState::kNone:
      return "none";
    case FlowState::kHidden:
      return "hidden";
    case FlowState::kShown:
      return "shown";
    case FlowState::kBoth:
      return "both";
    case FlowState::kTwins:
      return "twins";
    case FlowState::kPending:
      return "pending";
  }
  return "?";
}

// Twins are tested first, so 2 shown and 1 hidden gives kTwins, not kBoth. pending changes only
// the outcome for a single visible name.
FlowState StateOf(std::size_t shown, std::size_t hidden, bool pending) {
  if (shown > 1 || hidden > 1) return FlowState::kTwins;
  if (shown == 1 && hidden == 1) return FlowState::kBoth;
  if (shown == 1) return pending ? FlowState::kPending : FlowState::kShown;
  return hidden == 1 ? FlowState::kHidden : FlowState::kNone;
}

SystemFlow FindSystemFlow(const Text& base, std::size_t fixed, std::string_view ext,
                          std::string_view flowExt, bool pending) {
  SystemFlow flow;
  flow.shown = FindAllCases(base + ext, fixed);
  flow.hidden = FindAllCases(base + flowExt, fixed);
  flow.state = StateOf(flow.shown.size(), flow.hidden.size(), pending);
  return flow;
}

}  // namespace vardmol
