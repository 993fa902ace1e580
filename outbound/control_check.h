// The lint rules for the lines of the control file, for --check: the
// statements fed one at a time as the control-file reader gives them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "outbound/address.h"
#include "outbound/aka_rules.h"
#include "outbound/control_file.h"

namespace vardmol {

struct LineProblem {
  int line = 0;
  std::string message;
};

// What the run would refuse or misread: AKA lines without an exact address
// or a flow file extension (the run's own refusal rules), AKA lines outside
// a group, END without GROUP, GROUP without END, patterns that do not
// parse, the same address and flavour twice, a system given a second
// flavour (FlavourOwners: the run skips that line), lines cut at 255
// characters; and flavours the mailer does not know (a typo the run would
// act on). Holds a few bytes per AKA line, not the lines. The main AKA and
// the outbound build the systems' hidden names, as the run does.
class ControlChecker {
 public:
  explicit ControlChecker(std::string_view flowExt, const FidoAddress& mainAka = {},
                          const Text& outbound = {})
      : flowExt_(flowExt), mainAka_(mainAka), outbound_(outbound) {}
  // The statements in line order.
  void Add(const ControlStatement& s);
  // The problems, in line order; once, after the last statement.
  std::vector<LineProblem> Finish();

 private:
  // An AKA line's address and flavour, packed, with its line (0: free slot).
  struct Seen {
    std::uint64_t address = 0;
    std::uint32_t flavour = 0;
    std::int32_t line = 0;
  };
  // The line that had this address and flavour first, or 0 after taking
  // note of it for line.
  int FirstWith(std::uint64_t address, std::uint32_t flavour, int line);
  void Grow();
  void AddProblem(int line, std::string message);

  std::string flowExt_;
  FidoAddress mainAka_;
  Text outbound_;
  FlavourOwners owners_{true};
  int groupLine_ = 0;  // 0: outside a group
  std::string groupText_;
  std::vector<Seen> seen_;  // open addressing, linear probing
  std::size_t used_ = 0;
  std::vector<LineProblem> problems_;
};

}  // namespace vardmol
