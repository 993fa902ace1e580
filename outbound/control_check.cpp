/*
 * Gathers the problems of a control file from statements handed over in line order. Add remembers
 * the open group between calls and puts an accepted address line through two further tests: a hash
 * table of address and flavour pairs, and the owners of systems. Finish closes the last group and
 * hands over the sorted list.
 */
#include "outbound/control_check.h"

#include <algorithm>
#include <utility>

#include "outbound/address.h"
#include "outbound/aka_rules.h"
#include "outbound/name_lookup.h"
#include "outbound/outbound_path.h"

namespace vardmol {
namespace {

// zone, net, node and point as numbers, 16 bits each: equal for two exact
// addresses exactly when they name the same system.
std::uint64_t AddressKey(const FidoAddress& a) {
  // 2:200/17 gives 0x000200C800110000, the same as 2:200/17.0.
  return static_cast<std::uint64_t>(ComponentNumber(a.Zone)) << 48 |
         static_cast<std::uint64_t>(ComponentNumber(a.Net)) << 32 |
         static_cast<std::uint64_t>(ComponentNumber(a.Node)) << 16 | ComponentNumber(a.Point);
}

// The up to three characters after the dot of an extension, one byte each.
std::uint32_t FlavourKey(std::string_view ext) {
  // Skips the dot: .HLO gives 0x484C4F.
  std::uint32_t key = 0;
  for (std::size_t i = 1; i < ext.size() && i < 4; ++i)
    key = key << 8 | static_cast<unsigned char>(ext[i]);
  return key;
}

std::size_t Slot(std::uint64_t address, std::uint32_t flavour, std::size_t mask) {
  std::uint64_t h = (address ^ (static_cast<std::uint64_t>(flavour) << 40)) * 0x9E3779B97F4A7C15u;
  // An address with point 0 has 16 zero low bits, which the multiplication keeps. Without this
  // fold all of them would start at slot 0 in tables of up to 65536 slots.
  h ^= h >> 29;
  return static_cast<std::size_t>(h) & mask;
}

}  // namespace

void ControlChecker::AddProblem(int line, std::string message) {
  problems_.push_back({line, std::move(message)});
}

// Doubling from 1024 keeps the size a power of two, as the mask needs. Entries are placed afresh
// because their slots depend on the mask.
void ControlChecker::Grow() {
  std::vector<Seen> old;
  old.swap(seen_);
  seen_.assign(old.empty() ? 1024 : old.size() * 2, Seen{});
  const std::size_t mask = seen_.size() - 1;
  for (const Seen& e : old) {
    if (e.line == 0) continue;
    std::size_t i = Slot(e.address, e.flavour, mask);
    while (seen_[i].line != 0) i = (i + 1) & mask;
    seen_[i] = e;
  }
}

// Growth comes before the mask, which an empty table cannot give. 1024 slots hold 819 entries; the
// next call doubles them, so a free slot always ends the probe. A repeat leaves the first line
// stored.
int ControlChecker::FirstWith(std::uint64_t address, std::uint32_t flavour, int line) {
  // At most four fifths full.
  if ((used_ + 1) * 5 > seen_.size() * 4) Grow();
  const std::size_t mask = seen_.size() - 1;
  std::size_t i = Slot(address, flavour, mask);
  for (; seen_[i].line != 0; i = (i + 1) & mask) {
    if (seen_[i].address == address && seen_[i].flavour == flavour) return seen_[i].line;
  }
  seen_[i] = {address, flavour, line};
  ++used_;
  return 0;
}

void ControlChecker::Add(const ControlStatement& s) {
  const std::string text = s.text.str();
  if (s.cut) AddProblem(s.line, "line longer than 255 characters, cut");
  switch (s.kind) {
    case StatementKind::kCutEmpty:
      break;
    case StatementKind::kGroup:
      if (groupLine_ != 0)
        AddProblem(groupLine_, groupText_ + ": no END before line " + std::to_string(s.line));
      // The new group counts as open even if its pattern is bad, so its address lines are not
      // reported as outside a group.
      groupLine_ = s.line;
      groupText_ = text;
      if (s.second.empty()) {
        AddProblem(s.line,
                   "GROUP without a pattern (it would match every address; write * for that)");
      } else if (!IsAddressPattern(s.second.view())) {
        AddProblem(s.line, text + ": pattern does not parse");
      }
      break;
    case StatementKind::kEnd:
      if (groupLine_ == 0) AddProblem(s.line, "END without GROUP");
      groupLine_ = 0;
      break;
    case StatementKind::kAka: {
      FidoAddress address;
      const AkaRefusal refusal = CheckAkaLine(s.first.view(), s.second.view(), flowExt_, address);
      if (refusal != AkaRefusal::kNone) {
        AddProblem(s.line, text + ": " + std::string(RefusalReason(refusal)));
      } else if (!IsMailerFlavour(s.second.view())) {
        AddProblem(s.line, text + ": " + FlavourProblem(s.second.view()));
      }
      if (groupLine_ == 0) AddProblem(s.line, text + ": address line outside a group");
      // A refused line enters neither table; one with an unknown flavour does, as the run would
      // act on it.
      if (refusal == AkaRefusal::kNone) {
        if (int first = FirstWith(AddressKey(address), FlavourKey(s.second.view()), s.line))
          AddProblem(s.line, text + ": same address and flavour as line " + std::to_string(first));
        if (auto owner = owners_.Claim(SystemNumber(address, mainAka_), s.second.view(), s.line)) {
          const Text base = OutboundBase(address, mainAka_, outbound_);
          const Text hidden = MadeName(base + flowExt_, FixedPartOf(base, outbound_));
          AddProblem(s.line, text + ": " +
                                 FlavourClashReason(
                                     owner->flavour + " of line " + std::to_string(owner->line),
                                     s.second.view(), hidden.view()) +
                                 " (a hidden flow file keeps one flavour)");
        }
      }
      break;
    }
  }
}

std::vector<LineProblem> ControlChecker::Finish() {
  if (groupLine_ != 0) AddProblem(groupLine_, groupText_ + ": no END");
  groupLine_ = 0;
  // In line order, as an editor walks them.
  std::stable_sort(problems_.begin(), problems_.end(),
                   [](const LineProblem& a, const LineProblem& b) { return a.line < b.line; });
  return std::move(problems_);
}

}  // namespace vardmol
