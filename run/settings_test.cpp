#include "run/settings.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "services/build_paths.h"
#include "services/process.h"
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

TEST_F(SettingsFileTest, LengthByteAboveCapacityReadsAsTheCapacityAndIsRefused) {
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
  // Kept as the file has them, so that the checks see them.
  EXPECT_EQ(r.Outbound.len, 200);
  EXPECT_EQ(r.Outbound.size(), 128u);
  EXPECT_EQ(r.Logfile.size(), 128u);
  EXPECT_EQ(r.FlowExt.str(), ".xxx");
  EXPECT_EQ(r.Execute.size(), 128u);
  EXPECT_EQ(r.Execute.view().back(), 'E');
  // Nothing of the next field is read as part of one.
  EXPECT_EQ(r.Outbound.view(), std::string(128, 'x'));
  r.MainAka = ParseAddress(Text("2:200/17"), false);
  const SettingProblem problem = FirstSettingProblem(r, SettingCheck::kStored);
  EXPECT_EQ(problem.field, 2);
  EXPECT_EQ(ProblemLine(problem),
            "Outbound: length byte 200 is more than the field's 128 characters");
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
  const SettingProblem problem = FirstSettingProblem(r, SettingCheck::kSave);
  EXPECT_EQ(problem.field, 0) << problem.text;
}

// The record as a run loads it: what the form and --set could not have
// written is refused, naming the setting; nothing on disk is looked at.
TEST(SettingChecks, StoredRecordsTheFormCouldNotHaveWritten) {
  SettingsRecord good;
  good.MainAka = ParseAddress(Text("2:200/17"), false);
  good.Outbound = "/no/such/outbound";  // a run finds out on its own
  good.Logfile = "/no/such/dir/vardmol.log";
  good.FlowExt = ".hid";
  good.Execute = "htick toss";
  ASSERT_EQ(FirstSettingProblem(good, SettingCheck::kStored).field, 0);
  struct Case {
    const char* name;
    void (*damage)(SettingsRecord&);
    int field;
    const char* text;
  };
  const Case cases[] = {
      {"no Main AKA", [](SettingsRecord& r) { r.MainAka = {}; }, 1, "not set (it has no default"},
      {"wildcard digits in Main AKA", [](SettingsRecord& r) { r.MainAka.Net = 0xFF; }, 1,
       "not one exact address"},
      {"Main AKA longer than the form's field",
       [](SettingsRecord& r) { r.MainAka = ParseAddress(Text("4095:65535/65535.65535"), false); },
       1, "22 characters written out, more than the field's 20 characters"},
      {"Main AKA that reads back otherwise", [](SettingsRecord& r) { r.MainAka.Node = 0x0D; }, 1,
       "not one exact address"},
      {"zero byte in Outbound", [](SettingsRecord& r) { r.Outbound.len = 40; }, 2,
       "a control character (code 0) at character 18"},
      {"newline in Logfile", [](SettingsRecord& r) { r.Logfile = "/tmp/a\nb"; }, 3,
       "a control character (code 10) at character 7"},
      {"Flow Ext length byte", [](SettingsRecord& r) { r.FlowExt.len = 5; }, 4,
       "length byte 5 is more than the field's 4 characters"},
      {"Flow Ext a flavour", [](SettingsRecord& r) { r.FlowExt = ".hlo"; }, 4,
       "an extension the mailer uses"},
      {"DEL in Execute", [](SettingsRecord& r) { r.Execute = "rm\x7f"; }, 5,
       "a control character (code 127) at character 3"},
      {"Execute length byte", [](SettingsRecord& r) { r.Execute.len = 200; }, 5,
       "length byte 200 is more than"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SettingsRecord r = good;
    c.damage(r);
    const SettingProblem problem = FirstSettingProblem(r, SettingCheck::kStored);
    EXPECT_EQ(problem.field, c.field);
    EXPECT_EQ(problem.text.rfind(c.text, 0), 0u) << problem.text;
  }
}

// A new record: the package's paths when the build names them, else an
// outbound where Debian keeps it and the log in the instance directory.
TEST(SettingChecks, DefaultsOfANewRecord) {
  const SettingsRecord r = DefaultSettings();
  EXPECT_EQ(r.MainAka, FidoAddress{});
  EXPECT_EQ(r.FlowExt, ".HID");
  EXPECT_TRUE(r.Execute.empty());
  EXPECT_EQ(r.Outbound.view(), kBuiltOutbound.empty() ? "/var/spool/ftn/outb" : kBuiltOutbound);
  EXPECT_EQ(r.Logfile.str(), kBuiltLogfile.empty() ? ProgramDir().str() + "vardmol.log"
                                                   : std::string(kBuiltLogfile));
  // Only the missing address stands between a new record and a run.
  EXPECT_EQ(FirstSettingProblem(r, SettingCheck::kStored).field, 1);
}

// --check's extras: a directory this user cannot write, and a root run on an
// outbound that belongs to another user.
class SettingLintTest : public SettingsFileTest {};

// Outbound's and Logfile's --check problems as an unprivileged user sees
// them: as user 65534 in a child when the tests run as root (root may write
// anywhere), else as this user.
std::vector<std::string> LintAsUnprivileged(const SettingsRecord& r) {
  auto problems = [&r] {
    return SettingProblemOf(1, r, SettingCheck::kLint) + "|" +
           SettingProblemOf(2, r, SettingCheck::kLint);
  };
  std::string text;
  if (::geteuid() != 0) {
    text = problems();
  } else {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
      const std::string got = problems();
      (void)!::write(fds[1], got.data(), got.size());
      ::_exit(0);
    }
    ::close(fds[1]);
    char buffer[512];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) {
      text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    ::waitpid(pid, nullptr, 0);
  }
  const std::size_t bar = text.find('|');
  if (bar == std::string::npos) return {text};
  return {text.substr(0, bar), text.substr(bar + 1)};
}

TEST_F(SettingLintTest, UnwritableDirectoriesAndAnotherUsersOutbound) {
  const fs::path out = dir_ / "out";
  fs::create_directory(out);
  SettingsRecord r;
  r.MainAka = ParseAddress(Text("2:200/17"), false);
  r.Outbound = Text(out.string());
  r.Logfile = Text((out / "vardmol.log").string());
  r.FlowExt = ".HID";
  r.Execute = "true";
  EXPECT_EQ(FirstSettingProblem(r, SettingCheck::kLint).field, 0);

  // The outbound and the log's directory readable but not writable.
  const fs::perms readOnly = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                             fs::perms::group_exec | fs::perms::others_read |
                             fs::perms::others_exec;
  fs::permissions(dir_, readOnly);
  fs::permissions(out, readOnly);
  EXPECT_EQ(LintAsUnprivileged(r),
            (std::vector<std::string>{"not writable by this user", "not writable by this user"}));
  // The form and --set do not ask for it: the mailer's user may be another.
  EXPECT_EQ(SettingProblemOf(1, r, SettingCheck::kSave), "");
  fs::permissions(out, fs::perms::owner_all);
  fs::permissions(dir_, fs::perms::owner_all);

  if (::geteuid() != 0) {
    GTEST_SKIP() << "an outbound of another user needs a run as root";
  }
  ASSERT_EQ(::chown(out.c_str(), 65534, 65534), 0);
  const std::string problem = SettingProblemOf(1, r, SettingCheck::kLint);
  EXPECT_NE(problem.find("uid 65534)"), std::string::npos) << problem;
  EXPECT_NE(problem.find("a run as root would leave files there that belong to root"),
            std::string::npos)
      << problem;
  EXPECT_EQ(SettingProblemOf(1, r, SettingCheck::kSave), "");
}

}  // namespace
}  // namespace vardmol
