// Fuzz target: the settings file as a run loads it. The input is the whole
// file, cut at 1,000 bytes: it is loaded, checked as a run checks it before
// acting on it, its fields read as the run and the form read them, stored
// again through the table as the form stores them, and saved and loaded back.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "outbound/address.h"
#include "outbound/aka_rules.h"
#include "outbound/outbound_path.h"
#include "run/settings.h"
#include "services/text.h"

namespace {

using vardmol::SettingCheck;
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

// The text fields by their place in the file: length byte, capacity.
struct Field {
  int number;  // the setting's number in the form's order
  std::size_t offset, capacity;
};
constexpr Field kTextFields[] = {{2, 16, 128}, {3, 145, 128}, {4, 274, 4}, {5, 279, 128}};

// A plain model of the run's check on the file's bytes: the number of the
// first setting a run must refuse, 0 when it may act on them.
int FirstRefusedField(const std::uint8_t* file, const SettingsRecord& r) {
  const vardmol::FidoAddress aka = r.MainAka;
  if (aka == vardmol::FidoAddress{}) return 1;
  const Text shown = vardmol::FormatAddress(aka);
  // The form and --set take at most 20 characters of address.
  if (shown.size() > 20 || !vardmol::IsExactAddress(shown.view()) ||
      !(vardmol::ParseAddress(shown, false) == aka)) {
    return 1;
  }
  for (const Field& f : kTextFields) {
    const std::size_t length = file[f.offset];
    if (length > f.capacity) return f.number;
    const std::string_view value(reinterpret_cast<const char*>(file + f.offset + 1), length);
    for (unsigned char c : value) {
      if (c < 0x20 || c == 0x7F) return f.number;
    }
    if (f.number == 4) {
      if (length < 2 || value[0] != '.') return 4;
      for (unsigned char c : value.substr(1)) {
        const bool alnum =
            (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (!alnum) return 4;
      }
      if (vardmol::IsMailerExtension(value)) return 4;
    }
  }
  return 0;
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
  FUZZ_CHECK(r.Outbound.size() <= 128 && r.Logfile.size() <= 128);
  FUZZ_CHECK(r.FlowExt.size() <= 4 && r.Execute.size() <= 128);
}

// A record a run accepts is one the form could have written: every value,
// typed again into an empty record, is stored the same and passes again.
void StoreAgain(const SettingsRecord& r) {
  SettingsRecord typed;
  for (const vardmol::SettingInfo& s : vardmol::kSettingTable) {
    const Text value = s.value(r);
    FUZZ_CHECK(value.size() <= s.capacity);
    s.store(typed, value);
    FUZZ_CHECK(s.value(typed) == value);
    FUZZ_CHECK(s.storedLength(typed) == s.storedLength(r));
  }
  FUZZ_CHECK(vardmol::FirstSettingProblem(typed, SettingCheck::kStored).field == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxFile) size = kMaxFile;
  const std::string path = vardmol::fuzz::WriteScratchFile("VARDMOL.INI", data, size);

  // Start dirty, so that a load that leaves old bytes behind shows.
  SettingsRecord r;
  std::memset(static_cast<void*>(&r), 0xA5, sizeof r);
  std::int32_t result = vardmol::LoadSettingsFrom(Text(path), r);
  if (size < vardmol::kSettingsRecordSize) {
    FUZZ_CHECK(result == vardmol::kSettingsShort);
    FUZZ_CHECK(AllZero(r));
  } else {
    FUZZ_CHECK(result == vardmol::kSettingsLoaded);
    // The file's first 408 bytes as they stand, length bytes too.
    FUZZ_CHECK(std::memcmp(&r, data, sizeof r) == 0);
  }
  UseFields(r);

  // The run's check agrees with the model, and a refusal says what is wrong.
  const vardmol::SettingProblem problem = vardmol::FirstSettingProblem(r, SettingCheck::kStored);
  if (result == vardmol::kSettingsLoaded) {
    FUZZ_CHECK(problem.field == FirstRefusedField(data, r));
  }
  FUZZ_CHECK(problem.field >= 0 && problem.field <= 5);
  FUZZ_CHECK(problem.text.empty() == (problem.field == 0));
  if (problem.field != 0) {
    const std::string line = vardmol::ProblemLine(problem);
    FUZZ_CHECK(line.rfind(vardmol::kSettingTable[problem.field - 1].name, 0) == 0);
  } else {
    StoreAgain(r);
  }

  // What was loaded saves as exactly 408 bytes and loads back the same.
  const std::string copy = vardmol::fuzz::ScratchDir() + "/COPY.INI";
  FUZZ_CHECK(vardmol::SaveSettingsTo(Text(copy), r));
  SettingsRecord back;
  std::memset(static_cast<void*>(&back), 0x5A, sizeof back);
  FUZZ_CHECK(vardmol::LoadSettingsFrom(Text(copy), back) == vardmol::kSettingsLoaded);
  FUZZ_CHECK(std::memcmp(&back, &r, sizeof r) == 0);
  return 0;
}
