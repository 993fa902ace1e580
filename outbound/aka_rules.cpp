// Refusal rules for control-file lines and settings.
#include "outbound/aka_rules.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <utility>

#include "services/ascii.h"
#include "services/error_line.h"

namespace vardmol {
namespace {

// FlavourProblem prints these in this order and closes its list at the entry equal to the last
// one, so the entries must stay distinct.
constexpr std::array<std::string_view, 5> kFlavours = {".FLO", ".CLO", ".DLO", ".HLO", ".ILO"};

// One letter changed, added or left out, ignoring case.
bool OneEditApart(std::string_view a, std::string_view b) {
  // From here a is the longer text, so a letter added and a letter left out become the same case.
  if (a.size() < b.size()) std::swap(a, b);
  if (a.size() - b.size() > 1) return false;
  std::size_t i = 0;
  while (i < b.size() && AsciiUpper(a[i]) == AsciiUpper(b[i])) ++i;
  // The shorter text is a prefix of the longer: ".CL" against ".CLO" is one edit, while two equal
  // texts are none and give false.
  if (i == b.size()) return a.size() != b.size();
  // Past the first difference the rest matches, shifted by one when the
  // lengths differ.
  const std::size_t skip = a.size() == b.size() ? 1 : 0;
  // For ".HLO" and ".HO" the first difference is at 2, and "O" is compared with "O". Two swapped
  // letters count as two edits: ".HLO" and ".OHL" differ at 1, and "LO" is not "HL". Both starts
  // stay within the texts because i is below b.size().
  return EqualNoCase(a.substr(i + 1), b.substr(i + skip));
}

// Directory part of a file path as the system sees it: "." for a bare name.
std::string DirectoryOf(std::string_view path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

// Follows links. The regular-file test is needed because a directory with search permission also
// passes X_OK.
bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Words the shell runs itself: found wherever PATH points.
bool IsShellWord(std::string_view word) {
  // Matched whole and with case, so "Echo" is not found here and goes on to the PATH search.
  static constexpr std::array<std::string_view, 44> kWords = {
      ".",        ":",       "[",       "alias", "bg",    "break",  "case",   "cd",   "command",
      "continue", "echo",    "eval",    "exec",  "exit",  "export", "false",  "fc",   "fg",
      "for",      "getopts", "hash",    "if",    "jobs",  "kill",   "printf", "pwd",  "read",
      "readonly", "return",  "set",     "shift", "test",  "times",  "trap",   "true", "type",
      "ulimit",   "umask",   "unalias", "unset", "until", "wait",   "while",  "{"};
  for (std::string_view w : kWords) {
    if (w == word) return true;
  }
  return false;
}

// An extension of up to four characters, upper-cased, one byte each.
std::uint32_t PackedFlavour(std::string_view ext) {
  std::uint32_t packed = 0;
  for (std::size_t i = 0; i < ext.size() && i < 4; ++i)
    packed = packed << 8 | static_cast<unsigned char>(AsciiUpper(ext[i]));
  return packed;
}

std::string UnpackedFlavour(std::uint32_t packed) {
  std::string ext;
  for (int shift = 24; shift >= 0; shift -= 8)
    if (const auto c = static_cast<char>(packed >> shift & 0xFF); c != 0) ext += c;
  return ext;
}

constexpr std::uint32_t kRareCode = 15;

std::size_t SlotOf(std::uint64_t system, std::size_t mask) {
  std::uint64_t h = system * 0x9E3779B97F4A7C15u;
  h ^= h >> 29;
  return static_cast<std::size_t>(h) & mask;
}

}  // namespace

std::uint32_t FlavourOwners::CodeOf(std::uint32_t flavour) {
  for (std::size_t i = 0; i < flavourCount_; ++i)
    if (flavours_[i] == flavour) return static_cast<std::uint32_t>(i + 1);
  if (flavourCount_ == flavours_.size()) return kRareCode;
  flavours_[flavourCount_++] = flavour;
  return static_cast<std::uint32_t>(flavourCount_);
}

std::uint32_t FlavourOwners::FlavourOf(std::uint64_t system, std::uint32_t code) const {
  if (code != kRareCode) return flavours_[code - 1];
  const auto it = rare_.find(system);
  return it == rare_.end() ? 0 : it->second;
}

void FlavourOwners::Grow() {
  std::vector<std::uint64_t> old;
  std::vector<std::int32_t> oldLines;
  old.swap(slots_);
  oldLines.swap(lines_);
  const std::size_t size = old.empty() ? 1024 : old.size() * 2;
  slots_.assign(size, 0);
  if (keepLines_) lines_.assign(size, 0);
  const std::size_t mask = size - 1;
  for (std::size_t k = 0; k < old.size(); ++k) {
    if (old[k] == 0) continue;
    std::size_t i = SlotOf(old[k] >> 4, mask);
    while (slots_[i] != 0) i = (i + 1) & mask;
    slots_[i] = old[k];
    if (keepLines_) lines_[i] = oldLines[k];
  }
}

std::optional<FlavourOwner> FlavourOwners::Claim(std::uint64_t system, std::string_view ext,
                                                 int line) {
  // At most four fifths full.
  if ((used_ + 1) * 5 > slots_.size() * 4) Grow();
  const std::size_t mask = slots_.size() - 1;
  const std::uint32_t flavour = PackedFlavour(ext);
  std::size_t i = SlotOf(system, mask);
  for (; slots_[i] != 0; i = (i + 1) & mask) {
    if (slots_[i] >> 4 != system) continue;
    const std::uint32_t owner = FlavourOf(system, static_cast<std::uint32_t>(slots_[i] & 0xF));
    if (owner == flavour) return std::nullopt;
    return FlavourOwner{UnpackedFlavour(owner), keepLines_ ? lines_[i] : 0};
  }
  const std::uint32_t code = CodeOf(flavour);
  if (code == kRareCode) rare_[system] = flavour;
  slots_[i] = system << 4 | code;
  if (keepLines_) lines_[i] = line;
  ++used_;
  return std::nullopt;
}

void FlavourOwners::Clear() {
  std::fill(slots_.begin(), slots_.end(), 0);
  used_ = 0;
  rare_.clear();
}

std::string FlavourClashReason(std::string_view ownerExt, std::string_view ext,
                               std::string_view hiddenName) {
  return std::string(ownerExt) + " owns " + std::string(hiddenName) + "; " + std::string(ext) +
         " would share it";
}

// Only the verdict is kept; CheckAkaLine calls the same reader when the value is needed too.
bool IsExactAddress(std::string_view text) {
  FidoAddress unused;
  return ReadExactAddress(text, unused);
}

bool IsExtensionShape(std::string_view ext) {
  // The sizes include the dot, so 2 to 4 means one to three characters after it. The size test
  // comes first, which keeps ext[0] valid for an empty text.
  if (ext.size() < 2 || ext.size() > 4 || ext[0] != '.') return false;
  for (std::size_t i = 1; i < ext.size(); ++i) {
    if (!IsAsciiAlnum(ext[i])) return false;
  }
  return true;
}

// Holds the five of kFlavours as well as the other mailer names, so a flavour added there belongs
// here too.
bool IsMailerExtension(std::string_view ext) {
  static constexpr std::array<std::string_view, 16> kMailer = {
      ".FLO", ".HLO", ".CLO", ".DLO", ".ILO", ".OUT", ".HUT", ".CUT",
      ".DUT", ".IUT", ".BSY", ".CSY", ".REQ", ".TRY", ".HLD", ".PNT"};
  for (std::string_view m : kMailer) {
    if (EqualNoCase(m, ext)) return true;
  }
  return false;
}

bool IsMailerFlavour(std::string_view ext) {
  for (std::string_view f : kFlavours) {
    if (EqualNoCase(f, ext)) return true;
  }
  return false;
}

std::string FlavourProblem(std::string_view ext) {
  std::string problem = std::string(ext) + " is not a flavour of the mailer (";
  // Keeps the last near flavour; it is read only when the count is exactly one.
  std::string_view near;
  int nearCount = 0;
  for (std::string_view f : kFlavours) {
    problem += f;
    problem += f == kFlavours.back() ? ")" : " ";
    if (OneEditApart(f, ext)) {
      near = f;
      ++nearCount;
    }
  }
  // A hint only when one flavour is that near: ".XLO" is as near to all.
  if (nearCount == 1) problem += ", did you mean " + std::string(near) + "?";
  return problem;
}

AkaRefusal CheckAkaLine(std::string_view address, std::string_view ext, std::string_view flowExt,
                        FidoAddress& value) {
  // The address is judged first, so a line with both parts wrong is reported as kNotAddress. By
  // the time the extension is refused, value has already been filled.
  if (!ReadExactAddress(address, value)) return AkaRefusal::kNotAddress;
  // The flavour list is not consulted: ".C1" passes, and only the shape and a clash with flowExt,
  // in either case, refuse the line.
  if (!IsExtensionShape(ext) || EqualNoCase(ext, flowExt)) return AkaRefusal::kNoFlowExt;
  return AkaRefusal::kNone;
}

std::string_view RefusalReason(AkaRefusal refusal) {
  switch (refusal) {
    case AkaRefusal::kNotAddress:
      return "not an address";
    case AkaRefusal::kNoFlowExt:
      return "no flow file extension";
    case AkaRefusal::kNone:
      break;
  }
  return {};
}

std::string MainAkaProblem(const FidoAddress& address) {
  // An address equal to the default one counts as never set, so it gets its own message before the
  // exactness test.
  if (address == FidoAddress{}) return "not set";
  // The stored value is written out and read back, so wildcards and numbers out of range are
  // caught by the same reader that judges typed text.
  return IsExactAddress(FormatAddress(address).view()) ? "" : "not one exact address";
}

std::string MainAkaTextProblem(std::string_view text) {
  if (text.empty()) return "not set";
  return IsExactAddress(text) ? "" : "not one exact address";
}

std::string OutboundProblem(std::string_view path, bool lint) {
  if (path.empty()) return "not set";
  // Tested before the disk is asked, so under lint a relative path is reported even when it
  // exists.
  if (lint && path[0] != '/') return "not an absolute path";
  const std::string p(path);
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) {
    // Only ENOENT gets the plain wording; other failures, such as a parent that cannot be
    // searched, carry the system's reason.
    return errno == ENOENT ? "no such directory" : SystemReason(errno);
  }
  if (!S_ISDIR(st.st_mode)) return "not a directory";
  // Creating or removing names in a directory takes both write and search permission.
  if (lint && ::access(p.c_str(), W_OK | X_OK) != 0) return "not writable by this user";
  return "";
}

std::string LogfileProblem(std::string_view path, bool lint) {
  // An empty name is accepted, unlike an empty outbound.
  if (path.empty()) return "";
  const std::string p(path);
  // The log may not exist yet, so its directory is checked first: "v.log" gives ".", "/v.log"
  // gives "/".
  const std::string dir = DirectoryOf(path);
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) {
    return errno == ENOENT ? "directory " + dir + " does not exist"
                           : dir + ": " + SystemReason(errno);
  }
  if (!S_ISDIR(st.st_mode)) return dir + " is not a directory";
  struct stat file {};
  const bool exists = ::stat(p.c_str(), &file) == 0;
  if (exists && S_ISDIR(file.st_mode)) return "is a directory";
  if (lint) {
    // A log that exists needs write permission on itself; one still to be created needs write and
    // search permission on its directory.
    if (exists ? ::access(p.c_str(), W_OK) != 0 : ::access(dir.c_str(), W_OK | X_OK) != 0) {
      return "not writable by this user";
    }
  }
  return "";
}

std::string FlowExtProblem(std::string_view ext) {
  if (ext.empty()) return "not set";
  // Shape comes before the mailer's names, so "HLO" is told about its missing dot.
  if (!IsExtensionShape(ext)) return "not a dot and one to three letters or digits";
  if (IsMailerExtension(ext)) return "an extension the mailer uses";
  return "";
}

std::string ExecuteProblem(std::string_view command) {
  std::size_t start = command.find_first_not_of(" \t");
  // An empty or blank command is no problem.
  if (start == std::string_view::npos) return "";
  std::size_t end = command.find_first_of(" \t", start);
  // With no blank after the word, npos is passed on and substr takes the rest of the command.
  const std::string word(command.substr(start, end == std::string_view::npos ? end : end - start));
  // Expansions, quotes, assignments and redirections: only the shell knows.
  if (word.find_first_of("$`\"'=\\()<>|;&*?~") != std::string::npos) return "";
  if (IsShellWord(word)) return "";
  // A word with a slash is a path and is never searched for on PATH.
  if (word.find('/') != std::string::npos) {
    return IsExecutableFile(word) ? "" : word + ": no such program";
  }
  const char* env = std::getenv("PATH");
  std::string_view path = env != nullptr ? env : "/usr/bin:/bin";
  // Each round tests one entry, and the last one, which has no colon after it, is tested before
  // the loop ends. An empty entry, as in "/bin::/usr/bin", stands for the current directory.
  for (std::size_t from = 0;;) {
    std::size_t colon = path.find(':', from);
    std::string_view dir =
        path.substr(from, colon == std::string_view::npos ? colon : colon - from);
    if (IsExecutableFile((dir.empty() ? std::string(".") : std::string(dir)) + "/" + word)) {
      return "";
    }
    if (colon == std::string_view::npos) break;
    from = colon + 1;
  }
  return word + ": not found on PATH";
}

}  // namespace vardmol
