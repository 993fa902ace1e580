// The rules that decide whether a control-file line or a setting can be
// acted on. The processing run, the setup form, --set and --check all ask
// these functions, so what the run refuses and what the checks report are
// the same.
#pragma once

#include <string>
#include <string_view>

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
