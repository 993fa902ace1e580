// Refusal rules for control-file lines and settings.
#include "outbound/aka_rules.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>

#include "services/error_line.h"

namespace vardmol {
namespace {

constexpr std::size_t kMaxDigits = 5;
constexpr unsigned kMaxZone = 4095;
constexpr unsigned kMaxNumber = 65535;

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}
bool IsAlnum(char c) {
  return IsDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
char Upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Upper(a[i]) != Upper(b[i])) return false;
  }
  return true;
}

// Reads one to five characters accepted by `ok` at pos; false when there are
// none or more than five. `number` is their value when all are digits.
template <typename Accept>
bool ReadComponent(std::string_view text, std::size_t& pos, Accept ok, unsigned& number,
                   bool& numeric) {
  std::size_t start = pos;
  number = 0;
  numeric = true;
  while (pos < text.size() && ok(text[pos])) {
    if (IsDigit(text[pos])) {
      number = number * 10 + static_cast<unsigned>(text[pos] - '0');
    } else {
      numeric = false;
    }
    ++pos;
  }
  std::size_t n = pos - start;
  return n >= 1 && n <= kMaxDigits;
}

bool ReadNumber(std::string_view text, std::size_t& pos, unsigned max) {
  unsigned number = 0;
  bool numeric = true;
  return ReadComponent(text, pos, IsDigit, number, numeric) && number <= max;
}

bool IsPatternChar(char c) {
  return IsDigit(c) || c == '*' || c == '?';
}

bool ReadPatternComponent(std::string_view text, std::size_t& pos, unsigned max) {
  unsigned number = 0;
  bool numeric = true;
  return ReadComponent(text, pos, IsPatternChar, number, numeric) && (!numeric || number <= max);
}

// "@domain" up to the end of the text, or nothing at all.
bool DomainToEnd(std::string_view text, std::size_t pos) {
  if (pos == text.size()) return true;
  if (text[pos] != '@' || pos + 1 == text.size()) return false;
  for (std::size_t i = pos + 1; i < text.size(); ++i) {
    char c = text[i];
    if (!IsAlnum(c) && c != '-' && c != '_' && c != '.') return false;
  }
  return true;
}

bool Take(std::string_view text, std::size_t& pos, char c) {
  if (pos < text.size() && text[pos] == c) {
    ++pos;
    return true;
  }
  return false;
}

// Directory part of a file path as the system sees it: "." for a bare name.
std::string DirectoryOf(std::string_view path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Words the shell runs itself: found wherever PATH points.
bool IsShellWord(std::string_view word) {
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

}  // namespace

bool IsExactAddress(std::string_view text) {
  std::size_t pos = 0;
  unsigned zone = 0;
  bool numeric = true;
  if (!ReadComponent(text, pos, IsDigit, zone, numeric) || zone < 1 || zone > kMaxZone) {
    return false;
  }
  if (!Take(text, pos, ':') || !ReadNumber(text, pos, kMaxNumber)) return false;
  if (!Take(text, pos, '/') || !ReadNumber(text, pos, kMaxNumber)) return false;
  if (Take(text, pos, '.') && !ReadNumber(text, pos, kMaxNumber)) return false;
  return DomainToEnd(text, pos);
}

bool IsExtensionShape(std::string_view ext) {
  if (ext.size() < 2 || ext.size() > 4 || ext[0] != '.') return false;
  for (std::size_t i = 1; i < ext.size(); ++i) {
    if (!IsAlnum(ext[i])) return false;
  }
  return true;
}

bool IsMailerExtension(std::string_view ext) {
  static constexpr std::array<std::string_view, 16> kMailer = {
      ".FLO", ".HLO", ".CLO", ".DLO", ".ILO", ".OUT", ".HUT", ".CUT",
      ".DUT", ".IUT", ".BSY", ".CSY", ".REQ", ".TRY", ".HLD", ".PNT"};
  for (std::string_view m : kMailer) {
    if (EqualNoCase(m, ext)) return true;
  }
  return false;
}

bool IsAddressPattern(std::string_view text) {
  std::size_t pos = 0;
  if (!ReadPatternComponent(text, pos, kMaxZone)) return false;
  if (Take(text, pos, ':')) {
    if (!ReadPatternComponent(text, pos, kMaxNumber)) return false;
    if (Take(text, pos, '/')) {
      if (!ReadPatternComponent(text, pos, kMaxNumber)) return false;
      // "2:200/17." stands for the node and its points, as "2:200/17" does.
      if (Take(text, pos, '.') && pos < text.size() && text[pos] != '@' &&
          !ReadPatternComponent(text, pos, kMaxNumber)) {
        return false;
      }
    }
  }
  return DomainToEnd(text, pos);
}

AkaRefusal CheckAkaLine(std::string_view address, std::string_view ext, std::string_view flowExt) {
  if (!IsExactAddress(address)) return AkaRefusal::kNotAddress;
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
  if (address == FidoAddress{}) return "not set";
  return IsExactAddress(FormatAddress(address).view()) ? "" : "not one exact address";
}

std::string MainAkaTextProblem(std::string_view text) {
  if (text.empty()) return "not set";
  return IsExactAddress(text) ? "" : "not one exact address";
}

std::string OutboundProblem(std::string_view path, bool lint) {
  if (path.empty()) return "not set";
  if (lint && path[0] != '/') return "not an absolute path";
  const std::string p(path);
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) {
    return errno == ENOENT ? "no such directory" : SystemReason(errno);
  }
  if (!S_ISDIR(st.st_mode)) return "not a directory";
  if (lint && ::access(p.c_str(), W_OK | X_OK) != 0) return "not writable by this user";
  return "";
}

std::string LogfileProblem(std::string_view path, bool lint) {
  if (path.empty()) return "";
  const std::string p(path);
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
    if (exists ? ::access(p.c_str(), W_OK) != 0 : ::access(dir.c_str(), W_OK | X_OK) != 0) {
      return "not writable by this user";
    }
  }
  return "";
}

std::string FlowExtProblem(std::string_view ext) {
  if (ext.empty()) return "not set";
  if (!IsExtensionShape(ext)) return "not a dot and one to three letters or digits";
  if (IsMailerExtension(ext)) return "an extension the mailer uses";
  return "";
}

std::string ExecuteProblem(std::string_view command) {
  std::size_t start = command.find_first_not_of(" \t");
  if (start == std::string_view::npos) return "";
  std::size_t end = command.find_first_of(" \t", start);
  const std::string word(command.substr(start, end == std::string_view::npos ? end : end - start));
  // Expansions, quotes, assignments and redirections: only the shell knows.
  if (word.find_first_of("$`\"'=\\()<>|;&*?~") != std::string::npos) return "";
  if (IsShellWord(word)) return "";
  if (word.find('/') != std::string::npos) {
    return IsExecutableFile(word) ? "" : word + ": no such program";
  }
  const char* env = std::getenv("PATH");
  std::string_view path = env != nullptr ? env : "/usr/bin:/bin";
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
