// Loading and saving the settings record.
#include "run/settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>

#include "outbound/aka_rules.h"
#include "services/cp437.h"
#include "services/files.h"
#include "services/process.h"
#include "services/text.h"

namespace vardmol {

static_assert(std::is_trivially_copyable_v<SettingsRecord>);

SettingsRecord Settings;
int SettingsError = 0;

namespace {

template <std::size_t N>
void ClampLength(CountedString<N>& field) {
  if (field.len > N) field.len = static_cast<std::uint8_t>(N);
}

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

// A name beside path that no other running copy uses; false when it would
// not fit in a text.
bool TemporaryName(const Text& path, Text& temp) {
  std::string name =
      path.str() + "." + NumToText(static_cast<std::int32_t>(getpid())).str() + ".tmp";
  if (name.size() > Text::kCapacity) return false;
  temp = name;
  return true;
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
  std::memcpy(&record, bytes, sizeof record);
  // A damaged or foreign file may claim more characters than a field holds.
  ClampLength(record.Outbound);
  ClampLength(record.Logfile);
  ClampLength(record.FlowExt);
  ClampLength(record.Execute);
  return kSettingsLoaded;
}

bool SaveSettingsTo(const Text& path, const SettingsRecord& record) {
  // Written beside the file and renamed over it: a failed or cut-short
  // write never leaves a damaged VARDMOL.INI behind.
  SettingsError = 0;
  Text temp;
  if (!TemporaryName(path, temp)) {
    SettingsError = ENAMETOOLONG;
    return false;
  }
  FileHandle handle(FileCreate(SystemName{temp.view()}, kModeReadWriteDenyNone));
  if (!handle) {
    SettingsError = errno;
    return false;
  }
  errno = 0;
  bool ok =
      FileWrite(handle.get(), &record, sizeof record) == static_cast<std::int32_t>(sizeof record);
  ok = ok && fsync(handle.get()) == 0;
  ok = (handle.Close() != -1) && ok;
  const std::string tempName = temp.str();
  if (ok) ok = std::rename(tempName.c_str(), path.str().c_str()) == 0;
  if (!ok) {
    // A write cut short by a full disk sets no errno of its own.
    SettingsError = errno != 0 ? errno : ENOSPC;
    std::remove(tempName.c_str());
  }
  return ok;
}

void TrimOutbound(SettingsRecord& record) {
  // The dropped bytes become zeros, as in a field that never held them.
  while (record.Outbound.size() > 1 && record.Outbound[record.Outbound.size() - 1] == '/') {
    record.Outbound[record.Outbound.size() - 1] = '\0';
    record.Outbound.Truncate(record.Outbound.size() - 1);
  }
}

SettingProblem FirstSettingProblem(const SettingsRecord& record) {
  // The paths are looked at by the system, in their UTF-8 copies.
  const std::string problems[] = {
      MainAkaProblem(record.MainAka), OutboundProblem(record.Outbound.CStr(), false),
      LogfileProblem(record.Logfile.CStr(), false), FlowExtProblem(record.FlowExt), ""};
  for (int i = 0; i < 5; ++i) {
    if (!problems[i].empty()) return {i + 1, problems[i]};
  }
  return {};
}

std::int32_t LoadSettings() {
  return LoadSettingsFrom(SettingsFile(), Settings);
}

bool SaveSettings() {
  return SaveSettingsTo(SettingsFile(), Settings);
}

}  // namespace vardmol
