// The log writer.
#include "log/log_writer.h"

#include <cerrno>
#include <string>
#include <string_view>

#include "services/cp437.h"
#include "services/files.h"
#include "services/runtime.h"

namespace vardmol {

std::string LogPath;
LogOpenFailureProc LogOpenFailed = nullptr;

namespace {

constexpr std::string_view kProgramId = "VRDM";
// LF, as every other log on the system ends its lines.
constexpr std::string_view kLineEnd = "\n";

void AppendToLog(std::string_view bytes) {
  if (LogPath.empty()) return;
  FileHandle handle(FileOpenAppend(SystemName{LogPath}, kModeReadWriteDenyNone));
  if (!handle) {
    // The line is lost; the next one tries again. Said once, not per line.
    static bool told = false;
    if (!told && LogOpenFailed != nullptr) {
      told = true;
      LogOpenFailed(LogPath, errno);
    }
    return;
  }
  FileWrite(handle.get(), bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

}  // namespace

Text LogPrefixAt(char level, const DateParts& date, const TimeParts& time) {
  Text prefix;
  prefix += level;
  prefix += ' ';
  prefix += ZeroPadNumber(date.day, 2);
  prefix += ' ';
  prefix += (date.month >= 1 && date.month <= 12) ? MonthNames[date.month - 1] : "???";
  prefix += ' ';
  prefix += ZeroPadNumber(time.hour, 2);
  prefix += ':';
  prefix += ZeroPadNumber(time.minute, 2);
  prefix += ':';
  prefix += ZeroPadNumber(time.second, 2);
  prefix += ' ';
  prefix += kProgramId;
  prefix += ' ';
  return prefix;
}

Text LogPrefix(char level) {
  // One reading of the clock: a line written at midnight must not get the
  // time of one day and the date of the next.
  DateParts date{};
  TimeParts time{};
  CurrentDateTime(date, time);
  return LogPrefixAt(level, date, time);
}

void LogLine(char level, const Text& text) {
  if (level != '+') {
    ConsoleWrite(text.view());
    ConsoleNewLine();
  }
  if (LogPath.empty()) return;
  // A text too long for one 255-character line is cut; the line end stays.
  Text line = LogPrefix(level);
  line += text.view().substr(0, kLogLineMax - kLineEnd.size() - line.size());
  // The log file is UTF-8, the text that standard output shows (the prefix
  // is ASCII).
  AppendToLog(SystemCopy(line.view()) + std::string(kLineEnd));
}

void LogBlankLine() {
  AppendToLog(kLineEnd);
}

}  // namespace vardmol
