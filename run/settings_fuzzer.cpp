// Fuzz target: loading the settings file from arbitrary bytes (the input is
// the whole file, cut at 1,000 bytes), then the readers of the record and a
// save and load round trip.
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "outbound/address.h"
#include "outbound/outbound_path.h"
#include "run/settings.h"
#include "services/text.h"

namespace {

using vardmol::SettingsRecord;
using vardmol::Text;

constexpr std::size_t kMaxFile = 1000;

bool AllZero(const SettingsRecord& r) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&r);
  for (std::size_t i = 0; i < sizeof r; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

// The record holds the file's first 408 bytes, except that a length byte
// above its field's capacity reads as the capacity.
void CheckLoaded(const SettingsRecord& r, const std::uint8_t* file) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&r);
  struct Field {
    std::size_t offset, capacity;
  };
  const Field fields[] = {{16, 128}, {145, 128}, {274, 4}, {279, 128}};
  for (std::size_t i = 0; i < sizeof r; ++i) {
    bool isLength = false;
    for (const Field& f : fields) {
      if (i == f.offset) {
        isLength = true;
        std::size_t want = file[i] > f.capacity ? f.capacity : file[i];
        FUZZ_CHECK(bytes[i] == want);
      }
    }
    if (!isLength) FUZZ_CHECK(bytes[i] == file[i]);
  }
  FUZZ_CHECK(r.Outbound.size() <= 128 && r.Logfile.size() <= 128);
  FUZZ_CHECK(r.FlowExt.size() <= 4 && r.Execute.size() <= 128);
}

// What the processing run and the setup screen do with the fields.
void UseFields(const SettingsRecord& r) {
  Text shown = vardmol::FormatAddress(r.MainAka);
  FUZZ_CHECK(shown.size() <= 23);
  for (const char* address : {"2:200/17.3", "1:105/42", "0:0/0", "65535:65535/65535.65535"}) {
    Text base = vardmol::OutboundBase(vardmol::ParseAddress(Text(address), false), r.MainAka,
                                      Text(r.Outbound));
    FUZZ_CHECK(base.view().substr(0, r.Outbound.size()) == r.Outbound.view());
    Text flow = base + r.FlowExt.view();
    FUZZ_CHECK(flow.size() <= 255);
  }
  Text upper = vardmol::UpperText(Text(r.Logfile));
  FUZZ_CHECK(upper.size() == r.Logfile.size());
  Text command(r.Execute);
  FUZZ_CHECK(command.view() == r.Execute.view());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxFile) size = kMaxFile;
  const std::string path = vardmol::fuzz::WriteScratchFile("VARDMOL.INI", data, size);

  // The module-level record is what the program uses; start it dirty so
  // that a load that leaves old bytes behind shows.
  std::memset(static_cast<void*>(&vardmol::Settings), 0xA5, sizeof vardmol::Settings);
  std::int32_t result = vardmol::LoadSettingsFrom(Text(path), vardmol::Settings);
  const SettingsRecord& r = vardmol::Settings;
  if (size < vardmol::kSettingsRecordSize) {
    FUZZ_CHECK(result == vardmol::kSettingsShort);
    FUZZ_CHECK(AllZero(r));
  } else {
    FUZZ_CHECK(result == vardmol::kSettingsLoaded);
    CheckLoaded(r, data);
  }
  UseFields(r);

  // What was loaded saves as exactly 408 bytes and loads back the same.
  const std::string copy = vardmol::fuzz::ScratchDir() + "/COPY.INI";
  FUZZ_CHECK(vardmol::SaveSettingsTo(Text(copy), r));
  SettingsRecord back;
  std::memset(static_cast<void*>(&back), 0x5A, sizeof back);
  FUZZ_CHECK(vardmol::LoadSettingsFrom(Text(copy), back) == vardmol::kSettingsLoaded);
  FUZZ_CHECK(std::memcmp(&back, &r, sizeof r) == 0);

  std::memset(static_cast<void*>(&vardmol::Settings), 0, sizeof vardmol::Settings);
  return 0;
}
