#include "run/main_program.h"

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "outbound/address.h"
#include "outbound/busy_flag.h"
#include "outbound/control_walk.h"
#include "outbound/pending_record.h"
#include "platform/console.h"
#include "run/command_line.h"
#include "run/fatal_report.h"
#include "run/settings.h"
#include "run/setup_screen.h"
#include "run/tools.h"
#include "run/usage.h"
#include "services/command_words.h"
#include "services/cp437.h"
#include "services/error_line.h"
#include "services/files.h"
#include "services/instance_files.h"
#include "services/instance_trust.h"
#include "services/process.h"
#include "services/runtime.h"
#include "services/text.h"
#include "services/version.h"
#include "tui/dialogs.h"
#include "tui/toolkit.h"
#include "tui/windows.h"

namespace vardmol {
namespace {

std::string DirLessName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The run's instance files and their descriptors (and its locks), kept to
// the end of the process: the exit sequence outlives MainProgram's frame.
InstanceFiles& Instance() {
  static InstanceFiles files(ProgramDir().str(), DirLessName(ErrorFile().str()));
  return files;
}

// The walk's part of the command line. A release run opens (or creates) its
// release file first; when that fails, the run is a toss run.
WalkRequest WalkRequestOf(const CommandLine& line, const SettingsRecord& settings) {
  WalkRequest request;
  // The log path in the system's form: the setting's UTF-8 copy, or the
  // command-line word as it came.
  request.logPath = line.logPath.empty() ? settings.Logfile.CStr() : line.logPath.str();
  if (line.mode == RunMode::kRelease) {
    std::int32_t h = FileOpenAppend(SystemName{line.releaseFile.view()}, kModeReadWriteDenyNone);
    request.remote = ParseAddress(line.remote, false);
    request.release = h != -1;
    if (request.release) {
      // Held open on purpose until the program ends (the mailer waits for
      // it to be released).
      static FileHandle releaseFile;
      releaseFile = FileHandle(h);
    } else {
      request.releaseError = errno;
      request.unopenedReleaseFile = line.releaseFile.str();
    }
  }
  return request;
}

}  // namespace

// The two rows of the header window: name and version, description and
// "Fidonet " at the right end; release date, credit and a short text at the
// right end. The right-aligned run of the first row moves what follows to
// the second row.
Text Banner() {
  const std::string alt{kMarkAlt, kMarkTitle};  // markup state 6 on and off
  std::string b;
  b += " " + alt + "VARDMOL v" + std::string(kVersion) + alt;
  b += "  Changes the file-attach status of flow files";
  b += {kMarkRight, kMarkTitle};
  b += "Fidonet ";
  b += kMarkLeft + alt + " (04-Nov-97)" + alt;
  b += "     Hides held mail from the mailer, shows it again";
  b += {kMarkRight, kMarkTitle};
  b += "Freeware ";
  return Text(b);
}

// The order of the hooks installed here (exit handlers, exception hook,
// console writer, platform shutdown, help procedure), who chains to whom and
// what Ctrl+C and a fatal error go through: doc/architecture.md.
void StartProgram(int argc, char** argv) {
  StartRuntime(argc, argv);
  // Lives until the process ends: the exit sequence still draws on it.
  static std::unique_ptr<Console> console = CreateConsole();
  SetActiveConsole(console.get());
  InitToolkit();

  ChainFatalExitHandler();
  // In front of the fatal report: a busy flag held at a fatal end goes first.
  ChainBusyFlagExitHandler();
  OpenWindow(kHeaderArea, kFrame, kHeaderScheme);
  WriteAt(1, 1, Banner());
}

namespace {

// Settings a run cannot use: headless, one line on standard error; on a
// terminal, a box with the file and what is wrong on rows of their own. Then
// the run ends with exit code 1, nothing touched.
[[noreturn]] void RefuseSettings(const std::string& what, const std::string& why) {
  if (ActiveConsole().Headless()) {
    ErrorLine(what + (why.empty() ? "" : ": " + why) + ": nothing done");
  } else {
    const std::string row = "\r\n" + std::string(1, kMarkCentre);
    std::string text = kMarkCentre + ShownCp437(EscapeControls(what));
    if (!why.empty()) text += row + ShownCp437(EscapeControls(why));
    MessageBox(kQuestionScheme, Text(" Settings "), text + row + "Nothing done.", &OkButtons, 0);
  }
  EndProgram(1);
}

}  // namespace

void OpenProcessingWindow() {
  OpenWindow(kWorkArea, kFrame, kWorkScheme);
}

int MainProgram(int argc, char** argv) {
  // First of all: a fatal error from here on (memory that runs out while the
  // command line is read) is reported in the error file and on stderr.
  ChainFatalExitHandler();
  const CommandLine line = ParseCommandLine(argc, argv);
  if (line.mode == RunMode::kUsageError) return AnswerUsageError(line.error);
  // The run's own words are those after the instance-directory option.
  // Kept for the whole process: the run-time support notes argv.
  static std::vector<char*> runWords;
  runWords = RunWords(argc, argv, line.optionArgs);
  argc -= line.optionArgs;
  argv = runWords.data();
  if (!line.instanceDir.empty()) SetInstanceDir(Text(line.instanceDir));
  // -h, --help and --version are answered before anything starts: no screen,
  // no settings, no file touched.
  const char* argv0 = argc > 0 ? argv[0] : nullptr;
  if (line.mode == RunMode::kHelp) {
    return AnswerInfoRequest(InfoRequest::kHelp, argv0, line.instanceDir, line.dirSource);
  }
  if (line.mode == RunMode::kVersion) return AnswerInfoRequest(InfoRequest::kVersion, argv0);
  // Every other run first makes sure of its directory (as root, becoming its
  // owner) before it opens a file there; the program's path names the
  // directory and the error file.
  SetCommandLine(argc, argv);
  const std::string refusal =
      TrustInstanceDir(ProgramDir().str(), ErrorFile().view().substr(ProgramDir().size()));
  if (!refusal.empty()) {
    ErrorLine(refusal);
    return 1;
  }
  // The sysop's tools draw no screen and write no log.
  if (line.mode == RunMode::kStatus || line.mode == RunMode::kCheck ||
      line.mode == RunMode::kShowSettings || line.mode == RunMode::kSet) {
    return RunTool(line);
  }

  StartProgram(argc, argv);
  // The run's record; static, as the exit sequence outlives this frame.
  static SettingsRecord settings;
  const std::int32_t loaded = LoadSettings(settings);
  if (loaded == kSettingsUnreadable) {
    // Not a first start: the file is there, so no form may be saved over it.
    RefuseSettings("cannot read " + SettingsFile().str() + " (" + SystemReason(SettingsError) + ")",
                   "");
  }
  // --recover never opens the form: it runs before anyone could fill it in.
  if (line.mode == RunMode::kRecover && loaded != kSettingsLoaded)
    EndProgram(PendingRecordExists(Instance()) ? 1 : 0);
  // Nor does --release-all: without settings it knows no outbound.
  if (line.mode == RunMode::kReleaseAll && loaded != kSettingsLoaded)
    RefuseSettings(SettingsFile().str(), LoadProblem(loaded));
  if (loaded != kSettingsLoaded || line.mode == RunMode::kSetup) {
    RunSetup(loaded, settings);  // refuses to run without a terminal
  } else {
    // A record the form and --set could not have written (a damaged or
    // foreign file) is never acted on: its Execute would go to the shell.
    const SettingProblem problem = FirstSettingProblem(settings, SettingCheck::kStored);
    if (problem.field != 0) {
      RefuseSettings(SettingsFile().str(), ProblemLine(problem));
    }
    if (!line.tossNote.empty() && ActiveConsole().Headless()) ErrorLine(line.tossNote);
    OpenProcessingWindow();
    WalkRequest request = WalkRequestOf(line, settings);
    request.recover = line.mode == RunMode::kRecover;
    // A release run that matches every group; its log is the setting's.
    request.releaseAll = line.mode == RunMode::kReleaseAll;
    request.release = request.release || request.releaseAll;
    request.files = &Instance();
    EndProgram(WalkControlFile(settings, request));
  }
  EndProgram(0);
}

}  // namespace vardmol
