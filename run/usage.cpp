/*
 * Answers the command-line requests that need no run, help and version, and reports a usage error.
 * InfoRequestOf sorts the first argument word into an InfoRequest; AnswerInfoRequest turns that
 * into text through VersionText or UsageText and writes it to standard output. UsageText builds
 * one string from fixed text and the names and directories in use, helped by the small functions
 * above it. AnswerUsageError is separate and writes to standard error. No state is kept between
 * calls.
 */
#include "run/usage.h"

#include <unistd.h>

#include <string>

#include "run/fatal_report.h"
#include "services/command_words.h"
#include "services/console_channel.h"
#include "services/error_line.h"
#include "services/process.h"
#include "services/version.h"
#include "services/write_all.h"

namespace vardmol {

namespace {

// The directory the program takes its files from, as shown: "./" when the
// path has none (the files are then opened from the working directory).
std::string ShownDirectory(const Text& exePath) {
  Text dir = DirPart(exePath);
  return dir.empty() ? std::string("./") : dir.str();
}

// Drops as many characters as DirPart returns, so it relies on DirPart giving the unchanged
// beginning of the path. A path without a directory comes back whole.
std::string BaseNameOf(const Text& path) {
  return std::string(path.view().substr(DirPart(path).size()));
}

// One line of the file list: the name in a 14-column field, or on a line of
// its own when it is longer.
std::string FileEntry(const std::string& name) {
  std::string line = "  " + name;
  // An 11-character name gets 3 blanks, so the description starts at column 16 (2 + 11 + 3), in
  // line with the fixed entries. A name of exactly 14 already goes on its own line, since no blank
  // would be left to separate it.
  if (name.size() < 14) {
    line.append(14 - name.size(), ' ');
  } else {
    line += "\n                ";
  }
  return line;
}

}  // namespace

// The comparison is exact and stops at the first word: `--help x` asks for help, while `LOGFILE
// --help` and `-H` give kNone, as does an empty command line.
InfoRequest InfoRequestOf(int argc, char** argv) {
  // The word the run itself reads as CommandWord(1).
  Text word = WordOf(ArgumentText(argc, argv), 1);
  if (word == "-h" || word == "--help") return InfoRequest::kHelp;
  if (word == "--version") return InfoRequest::kVersion;
  return InfoRequest::kNone;
}

std::string UsageText(std::string_view exePathText, std::string_view instanceDir,
                      DirSource source) {
  // Text holds 255 characters, so a longer path is cut here before it is split into directory and
  // name.
  const Text exePath(exePathText);
  std::string dir = ShownDirectory(exePath);
  // Where the directory came from, and how to choose another.
  const std::string other =
      std::string(" (--dir DIR or ") + kInstanceDirVariable + "=DIR chooses another)";
  std::string where = "in the directory of the program";
  std::string from = "beside the program" + other;
  // Without an instance directory source is not looked at, so the default argument kOption does
  // not make the text say "from --dir". With "/srv/fido" and kOption the heading becomes "in the
  // instance directory (/srv/fido/)" and "from --dir".
  if (!instanceDir.empty()) {
    dir = instanceDir;
    // back() needs the non-empty string tested above. "/srv/fido" gains a slash, "/" stays as it
    // is.
    if (dir.back() != '/') dir += '/';
    where = "in the instance directory";
    // Each origin names only the ways that can still override it: none for --dir, --dir for the
    // variable, both for a built-in directory. There is no default case, so a new DirSource value
    // without a case here would keep the "beside the program" wording.
    switch (source) {
      case DirSource::kOption:
        from = "from --dir";
        break;
      case DirSource::kEnvironment:
        from = std::string("from ") + kInstanceDirVariable + " (--dir DIR chooses another)";
        break;
      case DirSource::kBuiltIn:
      case DirSource::kProgram:
        from = "built in" + other;
        break;
    }
  }
  // A name or directory may hold control characters: shown escaped.
  dir = EscapeControls(dir);
  // Escaping comes after the path is split, because BaseNameOf counts characters of the raw path.
  std::string name = EscapeControls(BaseNameOf(exePath));
  std::string text;
  // "Usage: " and the indent of the following lines are both 7 characters, and the name is the
  // same in each, so the descriptions line up whatever the program is called. A new line must keep
  // 26 characters between name and description.
  text += "Usage: " + name + "                          toss mode\n";
  text += "       " + name + " LOGFILE                  toss mode, logging to LOGFILE\n";
  text += "       " + name + " LOGFILE ADDRESS 2 FILE   release mode\n";
  text += "       " + name + " /SETUP                   edit the settings\n";
  text += "       " + name + " --status                 what is held right now\n";
  text += "       " + name + " --check                  lint the settings and the control file\n";
  text += "       " + name + " --show-settings          the five settings, one per line\n";
  text += "       " + name + " --set NAME=VALUE...      change settings without the form\n";
  text += "       " + name + " --recover                hide what an interrupted run left shown\n";
  text += "       " + name + " --release-all            show every hidden flow file, for good\n";
  text += "       " + name + " -h | --help | --version\n";
  text += "       " + name + " (-C | --dir) DIR ...     any of these, with the files in DIR\n";
  // The figures in this text, such as 408 bytes and the exit codes, are typed in and not taken
  // from constants, so a change to them elsewhere must be repeated here. An exit status keeps only
  // its low 8 bits, hence 558 is seen as 46 (558 - 512).
  text +=
      "\n"
      "Hides FidoNet flow files from the mailer by renaming them to a hiding\n"
      "extension, and shows them again, for the groups of addresses listed in the\n"
      "control file.\n"
      "\n"
      "Run modes:\n"
      "  toss mode     show every hidden flow file of the control file, run the TIC\n"
      "                processor command, hide the flow files again; systems whose\n"
      "                busy flag (.bsy) exists are left alone\n"
      "  release mode  show the hidden flow files of every group whose pattern\n"
      "                matches ADDRESS, busy or not; FILE is created when missing\n"
      "  /SETUP        the setup screen (any letter case; needs a terminal); it also\n"
      "                opens whenever VARDMOL.INI is missing or shorter than 408 bytes\n"
      "  --release-all every hidden flow file of the control file shown, as release\n"
      "                runs for every group would, and not hidden again (before\n"
      "                VARDMOL is taken out of use); busy systems are skipped\n"
      "  On a terminal, a run ends with one line of counts and the log's path.\n"
      "\n"
      "Tools (they rename nothing and write no log):\n"
      "  --status      one row per address line: group, address, flavour, state\n"
      "                (hidden, shown, both, twins, pending, none), busy flag (age,\n"
      "                pid, running or gone), lines of the flow file, its path; then a\n"
      "                summary line and any pending record of an interrupted run.\n"
      "                An aligned table on a terminal, else tab-separated with a header\n"
      "  --check       one FILE:LINE: message line per problem, then the count; exit 1\n"
      "                when anything was found\n"
      "  --set         NAME is a setting as --show-settings prints it, in any letter\n"
      "                case, blanks optional (\"Flow Ext=.HID\", flowext=.HID); the\n"
      "                values pass the setup screen's checks or nothing is written\n"
      "  A log file whose name begins with - is given as ./-name.\n"
      "\n"
      "Files, " +
      where + " (" + dir + "),\n" + from +
      ":\n"
      "  VARDMOL.INI   the settings: main AKA, outbound, log file, hiding extension,\n"
      "                processor command (written by the setup screen)\n"
      "  VARDMOL.CFG   the control file: GROUP <pattern>, <address> <.ext> lines, END\n" +
      FileEntry(EscapeControls(BaseNameOf(ErrorFileOf(exePath)))) +
      "one line per fatal runtime error\n"
      "\n"
      "Exit codes:\n"
      "  0             every ordinary end, also when files could not be renamed\n"
      "  1             the setup screen was asked for without a terminal; --check\n"
      "                found problems; --status, --show-settings or --set could not\n"
      "                read the files or --set refused a value; --recover left\n"
      "                something pending; --release-all left something hidden\n"
      "  2             a usage error: an unknown option, an option after the run's\n"
      "                words, a word longer than 255 characters, an instance\n"
      "                directory (-C / --dir, VARDMOL_DIR, built in) that does not\n"
      "                exist\n"
      "  128+N         ended by signal N (SIGTERM, SIGHUP and the other signals that\n"
      "                end a process; SIGINT, SIGQUIT without a terminal)\n"
      "  200-218       fatal runtime error, e.g. 216 processor fault, 202 stack\n"
      "                overflow; 558 (memory exhausted) reaches the shell as 46\n"
      "\n"
      "See vardmol(1) for the control-file format.\n";
  return text;
}

std::string VersionText() {
  return "vardmol " + std::string(kVersion) + "\n";
}

// Whatever is not kVersion gets the usage text, kNone included, so the caller has to rule out
// kNone first.
int AnswerInfoRequest(InfoRequest request, const char* argv0, std::string_view instanceDir,
                      DirSource source) {
  // The path is worked out from argv0 directly, so SetCommandLine need not have been called.
  std::string text = request == InfoRequest::kVersion
                         ? VersionText()
                         : UsageText(ExecutablePath(argv0), instanceDir, source);
  return WriteAll(STDOUT_FILENO, text) ? 0 : 1;
}

int AnswerUsageError(const std::string& error) {
  ErrorLine(error);
  // The hint uses the fixed name vardmol, unlike the usage text, which shows the name of the
  // executable.
  StandardErrorWrite("Try `vardmol --help' for more information.\n");
  return 2;
}

}  // namespace vardmol
