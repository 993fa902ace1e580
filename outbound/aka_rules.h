// The rules that decide whether a control-file line or a setting can be
// acted on. The processing run, the setup form, --set and --check all ask
// these functions, so what the run refuses and what the checks report are
// the same.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "outbound/address.h"

namespace vardmol {

// An exact address (ReadExactAddress) written in text.
bool IsExactAddress(std::string_view text);

// A dot and one to three ASCII letters or digits.
bool IsExtensionShape(std::string_view ext);

// An extension the mailers give meaning to (flow files, netmail packets,
// busy flags, requests); never usable as the hiding extension.
bool IsMailerExtension(std::string_view ext);

enum class AkaRefusal { kNone, kNotAddress, kNoFlowExt };

// Whether an AKA line (its first two words, upper-cased) names one flow
// file: an exact address and a flavour extension other than flowExt. The
// address read is left in value, for the line's work.
AkaRefusal CheckAkaLine(std::string_view address, std::string_view ext, std::string_view flowExt,
                        FidoAddress& value);

// A hidden flow file keeps no flavour (its name is the base and the hiding
// extension), so for one system (SystemNumber) the first AKA line in file
// order owns the hidden name with its flavour. A later line of the system
// with another flavour would share that file: its mail would be joined into
// the owner's and shown as the owner's flavour. Such a line is refused.
struct FlavourOwner {
  std::string flavour;  // the owner line's extension, upper-cased
  int line = 0;         // its line number (0 unless the table keeps lines)
};

// The owners of a control file's systems, fed the AKA lines in file order.
// Eight bytes a system (twelve with lines), not the lines.
class FlavourOwners {
 public:
  explicit FlavourOwners(bool keepLines = false) : keepLines_(keepLines) {}
  // Notes ext as the system's flavour when the system is new. The owner,
  // when it has another flavour than ext (the line is refused); else none.
  std::optional<FlavourOwner> Claim(std::uint64_t system, std::string_view ext, int line = 0);
  // Forgets every system (a new pass over the file); the room stays.
  void Clear();

 private:
  std::uint32_t CodeOf(std::uint32_t flavour);
  std::uint32_t FlavourOf(std::uint64_t system, std::uint32_t code) const;
  void Grow();

  // system << 4 | flavour code (1 to 15), 0 for a free slot; open
  // addressing, linear probing.
  std::vector<std::uint64_t> slots_;
  std::vector<std::int32_t> lines_;  // beside slots_ when keepLines_
  std::size_t used_ = 0;
  bool keepLines_;
  // The flavours met, packed (PackedFlavour): code N is flavours_[N - 1].
  // Past the fourteenth, code 15 says "in rare_", by system.
  std::array<std::uint32_t, 14> flavours_{};
  std::size_t flavourCount_ = 0;
  std::unordered_map<std::uint64_t, std::uint32_t> rare_;
};

// Why such a line is skipped: ".HLO owns HIDDEN; .FLO would share it".
std::string FlavourClashReason(std::string_view ownerExt, std::string_view ext,
                               std::string_view hiddenName);

// .FLO, .CLO, .DLO, .HLO or .ILO, in any case: the flavours the mailer
// sends. The run acts on any other extension as well; --check calls it a
// typo.
bool IsMailerFlavour(std::string_view ext);
// Why ext is not one, with the flavour it was likely meant to be.
std::string FlavourProblem(std::string_view ext);

// "not an address", "no flow file extension"; empty for kNone.
std::string_view RefusalReason(AkaRefusal refusal);

// What is wrong with a setting, or empty when it can be used. The form and
// --set apply these as they stand; --check also asks for the `lint` extras
// (an absolute outbound, write access, the processor found).
std::string MainAkaProblem(const FidoAddress& address);
// Address text as typed for --set.
std::string MainAkaTextProblem(std::string_view text);
std::string OutboundProblem(std::string_view path, bool lint);
std::string LogfileProblem(std::string_view path, bool lint);
std::string FlowExtProblem(std::string_view ext);
// The command's first word as the shell would look for it: a path, a
// builtin, or a program on PATH.
std::string ExecuteProblem(std::string_view command);

}  // namespace vardmol
