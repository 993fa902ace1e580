// The table of the settings, their checks and defaults, and loading and
// saving the record.
#include "run/settings.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>

#include "outbound/address.h"
#include "outbound/aka_rules.h"
#include "services/build_paths.h"
#include "services/cp437.h"
#include "services/error_line.h"
#include "services/files.h"
#include "services/instance_files.h"
#include "services/process.h"
#include "services/text.h"

namespace vardmol {

static_assert(std::is_trivially_copyable_v<SettingsRecord>);

int SettingsError = 0;

namespace {

// Outbound of a new record when the build names none: where Debian's
// FidoNet packages keep the outbound.
constexpr std::string_view kPlainOutbound = "/var/spool/ftn/outb";

// A text from the system (a built-in path, the instance directory) as the
// record keeps it; empty when CP437 lacks one of its characters or it is
// longer than capacity.
Text RecordText(std::string_view systemText, std::size_t capacity) {
  std::string bytes;
  if (!Cp437FromUtf8(systemText, bytes) || bytes.size() > capacity) return Text();
  return Text(bytes);
}

// A run as root makes its files as root: in another user's outbound the
// mailer, running as that user, could then not remove them.
std::string RootOwnerProblem(const std::string& dir) {
  struct stat st {};
  if (::geteuid() != 0 || ::stat(dir.c_str(), &st) != 0 || st.st_uid == 0) return "";
  const struct passwd* owner = ::getpwuid(st.st_uid);
  const std::string who =
      owner != nullptr ? std::string(owner->pw_name) + " (uid " + std::to_string(st.st_uid) + ")"
                       : "uid " + std::to_string(st.st_uid);
  return "belongs to " + who + ": a run as root would leave files there that belong to root";
}

std::string MainAkaCheck(const SettingsRecord& r, SettingCheck) {
  if (r.MainAka == FidoAddress{}) {
    return "not set (it has no default: --set \"Main AKA=zone:net/node\")";
  }
  std::string problem = MainAkaProblem(r.MainAka);
  if (!problem.empty()) return problem;
  // Only a value the form can show and read back is one the form wrote.
  return ParseAddress(FormatAddress(r.MainAka), false) == r.MainAka ? "" : "not one exact address";
}

std::string OutboundCheck(const SettingsRecord& r, SettingCheck check) {
  // A run without an outbound says so in its log and renames nothing.
  if (check == SettingCheck::kStored) return "";
  if (r.Outbound.view() == "/") return "the root directory, not an outbound";
  // The paths are looked at by the system, in their UTF-8 copies.
  const std::string path = r.Outbound.CStr();
  std::string problem = OutboundProblem(path, check == SettingCheck::kLint);
  if (problem.empty() && check == SettingCheck::kLint) problem = RootOwnerProblem(path);
  return problem;
}

std::string LogfileCheck(const SettingsRecord& r, SettingCheck check) {
  if (check == SettingCheck::kStored) return "";
  return LogfileProblem(r.Logfile.CStr(), check == SettingCheck::kLint);
}

std::string FlowExtCheck(const SettingsRecord& r, SettingCheck) {
  return FlowExtProblem(r.FlowExt.view());
}

std::string ExecuteCheck(const SettingsRecord& r, SettingCheck check) {
  if (check != SettingCheck::kLint) return "";
  // The shell runs an empty command as a success: the files are shown and
  // hidden again with nothing run between.
  if (r.Execute.view().find_first_not_of(' ') == std::string_view::npos) {
    return "empty: a toss run would start no TIC processor";
  }
  return ExecuteProblem(r.Execute.CStr());
}

// A fresh field: the bytes past the new length are zeros, as in a field
// that never held a longer value.
template <std::size_t N>
void Put(CountedString<N>& field, const Text& value) {
  field = CountedString<N>(value.view());
}

Text NoDefault() {
  return Text();
}

}  // namespace

// Outbound, Logfile and Execute name files and commands, which this file
// system tells apart by letter case: they are stored as typed. The hiding
// extension is upper-cased as it is typed. The help lines keep the program's
// long-standing wording and spelling ("masteroutbound", "HIDDING", "his
// parameters") on purpose: do not correct them.
const std::array<SettingInfo, kSettingCount> kSettingTable = {{
    {"Main AKA", 20, SettingShape::kAddress, " Your MAIN-AKA. Zone is used for masteroutbound ",
     [](const SettingsRecord& r) { return FormatAddress(r.MainAka); },
     [](SettingsRecord& r, const Text& v) { r.MainAka = ParseAddress(v, false); },
     [](const SettingsRecord& r) -> std::size_t { return FormatAddress(r.MainAka).size(); },
     MainAkaCheck, NoDefault},
    {"Outbound", 128, SettingShape::kPath, " Mailer masteroutbound used for the MAIN.AKA ",
     [](const SettingsRecord& r) { return Text(r.Outbound); },
     [](SettingsRecord& r, const Text& v) { Put(r.Outbound, v); },
     [](const SettingsRecord& r) -> std::size_t { return r.Outbound.len; }, OutboundCheck,
     [] { return RecordText(kBuiltOutbound.empty() ? kPlainOutbound : kBuiltOutbound, 128); }},
    {"Logfile", 128, SettingShape::kPath, " Path and filename for VARDMOL logfile in TOSS-Mode ",
     [](const SettingsRecord& r) { return Text(r.Logfile); },
     [](SettingsRecord& r, const Text& v) { Put(r.Logfile, v); },
     [](const SettingsRecord& r) -> std::size_t { return r.Logfile.len; }, LogfileCheck,
     [] {
       return RecordText(kBuiltLogfile.empty() ? (ProgramDir() + "vardmol.log").str()
                                               : std::string(kBuiltLogfile),
                         128);
     }},
    {"Flow Ext", 4, SettingShape::kUpper, " Extension which is used for HIDDING flowfiles ",
     [](const SettingsRecord& r) { return Text(r.FlowExt); },
     [](SettingsRecord& r, const Text& v) { Put(r.FlowExt, v); },
     [](const SettingsRecord& r) -> std::size_t { return r.FlowExt.len; }, FlowExtCheck,
     [] { return Text(".HID"); }},
    {"Execute", 128, SettingShape::kCommand, " Name of TIC-Processor and his parameters ",
     [](const SettingsRecord& r) { return Text(r.Execute); },
     [](SettingsRecord& r, const Text& v) { Put(r.Execute, v); },
     [](const SettingsRecord& r) -> std::size_t { return r.Execute.len; }, ExecuteCheck, NoDefault},
}};

std::string SettingNameList() {
  std::string list;
  for (const SettingInfo& s : kSettingTable)
    list += (list.empty() ? "" : ", ") + std::string(s.name);
  return list;
}

std::string SettingProblemOf(std::size_t index, const SettingsRecord& record, SettingCheck check) {
  const SettingInfo& setting = kSettingTable[index];
  // An address that is not one says so before its length.
  if (setting.shape == SettingShape::kAddress) {
    std::string problem = setting.problem(record, check);
    if (!problem.empty()) return problem;
  }
  const std::size_t length = setting.storedLength(record);
  if (length > setting.capacity) {
    const std::string field = "the field's " + std::to_string(setting.capacity) + " characters";
    // An address has no length byte: its written form is what the form and
    // --set hold to the capacity.
    if (setting.shape == SettingShape::kAddress) {
      return std::to_string(length) + " characters written out, more than " + field;
    }
    return "length byte " + std::to_string(length) + " is more than " + field;
  }
  const Text value = setting.value(record);
  for (std::size_t i = 0; i < value.size(); ++i) {
    const std::uint8_t byte = value.Byte(i);
    if (byte < 0x20 || byte == 0x7F) {
      return "a control character (code " + std::to_string(byte) + ") at character " +
             std::to_string(i + 1);
    }
  }
  return setting.shape == SettingShape::kAddress ? "" : setting.problem(record, check);
}

SettingProblem FirstSettingProblem(const SettingsRecord& record, SettingCheck check) {
  for (std::size_t i = 0; i < kSettingCount; ++i) {
    std::string text = SettingProblemOf(i, record, check);
    if (!text.empty()) return {static_cast<int>(i + 1), text};
  }
  return {};
}

std::string ProblemLine(const SettingProblem& problem) {
  if (problem.field < 1 || problem.field > static_cast<int>(kSettingCount)) return problem.text;
  return std::string(kSettingTable[problem.field - 1].name) + ": " + problem.text;
}

SettingsRecord DefaultSettings() {
  SettingsRecord record;
  for (const SettingInfo& s : kSettingTable) s.store(record, s.fallback());
  return record;
}

void TrimOutbound(SettingsRecord& record) {
  // The dropped bytes become zeros, as in a field that never held them.
  while (record.Outbound.size() > 1 && record.Outbound[record.Outbound.size() - 1] == '/') {
    record.Outbound[record.Outbound.size() - 1] = '\0';
    record.Outbound.Truncate(record.Outbound.size() - 1);
  }
}

namespace {

// Reads until count bytes are in or the file gives no more.
std::int32_t ReadFully(std::int32_t handle, unsigned char* buffer, std::uint32_t count) {
  std::uint32_t have = 0;
  while (have < count) {
    std::int32_t got = FileRead(handle, buffer + have, count - have);
    if (got <= 0) break;
    have += static_cast<std::uint32_t>(got);
  }
  return static_cast<std::int32_t>(have);
}

}  // namespace

Text SettingsFile() {
  return ProgramDir() + "VARDMOL" + ".INI";
}

std::int32_t LoadSettingsFrom(const Text& path, SettingsRecord& record) {
  record = SettingsRecord{};
  SettingsError = 0;
  FileHandle handle(FileOpenRead(SystemName{path.view()}, kModeReadDenyNone));
  if (!handle) {
    // A directory opens but is refused without an errno of its own.
    struct stat st {};
    const std::string name = path.str();
    if (::stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      SettingsError = EISDIR;
      return kSettingsUnreadable;
    }
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR) return kSettingsMissing;
    SettingsError = error;
    return kSettingsUnreadable;
  }
  unsigned char bytes[kSettingsRecordSize];
  std::int32_t got = ReadFully(handle.get(), bytes, sizeof bytes);
  if (got != static_cast<std::int32_t>(sizeof bytes)) return kSettingsShort;
  // As the file holds it: a length byte above its field's capacity reads as
  // the capacity (CountedString::size) and the checks refuse it.
  std::memcpy(&record, bytes, sizeof record);
  return kSettingsLoaded;
}

bool SaveSettingsTo(const Text& path, const SettingsRecord& record) {
  // Kept as every instance file is (WriteInstanceFile): a failed or
  // cut-short write never leaves a damaged VARDMOL.INI behind.
  const std::string name = path.str();
  const std::size_t slash = name.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : name.substr(0, slash + 1);
  const Descriptor dirFd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  SettingsError = dirFd ? 0 : errno;
  if (!dirFd) return false;
  const std::string_view bytes(reinterpret_cast<const char*>(&record), sizeof record);
  SettingsError = WriteInstanceFile(
      dirFd.get(), std::string_view(name).substr(slash == std::string::npos ? 0 : slash + 1), bytes,
      0666);
  return SettingsError == 0;
}

std::int32_t LoadSettings(SettingsRecord& record) {
  return LoadSettingsFrom(SettingsFile(), record);
}

bool SaveSettings(const SettingsRecord& record) {
  return SaveSettingsTo(SettingsFile(), record);
}

std::string LoadProblem(std::int32_t loaded) {
  switch (loaded) {
    case kSettingsLoaded:
      return "";
    case kSettingsShort:
      return "shorter than 408 bytes";
    case kSettingsMissing:
      return "missing: no VARDMOL.INI in " + ProgramDir().str() +
             "; choose another directory with --dir DIR or VARDMOL_DIR=DIR, or write one here "
             "with --set or /SETUP";
    default:
      return SystemReason(SettingsError);
  }
}

}  // namespace vardmol
