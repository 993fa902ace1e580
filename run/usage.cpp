#include "run/usage.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <string>

namespace vardmol {

namespace {

// The first word of argv[1..] joined by blanks: a run of characters above
// the blank, as the run-time support splits the argument text.
std::string FirstWord(int argc, char** argv) {
  std::string word;
  for (int i = 1; i < argc; ++i) {
    for (const char* p = argv[i]; *p != '\0'; ++p) {
      if (static_cast<unsigned char>(*p) > ' ') {
        word += *p;
      } else if (!word.empty()) {
        return word;
      }
    }
    if (!word.empty()) return word;
  }
  return word;
}

std::string DirectoryOf(std::string_view path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string("./")
                                         : std::string(path.substr(0, slash + 1));
}

std::string BaseNameOf(std::string_view path) {
  std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The error file follows the program file's own name, without its extension.
std::string ErrorFileName(std::string_view exePath) {
  std::string base = BaseNameOf(exePath);
  std::size_t dot = base.rfind('.');
  if (dot != std::string::npos) base.erase(dot);
  return base + ".ERR";
}

// One line of the file list: the name in a 14-column field, or on a line of
// its own when it is longer.
std::string FileEntry(const std::string& name) {
  std::string line = "  " + name;
  if (name.size() < 14) {
    line.append(14 - name.size(), ' ');
  } else {
    line += "\n                ";
  }
  return line;
}

bool WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

InfoRequest InfoRequestOf(int argc, char** argv) {
  std::string word = FirstWord(argc, argv);
  if (word == "-h" || word == "--help") return InfoRequest::kHelp;
  if (word == "--version") return InfoRequest::kVersion;
  return InfoRequest::kNone;
}

std::string UsageText(std::string_view exePath) {
  std::string dir = DirectoryOf(exePath);
  std::string name = BaseNameOf(exePath);
  std::string text;
  text += "Usage: " + name + "                          toss mode\n";
  text += "       " + name + " LOGFILE                  toss mode, logging to LOGFILE\n";
  text += "       " + name + " LOGFILE ADDRESS 2 FILE   release mode\n";
  text += "       " + name + " /SETUP                   edit the settings\n";
  text += "       " + name + " -h | --help | --version\n";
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
      "\n"
      "Files, in the directory of the program (" +
      dir +
      "):\n"
      "  VARDMOL.INI   the settings: main AKA, outbound, log file, hiding extension,\n"
      "                processor command (written by the setup screen)\n"
      "  VARDMOL.CFG   the control file: GROUP <pattern>, <address> <.ext> lines, END\n" +
      FileEntry(ErrorFileName(exePath)) +
      "one line per fatal runtime error\n"
      "\n"
      "Exit codes:\n"
      "  0             every ordinary end, also when files could not be renamed\n"
      "  1             the setup screen was asked for without a terminal\n"
      "  128+N         ended by signal N (SIGTERM, SIGHUP; SIGINT, SIGQUIT without\n"
      "                a terminal)\n"
      "  200-218       fatal runtime error, e.g. 216 processor fault, 202 stack\n"
      "                overflow; 558 (memory exhausted) reaches the shell as 46\n"
      "\n"
      "See vardmol(1) for the control-file format.\n";
  return text;
}

std::string VersionText() {
  return std::string("vardmol ") + VARDMOL_VERSION + "\n";
}

std::string ExecutablePath(const char* argv0) {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n > 0) return std::string(buf, static_cast<std::size_t>(n));
  return argv0 != nullptr ? std::string(argv0) : std::string("vardmol");
}

int AnswerInfoRequest(InfoRequest request, const char* argv0) {
  std::string text =
      request == InfoRequest::kVersion ? VersionText() : UsageText(ExecutablePath(argv0));
  return WriteAll(STDOUT_FILENO, text) ? 0 : 1;
}

}  // namespace vardmol
