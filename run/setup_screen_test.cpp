#include "run/setup_screen.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "outbound/address.h"
#include "run/settings.h"
#include "services/build_paths.h"
#include "tests/support/sandbox.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/tmux_pane.h"
#include "tui/dialogs.h"
#include "tui/field.h"
#include "tui/screen_fixture.h"

namespace vardmol {
namespace {

using e2e::ProgramPane;
using e2e::Sandbox;

// An existing directory whose name mixes letter cases.
const test::ScratchDir kMixedCaseScratch("vardmol-setup-Out");
const std::string& kMixedCaseDir = kMixedCaseScratch.path();

// The setup box: outer top-left corner at screen row 10, column 9 (0-based);
// window column c, row r is the screen cell (10 + r, 9 + c).
constexpr int kBoxTop = 10;
constexpr int kBoxLeft = 9;
constexpr int kValueCol = kBoxLeft + 13;

// Answers of the fake save, one per call; true once they are used up.
std::vector<bool> SaveAnswers;
int SaveCalls = 0;
SettingsRecord SavedRecord;
// The record the form edits.
SettingsRecord FormRecord;
bool FakeSave(const SettingsRecord& record) {
  bool ok =
      static_cast<std::size_t>(SaveCalls) < SaveAnswers.size() ? SaveAnswers[SaveCalls] : true;
  ++SaveCalls;
  if (ok) SavedRecord = record;
  SettingsError = ok ? 0 : EACCES;
  return ok;
}

// A key script: text is typed as character keys, a code as its KeyCode.
struct Key {
  std::string text;
  KeyCode code = 0;
  Key(const char* t) : text(t) {}  // NOLINT: scripts read as lists
  Key(KeyCode c) : code(c) {}      // NOLINT
};

class SetupScreenTest : public ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    HelpProc = NoHelpBox;
    InsertMode = true;
    SaveScreen();
    FormRecord = SettingsRecord{};
    SavedRecord = SettingsRecord{};
    SaveAnswers.clear();
    SaveCalls = 0;
    // A script that runs out would otherwise wait for ever.
    screen.SetKeyWhenEmpty(KeyStroke{0, 0x44});
  }
  void Run(const std::vector<Key>& keys) {
    for (const Key& k : keys) {
      if (k.code != 0) {
        screen.PushKeyCode(k.code);
      } else {
        screen.PushText(k.text);
      }
    }
    RunSetupForm(FormRecord, FakeSave);
  }
  // Settings that pass the form's checks.
  static void MakeValid() {
    FormRecord.MainAka = ParseAddress("2:200/1", false);
    FormRecord.Outbound = "/tmp";
    FormRecord.FlowExt = ".HID";
  }
  // Characters and one attribute of a run of cells in the setup box.
  std::string BoxText(int row, int col, int n) {
    return screen.TextAt(kBoxTop + row, kBoxLeft + col, n);
  }
};

TEST_F(SetupScreenTest, NewUserTypesTheFiveValuesAndF10SavesThem) {
  Run({kKeyEnter, "2:200/17",
       kKeyEnter, kKeyDown,  //
       kKeyEnter, kMixedCaseDir.c_str(),
       kKeyEnter, kKeyDown,  //
       kKeyEnter, "/tmp/Vardmol.log",
       kKeyEnter, kKeyDown,  //
       kKeyEnter, ".hid",
       kKeyEnter, kKeyDown,  //
       kKeyEnter, "/usr/bin/htick -c Toss",
       kKeyEnter, kKeyF10});
  ASSERT_EQ(SaveCalls, 1);
  EXPECT_EQ(screen.EmptyReads(), 0u);
  EXPECT_EQ(SavedRecord.MainAka, ParseAddress("2:200/17", false));
  // Paths and the command keep their letter case; the extension is
  // upper-cased as it is typed.
  EXPECT_EQ(SavedRecord.Outbound, kMixedCaseDir);
  EXPECT_EQ(SavedRecord.Logfile, "/tmp/Vardmol.log");
  EXPECT_EQ(SavedRecord.FlowExt, ".HID");
  EXPECT_EQ(SavedRecord.Execute, "/usr/bin/htick -c Toss");

  // The form stays drawn: title, labels, and the values in the hot colour.
  EXPECT_EQ(BoxText(0, 27, 7), " Setup ");
  EXPECT_EQ(screen.AttrAt(kBoxTop, kBoxLeft + 28), 0x1B);
  const char* labels[] = {"Main AKA  ", "Outbound  ", "Logfile   ", "Flow Ext  ", "Execute   "};
  const char* values[] = {"2:200/17", kMixedCaseDir.c_str(), "/tmp/Vardmol.log", ".HID",
                          "/usr/bin/htick -c Toss"};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(BoxText(2 + i, 2, 10), labels[i]);
    EXPECT_EQ(screen.TextAt(kBoxTop + 2 + i, kValueCol, static_cast<int>(std::strlen(values[i]))),
              values[i]);
    EXPECT_EQ(screen.AttrAt(kBoxTop + 2 + i, kValueCol), 0x1E) << "field " << i + 1;
  }
  // The help text of the selected field on the status line, "Esc Done" at
  // its right end.
  EXPECT_THAT(screen.RowText(24), ::testing::StartsWith(" Name of TIC-Processor and his "
                                                        "parameters "));
  EXPECT_THAT(screen.RowText(24), ::testing::EndsWith("Esc Done "));
  EXPECT_EQ(screen.AttrAt(24, 71), 0x74);
}

TEST_F(SetupScreenTest, TheBarMarksTheSelectedLabelAndStopsAtBothEnds) {
  // Up on the first field and Down on the last change nothing.
  MakeValid();
  Run({kKeyUp, kKeyEnter, "1:1/1", kKeyEnter, kKeyDown, kKeyDown, kKeyDown, kKeyDown, kKeyDown,
       kKeyDown, kKeyEnter, "cmd", kKeyEnter, kKeyEsc, "c", kKeyF10});
  EXPECT_EQ(SavedRecord.MainAka, ParseAddress("1:1/1", false));
  EXPECT_EQ(SavedRecord.Execute, "cmd");
  EXPECT_EQ(SavedRecord.Outbound, "/tmp");
}

// What the screen showed when a help key was read (during the key wait).
std::vector<std::uint8_t> AtHelpKey;
const StrictScreen* HelpScreen = nullptr;
void SnapshotAtHelpKey(KeyCode) {
  AtHelpKey = HelpScreen->Snapshot();
}

TEST_F(SetupScreenTest, BarCoversTheFirstEightLabelCellsWhileTheFormWaits) {
  MakeValid();
  HelpScreen = &screen;
  HelpProc = SnapshotAtHelpKey;
  Run({kKeyDown, kKeyDown, kKeyDown, kKeyF1, kKeyF10});
  ASSERT_FALSE(AtHelpKey.empty());
  auto attrAt = [&](const std::vector<std::uint8_t>& cells, int col) {
    return cells[((kBoxTop + 5) * kScreenCols + kBoxLeft + col) * 2 + 1];
  };
  // "Flow Ext", white on blue, shows blue on light grey under the bar.
  for (int col = 2; col < 10; ++col) EXPECT_EQ(attrAt(AtHelpKey, col), 0x71) << col;
  EXPECT_EQ(attrAt(AtHelpKey, 10), 0x1F);
  EXPECT_EQ(attrAt(AtHelpKey, 1), 0x17) << "the frame's inside";
  // Gone once the key has been read.
  std::vector<std::uint8_t> after = screen.Snapshot();
  for (int col = 2; col < 10; ++col) EXPECT_EQ(attrAt(after, col), 0x1F) << col;
  EXPECT_THAT(screen.RowText(24),
              ::testing::StartsWith(" Extension which is used for HIDDING flowfiles "));
}

struct LeavingCase {
  const char* name;
  std::vector<Key> keys;
  std::vector<bool> saveAnswers;
  int saveCalls;
};
void PrintTo(const LeavingCase& c, std::ostream* os) {
  *os << c.name;
}

class SetupLeavingTest : public SetupScreenTest,
                         public ::testing::WithParamInterface<LeavingCase> {};

TEST_P(SetupLeavingTest, SavesAndLeavesAsAnswered) {
  MakeValid();
  SaveAnswers = GetParam().saveAnswers;
  Run(GetParam().keys);
  EXPECT_EQ(SaveCalls, GetParam().saveCalls);
  EXPECT_EQ(screen.EmptyReads(), 0u) << "the form asked for more keys than the script had";
}

INSTANTIATE_TEST_SUITE_P(
    Keys, SetupLeavingTest,
    ::testing::Values(
        LeavingCase{"F10SavesAtOnce", {kKeyF10}, {}, 1},
        LeavingCase{"EscYesSaves", {kKeyEsc, kKeyEnter}, {}, 1},
        LeavingCase{"EscHotkeyYes", {kKeyEsc, "y"}, {}, 1},
        LeavingCase{"EscNoLeavesUnsaved", {kKeyEsc, "N"}, {}, 0},
        LeavingCase{"EscCancelStays", {kKeyEsc, "c", kKeyF10}, {}, 1},
        LeavingCase{"EscEscStays", {kKeyEsc, kKeyEsc, kKeyF10}, {}, 1},
        LeavingCase{"FailedF10KeepsTheForm", {kKeyF10, kKeyEnter, kKeyF10}, {false, true}, 2},
        LeavingCase{"FailedYesKeepsTheForm", {kKeyEsc, "y", kKeyEnter, kKeyEsc, "n"}, {false}, 1},
        LeavingCase{"OtherKeysAreIgnored", {"x", kKeyLeft, kKeyTab, kKeyF10}, {}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SetupScreenTest, FailedSaveKeepsTheEditedValuesOnTheForm) {
  MakeValid();
  SaveAnswers = {false};
  Run({kKeyDown, kKeyEnter, kKeyCtrlY, "/tmp/", kKeyEnter, kKeyF10, kKeyEnter, kKeyEsc, "n"});
  EXPECT_EQ(SaveCalls, 1);
  EXPECT_EQ(FormRecord.Outbound, "/tmp");  // the final '/' is dropped
  EXPECT_EQ(screen.TextAt(kBoxTop + 3, kValueCol, 5), "/tmp ");
}

struct AddressCase {
  const char* typed;
  const char* shown;
};
void PrintTo(const AddressCase& c, std::ostream* os) {
  *os << '"' << c.typed << '"';
}

class SetupAddressTest : public SetupScreenTest,
                         public ::testing::WithParamInterface<AddressCase> {};

TEST_P(SetupAddressTest, AddressIsStoredParsedAndShownFormatted) {
  MakeValid();
  Run({kKeyEnter, kKeyCtrlY, GetParam().typed, kKeyEnter, kKeyF10});
  EXPECT_EQ(FormatAddress(SavedRecord.MainAka), GetParam().shown);
  std::string shown = GetParam().shown;
  EXPECT_EQ(screen.TextAt(kBoxTop + 2, kValueCol, 20), shown + std::string(20 - shown.size(), ' '));
}

INSTANTIATE_TEST_SUITE_P(Texts, SetupAddressTest,
                         ::testing::Values(AddressCase{"2:200", "2:200/0"},
                                           AddressCase{"2:200/17.3", "2:200/17.3"},
                                           AddressCase{"2:a200/1", "2:200/1"}),
                         [](const auto& info) {
                           std::string name = "Typed_";
                           for (const char* p = info.param.typed; *p; ++p) {
                             name += (*p == ':' || *p == '/' || *p == '.') ? '_' : *p;
                           }
                           return *info.param.typed ? name : "Nothing";
                         });

TEST_F(SetupScreenTest, LoadedValuesAreShownAsTheyAreAndLongOnesCut) {
  std::string longPath = "/var/spool/fido/outbound/with/a/rather/long/Name/Of/Sixty/Ch";
  ASSERT_EQ(longPath.size(), 60u);
  FormRecord.Outbound = longPath;
  FormRecord.FlowExt = ".hid";              // as read from a file, not upper-cased
  Run({kKeyF10, kKeyEnter, kKeyEsc, "n"});  // the outbound does not exist
  EXPECT_EQ(screen.TextAt(kBoxTop + 3, kValueCol, 48), longPath.substr(0, 48));
  EXPECT_EQ(screen.CharAt(kBoxTop + 3, kValueCol + 48), 0x10);
  EXPECT_EQ(screen.TextAt(kBoxTop + 5, kValueCol, 4), ".hid");
  EXPECT_EQ(SaveCalls, 0);
}

// The form saves only settings that can work: a box (its text is checked in
// the terminal tests) is closed, the bar is on the field, nothing is saved.
struct RefusalCase {
  const char* name;
  void (*change)();
  std::uint16_t field;
};
void PrintTo(const RefusalCase& c, std::ostream* os) {
  *os << c.name;
}

class SetupRefusalTest : public SetupScreenTest,
                         public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(SetupRefusalTest, BoxNamesTheFieldAndNothingIsSaved) {
  MakeValid();
  GetParam().change();
  Run({kKeyF10, kKeyEnter, kKeyEsc, "n"});
  EXPECT_EQ(SaveCalls, 0);
  // The bar went to the field: the status line shows its help.
  const char* help[] = {" Your MAIN-AKA.", " Mailer masteroutbound", " Path and filename",
                        " Extension which", " Name of TIC-Processor"};
  EXPECT_THAT(screen.RowText(24), ::testing::StartsWith(help[GetParam().field - 1]));
  EXPECT_EQ(screen.EmptyReads(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Values, SetupRefusalTest,
    ::testing::Values(
        RefusalCase{"EmptyForm", [] { FormRecord = SettingsRecord{}; }, 1},
        RefusalCase{"NoOutbound", [] { FormRecord.Outbound = "/nonexistent/out"; }, 2},
        RefusalCase{"LogfileDirectoryMissing", [] { FormRecord.Logfile = "/nonexistent/v.log"; },
                    3},
        RefusalCase{"FlowExtIsAFlavour", [] { FormRecord.FlowExt = ".HLO"; }, 4},
        RefusalCase{"FlowExtMissing", [] { FormRecord.FlowExt = ""; }, 4},
        RefusalCase{"OutboundIsTheRoot", [] { FormRecord.Outbound = "///"; }, 2},
        // CP437 shows bytes below 32 as glyphs; the system
        // would get control characters.
        RefusalCase{"ControlInLogfile", [] { FormRecord.Logfile = "/tmp/a\nb.log"; }, 3},
        RefusalCase{"ControlInExecute", [] { FormRecord.Execute = "htick\x1b[2J toss"; }, 5}),
    [](const auto& info) { return std::string(info.param.name); });

// Without a terminal there is no form: a message on standard error, exit
// code 1, and no file is written, neither for a missing settings file nor
// for /SETUP beside an existing one.
TEST(SetupWithoutTerminalTest, EndsWithOneAndTouchesNothing) {
  Sandbox sandbox;
  if (!sandbox.ready()) GTEST_SKIP() << "VARDMOL_BIN is not set";

  auto missing = sandbox.Run({});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_THAT(missing.err, ::testing::HasSubstr("needs a terminal"));
  EXPECT_THAT(missing.err, ::testing::HasSubstr(sandbox.Path("VARDMOL.INI")));
  EXPECT_THAT(sandbox.Entries(), ::testing::ElementsAre("vardmol"));

  std::string ini(408, '\0');
  ini[16] = 4;
  ini.replace(17, 4, "/out");
  sandbox.Write("VARDMOL.INI", ini);
  auto setup = sandbox.Run({"/Setup"});
  EXPECT_EQ(setup.exitCode, 1);
  EXPECT_THAT(setup.err, ::testing::HasSubstr("needs a terminal"));
  EXPECT_EQ(sandbox.Read("VARDMOL.INI"), ini);
  EXPECT_THAT(sandbox.Entries(), ::testing::ElementsAre("VARDMOL.INI", "vardmol"));
}

// The real program on a real terminal: tmux runs it in an 80 x 25 pane and
// the keys go in as a user types them.
class SetupInTerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!e2e::HaveTmux()) GTEST_SKIP() << "tmux is not installed (package tmux)";
    if (!sandbox.ready()) GTEST_SKIP() << "VARDMOL_BIN is not set";
    pane = std::make_unique<ProgramPane>(sandbox.dir());
  }
  // Starts the program in the pane, keeping what the pane showed before it;
  // false when its form did not come up.
  bool Start() {
    if (!pane->Start("./vardmol")) return false;
    before = pane->WithColours();
    cursor = pane->Cursor();
    pane->Go();
    return pane->WaitForText(" Setup ") && pane->WaitForText("Esc Done");
  }
  std::string Pane() const { return pane->Text(); }
  // Keys by tmux name, or literal text after "=".
  void Send(const std::vector<std::string>& keys) {
    for (const std::string& k : keys) {
      if (k.rfind('=', 0) == 0) {
        pane->Type(k.substr(1));
      } else {
        pane->Keys(k);
      }
      // A key right behind Esc would be read as part of a key sequence.
      if (k == "Escape") std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
  }
  bool WaitFor(const std::string& text) const { return pane->WaitForText(text); }
  // True once the pane shows these colours again.
  bool WaitForColours(const std::string& colours) const {
    return e2e::WaitFor([&] { return pane->WithColours() == colours; });
  }
  int ExitCode() const { return pane->ExitCode(); }
  // The settings file with the given texts at their places.
  static std::string Record(const std::string& aka16, const std::vector<std::string>& texts) {
    std::string record(408, '\0');
    record.replace(0, 16, aka16);
    const std::size_t offsets[] = {16, 145, 274, 279};
    for (std::size_t i = 0; i < texts.size(); ++i) {
      record[offsets[i]] = static_cast<char>(texts[i].size());
      record.replace(offsets[i] + 1, texts[i].size(), texts[i]);
    }
    return record;
  }

  Sandbox sandbox;
  std::unique_ptr<ProgramPane> pane;
  std::string before;
  std::string cursor;
};

// The defaults a new record shows on the form.
struct DefaultsShown {
  std::string outbound, logfile;
};
DefaultsShown DefaultTexts(const Sandbox& sandbox) {
  return {kBuiltOutbound.empty() ? "/var/spool/ftn/outb" : std::string(kBuiltOutbound),
          kBuiltLogfile.empty() ? sandbox.Path("vardmol.log") : std::string(kBuiltLogfile)};
}

// 2:200/17 as the settings file holds it.
const std::string kAka2_200_17("\x02\0\0\0\0\x02\0\0\x17\0\0\0\0\0\0\0", 16);

TEST_F(SetupInTerminalTest, NewUserTypesTheFiveValuesAndF10WritesTheRecord) {
  const std::string out = sandbox.Path("Out");
  std::filesystem::create_directory(out);
  ASSERT_TRUE(Start()) << Pane();
  Send({"Enter",         "=2:200/17", "Enter",       "Down",  "Enter",
        "=" + out + "/", "Enter",     "Down",        "Enter", "=" + sandbox.Path("Vardmol.log"),
        "Enter",         "Down",      "Enter",       "=.hid", "Enter",
        "Down",          "Enter",     "=htick toss", "Enter", "F10"});
  ASSERT_EQ(ExitCode(), 0) << Pane();
  EXPECT_EQ(sandbox.Read("VARDMOL.INI"),
            Record(kAka2_200_17, {out, sandbox.Path("Vardmol.log"), ".HID", "htick toss"}));
  EXPECT_TRUE(pane->WaitForPane(before, cursor)) << "the screen is put back\n" << Pane();

  // --set with the values as typed writes the same bytes.
  const std::string formBytes = sandbox.Read("VARDMOL.INI");
  std::filesystem::remove(sandbox.Path("VARDMOL.INI"));
  auto set = sandbox.Run({"--set", "Main AKA=2:200/17", "Outbound=" + out + "/",
                          "Logfile=" + sandbox.Path("Vardmol.log"), "Flow Ext=.hid",
                          "Execute=htick toss"});
  ASSERT_EQ(set.exitCode, 0) << set.err;
  EXPECT_EQ(sandbox.Read("VARDMOL.INI"), formBytes);
}

// A first start: the form opens with the defaults of a new record, all but
// the main address. F10 then says what is wrong, the form stays, nothing is
// written.
TEST_F(SetupInTerminalTest, FirstStartShowsTheDefaultsAndF10WithoutAnAddressWritesNothing) {
  ASSERT_TRUE(Start()) << Pane();
  const DefaultsShown defaults = DefaultTexts(sandbox);
  EXPECT_TRUE(WaitFor(defaults.outbound)) << Pane();
  EXPECT_TRUE(WaitFor(defaults.logfile)) << Pane();
  EXPECT_TRUE(WaitFor("Flow Ext   .HID")) << Pane();
  Send({"F10"});
  ASSERT_TRUE(WaitFor("Main AKA: not set")) << Pane();
  EXPECT_FALSE(std::filesystem::exists(sandbox.Path("VARDMOL.INI")));
  Send({"Enter"});
  ASSERT_TRUE(pane->WaitWithoutText("not set")) << Pane();
  // The question shows that the Esc was read alone, so "n" answers it.
  Send({"Escape"});
  ASSERT_TRUE(WaitFor("Save configuration ?")) << Pane();
  Send({"n"});
  ASSERT_EQ(ExitCode(), 0) << Pane();
  EXPECT_THAT(sandbox.Entries(), ::testing::Not(::testing::Contains("VARDMOL.INI")));
}

// A directory the user may not write to: the box gives the system's reason
// and the form stays. Run as nobody when the tests run as root.
TEST_F(SetupInTerminalTest, SaveInAReadOnlyDirectoryShowsTheReason) {
  namespace fs = std::filesystem;
  const std::string ro = sandbox.Path("ro");
  fs::create_directory(ro);
  fs::copy_file(sandbox.program(), ro + "/vardmol");
  fs::permissions(ro + "/vardmol", fs::perms::owner_all | fs::perms::group_read |
                                       fs::perms::group_exec | fs::perms::others_read |
                                       fs::perms::others_exec);
  fs::permissions(ro, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                          fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(sandbox.dir(), fs::perms::others_exec | fs::perms::group_exec,
                  fs::perm_options::add);
  const std::string runAs =
      ::geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
  ASSERT_TRUE(pane->Start(runAs + "./ro/vardmol")) << Pane();
  pane->Go();
  ASSERT_TRUE(WaitFor(" Setup ")) << Pane();
  Send({"Enter", "=2:200/17", "Enter", "Down", "Enter", "=/tmp", "Enter", "Down", "Down", "Enter",
        "=.hid", "Enter", "F10"});
  ASSERT_TRUE(WaitFor("Cannot save " + ro + "/VARDMOL.INI: Permission denied")) << Pane();
  Send({"Enter", "Escape"});
  ASSERT_TRUE(WaitFor("Save configuration ?")) << Pane();
  Send({"n"});
  EXPECT_EQ(ExitCode(), 0) << Pane();
  fs::permissions(ro, fs::perms::owner_all, fs::perm_options::add);
  EXPECT_EQ(std::distance(fs::directory_iterator(ro), fs::directory_iterator()), 1);
}

TEST_F(SetupInTerminalTest, EscThenNoWritesNothing) {
  ASSERT_TRUE(Start()) << Pane();
  Send({"Enter", "=2:200/17", "Enter", "Escape"});
  ASSERT_TRUE(WaitFor("Save configuration ?")) << Pane();
  Send({"n"});
  ASSERT_EQ(ExitCode(), 0) << Pane();
  EXPECT_FALSE(std::filesystem::exists(sandbox.Path("VARDMOL.INI")));
}

// Cancel closes the question and gives back the form as it was, bar and
// edits included; nothing is written until the form is saved.
TEST_F(SetupInTerminalTest, EscThenCancelKeepsTheFormEditable) {
  ASSERT_TRUE(Start()) << Pane();
  const std::string out = sandbox.dir();
  Send({"Down", "Enter", "C-y", "=" + out, "Enter"});
  ASSERT_TRUE(WaitFor(out)) << Pane();
  std::string form = pane->Settled();
  Send({"Escape"});
  ASSERT_TRUE(WaitFor("Save configuration ?")) << Pane();
  Send({"c"});
  ASSERT_TRUE(WaitForColours(form)) << Pane();
  EXPECT_FALSE(std::filesystem::exists(sandbox.Path("VARDMOL.INI")));

  Send({"Down", "Enter", "C-y", "=/tmp/v.log", "Enter", "Up", "Up", "Enter", "=2:200/17", "Enter",
        "Down", "Down", "Down", "Enter", "=.hid", "Enter", "F10"});
  ASSERT_EQ(ExitCode(), 0) << Pane();
  EXPECT_EQ(sandbox.Read("VARDMOL.INI"), Record(kAka2_200_17, {out, "/tmp/v.log", ".HID"}));
}

// F1 opens the toolkit's help box over the form: 22 x 7 with its shadow at
// column 30, row 10. Closing it gives the form back cell for cell, and keys
// go to the form again.
TEST_F(SetupInTerminalTest, F1ShowsTheHelpBoxAndTheFormGoesOn) {
  ASSERT_TRUE(Start()) << Pane();
  std::string form = pane->Settled();
  Send({"F1"});
  ASSERT_TRUE(WaitFor("No help available")) << Pane();
  pane->Settled();
  std::vector<std::u32string> rows = pane->Rows();
  ASSERT_GE(rows.size(), 16u) << Pane();
  for (int r = 9; r <= 15; ++r) ASSERT_GE(rows[r].size(), 51u) << Pane();
  EXPECT_EQ(rows[9][29], U'\u2552');
  EXPECT_NE(rows[9].substr(30, 19).find(U" Help "), std::u32string::npos) << Pane();
  EXPECT_EQ(rows[9][49], U'\u2555');
  EXPECT_EQ(rows[10].substr(30, 19), U" No help available ");
  EXPECT_NE(rows[12].substr(30, 19).find(U"OK"), std::u32string::npos) << Pane();
  EXPECT_EQ(rows[14][29], U'\u2558');
  EXPECT_EQ(rows[14][49], U'\u255B');

  Send({"Enter"});
  ASSERT_TRUE(WaitForColours(form)) << Pane();
  Send({"Enter", "=2:200/17", "Enter", "Down", "Enter", "C-y", "=/tmp", "Enter", "Down", "Down",
        "Enter", "=.hid", "Enter", "F10"});
  ASSERT_EQ(ExitCode(), 0) << Pane();
  EXPECT_EQ(sandbox.Read("VARDMOL.INI"),
            Record(kAka2_200_17, {"/tmp", sandbox.Path("vardmol.log"), ".HID"}));
}

// Ctrl+C asks whether to abort, in a box 38 x 7 with its shadow at column
// 22, row 10; No puts the form back as it was and the form still saves.
TEST_F(SetupInTerminalTest, CtrlCAsksAndNoGoesOnWithTheForm) {
  ASSERT_TRUE(Start()) << Pane();
  Send({"Enter", "=2:200/17", "Enter"});
  ASSERT_TRUE(WaitFor("2:200/17")) << Pane();
  std::string form = pane->Settled();
  Send({"C-c"});
  ASSERT_TRUE(WaitFor("Do you want abbort this session ?")) << Pane();
  pane->Settled();
  std::vector<std::u32string> rows = pane->Rows();
  ASSERT_GE(rows.size(), 16u) << Pane();
  ASSERT_GE(rows[9].size(), 59u) << Pane();
  ASSERT_GE(rows[14].size(), 59u) << Pane();
  EXPECT_EQ(rows[9][21], U'\u2552');
  EXPECT_EQ(rows[9][57], U'\u2555');
  EXPECT_EQ(rows[10].substr(23, 33), U"Do you want abbort this session ?");
  EXPECT_EQ(rows[14][21], U'\u2558');
  EXPECT_EQ(rows[14][57], U'\u255B');

  Send({"n"});
  ASSERT_TRUE(WaitForColours(form)) << Pane();
  Send(
      {"Down", "Enter", "C-y", "=/tmp", "Enter", "Down", "Down", "Enter", "=.hid", "Enter", "F10"});
  ASSERT_EQ(ExitCode(), 0) << Pane();
  EXPECT_EQ(sandbox.Read("VARDMOL.INI"),
            Record(kAka2_200_17, {"/tmp", sandbox.Path("vardmol.log"), ".HID"}));
}

// After No a later Ctrl+C asks again; Yes ends with 0, writes nothing, and
// the pane shows what it showed before the program, cursor included.
TEST_F(SetupInTerminalTest, SecondCtrlCAsksAgainAndYesEndsWithThePaneAsBefore) {
  ASSERT_TRUE(Start()) << Pane();
  Send({"Enter", "=2:200/17", "Enter"});
  ASSERT_TRUE(WaitFor("2:200/17")) << Pane();
  Send({"C-c"});
  ASSERT_TRUE(WaitFor("Do you want abbort this session ?")) << Pane();
  Send({"n"});
  ASSERT_TRUE(pane->WaitWithoutText("abbort")) << Pane();
  Send({"C-c"});
  ASSERT_TRUE(WaitFor("Do you want abbort this session ?")) << Pane();
  Send({"y"});
  ASSERT_EQ(ExitCode(), 0) << Pane();
  EXPECT_TRUE(pane->WaitForPane(before, cursor)) << Pane();
  EXPECT_FALSE(std::filesystem::exists(sandbox.Path("VARDMOL.INI")));
}

}  // namespace
}  // namespace vardmol
