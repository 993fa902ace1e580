#include "run/settings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/scratch_dir.h"

namespace vardmol {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

class SettingsFileTest : public ::testing::Test {
 protected:
  void SetUp() override { path_ = (dir_ / "VARDMOL.INI").string(); }

  void WriteBytes(const Bytes& bytes) {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }
  Bytes ReadBytes() const {
    std::ifstream in(path_, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }
  static Bytes RecordBytes(const SettingsRecord& r) {
    Bytes b(sizeof r);
    std::memcpy(b.data(), &r, sizeof r);
    return b;
  }

  test::ScratchDir scratch_{"vardmol-ini"};
  fs::path dir_ = scratch_.path();
  std::string path_;
};

// The example record: 2:200/17, C:\MAIL\OUT, C:\LOG\VARDMOL.LOG, .HID, no command.
Bytes ExampleBytes() {
  Bytes b(kSettingsRecordSize, 0);
  const unsigned char aka[16] = {0x02, 0, 0, 0, 0x00, 0x02, 0, 0, 0x17, 0, 0, 0, 0, 0, 0, 0};
  std::memcpy(b.data(), aka, sizeof aka);
  auto put = [&](std::size_t offset, const char* s) {
    b[offset] = static_cast<unsigned char>(std::strlen(s));
    std::memcpy(b.data() + offset + 1, s, std::strlen(s));
  };
  put(16, "C:\\MAIL\\OUT");
  put(145, "C:\\LOG\\VARDMOL.LOG");
  put(274, ".HID");
  b[279] = 0;
  return b;
}

TEST_F(SettingsFileTest, SavesTheExampleRecordByteForByteAndLoadsItBack) {
  SettingsRecord r;
  r.MainAka = ParseAddress("2:200/17", false);
  r.Outbound = "C:\\MAIL\\OUT";
  r.Logfile = "C:\\LOG\\VARDMOL.LOG";
  r.FlowExt = ".HID";
  ASSERT_TRUE(SaveSettingsTo(Text(path_), r));
  EXPECT_EQ(ReadBytes(), ExampleBytes());

  SettingsRecord back;
  ASSERT_EQ(LoadSettingsFrom(Text(path_), back), kSettingsLoaded);
  EXPECT_EQ(RecordBytes(back), ExampleBytes());
  EXPECT_EQ(back.Outbound.str(), "C:\\MAIL\\OUT");
  EXPECT_EQ(back.FlowExt.str(), ".HID");
  EXPECT_TRUE(back.Execute.empty());
}

TEST_F(SettingsFileTest, LoadResultByFileLength) {
  struct Case {
    std::size_t length;
    std::int32_t result;
  } const cases[] = {{0, kSettingsShort},    {16, kSettingsShort},   {407, kSettingsShort},
                     {408, kSettingsLoaded}, {409, kSettingsLoaded}, {4096, kSettingsLoaded}};
  for (const auto& c : cases) {
    Bytes b = ExampleBytes();
    b.resize(c.length, 0x5A);
    WriteBytes(b);
    SettingsRecord r;
    r.Outbound = "left over";  // must not survive a failed load
    r.MainAka = {1, 2, 3, 4};
    EXPECT_EQ(LoadSettingsFrom(Text(path_), r), c.result) << c.length;
    Bytes want = c.result == kSettingsLoaded ? ExampleBytes() : Bytes(kSettingsRecordSize, 0);
    EXPECT_EQ(RecordBytes(r), want) << c.length;
  }
  fs::remove(path_);
  SettingsRecord r;
  EXPECT_EQ(LoadSettingsFrom(Text(path_), r), kSettingsMissing);
  EXPECT_EQ(RecordBytes(r), Bytes(kSettingsRecordSize, 0));
  // A directory of that name is there but cannot be read as the file.
  fs::create_directory(path_);
  EXPECT_EQ(LoadSettingsFrom(Text(path_), r), kSettingsUnreadable);
  EXPECT_EQ(SettingsError, EISDIR);
}

TEST_F(SettingsFileTest, LengthByteAboveCapacityReadsAsTheCapacity) {
  Bytes b(kSettingsRecordSize, 'x');
  std::memset(b.data(), 0, 16);
  b[16] = 200;   // Outbound, capacity 128
  b[145] = 129;  // Logfile, capacity 128
  b[274] = 9;    // FlowExt, capacity 4
  b[279] = 255;  // Execute, capacity 128
  b[275] = '.';
  b[279 + 128] = 'E';  // last byte of the record
  WriteBytes(b);
  SettingsRecord r;
  ASSERT_EQ(LoadSettingsFrom(Text(path_), r), kSettingsLoaded);
  EXPECT_EQ(r.Outbound.len, 128);
  EXPECT_EQ(r.Logfile.len, 128);
  EXPECT_EQ(r.FlowExt.str(), ".xxx");
  EXPECT_EQ(r.Execute.size(), 128u);
  EXPECT_EQ(r.Execute.view().back(), 'E');
  // Nothing of the next field is read as part of one.
  EXPECT_EQ(r.Outbound.view(), std::string(128, 'x'));
}

TEST_F(SettingsFileTest, SaveOverLongerFileLeavesExactlyOneRecordAndNoTemporary) {
  WriteBytes(Bytes(5000, 0xEE));
  SettingsRecord r;
  r.FlowExt = ".HID";
  ASSERT_TRUE(SaveSettingsTo(Text(path_), r));
  EXPECT_EQ(ReadBytes(), RecordBytes(r));
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_)) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST_F(SettingsFileTest, FailedSaveReportsFalseAndKeepsTheOldFile) {
  WriteBytes(ExampleBytes());
  SettingsRecord r;
  EXPECT_FALSE(SaveSettingsTo(Text((dir_ / "missing" / "VARDMOL.INI").string()), r));
  EXPECT_EQ(SettingsError, ENOENT);  // the reason the form shows
  // A name too long for a temporary beside it cannot be saved safely.
  EXPECT_FALSE(SaveSettingsTo(Text(std::string(252, 'a')), r));
  EXPECT_EQ(ReadBytes(), ExampleBytes());
}

// The form stores "ausgänge" in CP437 (0x84); the directory on disk has its
// UTF-8 name, and that is what the checks must look at.
TEST_F(SettingsFileTest, SettingChecksLookAtTheUtf8NamesOfCp437Paths) {
  fs::create_directory(dir_ / "ausg\u00E4nge");
  SettingsRecord r;
  r.MainAka = ParseAddress(Text("2:200/17"), false);
  r.Outbound = Text((dir_ / "ausg\x84nge").string());
  r.Logfile = Text((dir_ / "ausg\x84nge" / "vardmol.log").string());
  r.FlowExt = Text(".HID");
  const SettingProblem problem = FirstSettingProblem(r);
  EXPECT_EQ(problem.field, 0) << problem.text;
}

}  // namespace
}  // namespace vardmol
