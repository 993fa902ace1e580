#include "outbound/control_check.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <utility>

#include "outbound/address.h"
#include "outbound/aka_rules.h"
#include "outbound/control_walk.h"
#include "services/files.h"
#include "services/line_reader.h"
#include "services/text.h"

namespace vardmol {
namespace {

constexpr std::size_t kLineMax = 255;

bool ReadWhole(const Text& path, std::string& bytes, int& error) {
  FileHandle h(FileOpenRead(SystemName{path.view()}, kModeReadDenyNone));
  if (!h) {
    error = errno != 0 ? errno : EISDIR;
    return false;
  }
  char buf[65536];
  for (;;) {
    errno = 0;
    std::int32_t got = FileRead(h.get(), buf, sizeof buf);
    if (got < 0) {
      error = errno != 0 ? errno : EIO;
      return false;
    }
    if (got == 0) break;
    bytes.append(buf, static_cast<std::size_t>(got));
  }
  return true;
}

}  // namespace

bool ReadControlStatements(const Text& path, std::vector<ControlStatement>& out, int& error) {
  std::string bytes;
  if (!ReadWhole(path, bytes, error)) return false;
  int number = 0;
  for (std::size_t i = 0; i < bytes.size();) {
    // A line ends at CR, LF or CR LF, as the run's line reader ends it.
    std::size_t end = bytes.find_first_of("\r\n", i);
    if (end == std::string::npos) end = bytes.size();
    ControlStatement s;
    s.line = ++number;
    s.cut = end - i > kLineMax;
    Text line(std::string_view(bytes).substr(i, std::min(end - i, kLineMax)));
    i = end;
    if (i < bytes.size() && bytes[i] == '\r') {
      ++i;
      if (i < bytes.size() && bytes[i] == '\n') ++i;
    } else if (i < bytes.size()) {
      ++i;  // the LF
    }
    StripComment(line);
    if (line.empty() && !s.cut) continue;
    std::string_view v = line.view();
    std::size_t lead = v.find_first_not_of(" \t");
    s.text = lead == std::string_view::npos ? "" : std::string(v.substr(lead));
    s.first = UpperText(TakeWord(line));
    s.second = UpperText(TakeWord(line));
    out.push_back(std::move(s));
  }
  return true;
}

std::vector<LineProblem> CheckControlStatements(const std::vector<ControlStatement>& statements,
                                                std::string_view flowExt) {
  std::vector<LineProblem> problems;
  int groupLine = 0;  // 0: outside a group
  std::string groupText;
  std::map<std::string, int> seen;  // address and flavour -> first line
  auto add = [&](int line, std::string message) { problems.push_back({line, std::move(message)}); };
  for (const ControlStatement& s : statements) {
    if (s.cut) add(s.line, "line longer than 255 characters, cut");
    if (s.first.empty()) continue;
    if (s.first == "GROUP") {
      if (groupLine != 0)
        add(groupLine, groupText + ": no END before line " + std::to_string(s.line));
      groupLine = s.line;
      groupText = s.text;
      if (s.second.empty()) {
        add(s.line, "GROUP without a pattern (it would match every address; write * for that)");
      } else if (!IsAddressPattern(s.second.view())) {
        add(s.line, s.text + ": pattern does not parse");
      }
    } else if (s.first == "END") {
      if (groupLine == 0) add(s.line, "END without GROUP");
      groupLine = 0;
    } else {
      AkaRefusal refusal = CheckAkaLine(s.first.view(), s.second.view(), flowExt);
      if (refusal != AkaRefusal::kNone) {
        add(s.line, s.text + ": " + std::string(RefusalReason(refusal)));
      }
      if (groupLine == 0) add(s.line, s.text + ": address line outside a group");
      if (refusal == AkaRefusal::kNone) {
        const std::string key =
            FormatAddress(ParseAddress(s.first, false)).str() + " " + s.second.str();
        auto [at, fresh] = seen.emplace(key, s.line);
        if (!fresh)
          add(s.line, s.text + ": same address and flavour as line " + std::to_string(at->second));
      }
    }
  }
  if (groupLine != 0) add(groupLine, groupText + ": no END");
  // In line order, as an editor walks them.
  std::stable_sort(problems.begin(), problems.end(),
                   [](const LineProblem& a, const LineProblem& b) { return a.line < b.line; });
  return problems;
}

}  // namespace vardmol
