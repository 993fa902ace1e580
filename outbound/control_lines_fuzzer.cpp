// Fuzz target: a control file of arbitrary bytes read through the one
// control-file reader (ControlFile) that the run, --check and --status use,
// and the words turned into addresses and base paths.
//
// Its statements are compared with a plain model: a line ends at the first
// CR or LF (CR LF counts as one line end), is taken as at most its first 255
// characters (the rest of a longer line is skipped), loses its comment
// (StripComment, checked on its own), and gives a statement when something
// is left or it was cut; the statement's words are the line's first two,
// upper-cased.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "outbound/address.h"
#include "outbound/control_file.h"
#include "outbound/outbound_path.h"
#include "services/line_reader.h"
#include "services/text.h"

namespace {

using vardmol::Text;

struct ModelLine {
  std::string_view text;
  bool cut;
};

std::vector<ModelLine> ModelLines(std::string_view file) {
  std::vector<ModelLine> lines;
  std::size_t pos = 0;
  while (pos < file.size()) {
    std::size_t end = file.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = file.size();
    std::size_t length = end - pos;
    lines.push_back({file.substr(pos, length < 255 ? length : 255), length > 255});
    if (end == file.size()) break;
    pos = end + (file[end] == '\r' && end + 1 < file.size() && file[end + 1] == '\n' ? 2 : 1);
  }
  return lines;
}

bool IsJunk(char c) {
  return c == ' ' || c == '\t' || c == 26 || c == ';' || c == '%';
}
bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

void CheckStripComment(const Text& original) {
  Text line = original;
  std::size_t kept = vardmol::StripComment(line);
  std::string_view before = original.view(), after = line.view();
  FUZZ_CHECK(kept == after.size());
  FUZZ_CHECK(before.substr(0, after.size()) == after);
  FUZZ_CHECK(after.find('%') == std::string_view::npos);
  if (before.find('%') == std::string_view::npos)
    FUZZ_CHECK(after.find(';') == std::string_view::npos);
  FUZZ_CHECK(after.empty() || !IsJunk(after.back()));
  // Only junk was cut between the kept part and the comment.
  std::size_t cut = before.find('%');
  if (cut == std::string_view::npos) cut = before.find(';');
  if (cut == std::string_view::npos) cut = before.size();
  for (std::size_t i = after.size(); i < cut; ++i) FUZZ_CHECK(IsJunk(before[i]));
}

// Words come out in order, without leading blanks and without spaces; the
// text shrinks with every call, and a text of blanks gives one empty word.
std::vector<Text> CheckWords(const Text& original) {
  std::vector<Text> words;
  Text rest = original;
  std::size_t searchFrom = 0;
  for (std::size_t guard = 0; !rest.empty(); ++guard) {
    FUZZ_CHECK(guard <= original.size());
    std::size_t before = rest.size();
    Text word = vardmol::TakeWord(rest);
    FUZZ_CHECK(rest.size() < before);
    FUZZ_CHECK(word.view().find(' ') == std::string_view::npos);
    if (word.empty()) {
      FUZZ_CHECK(rest.empty());
      break;
    }
    FUZZ_CHECK(!IsBlank(word[0]));
    std::size_t at = original.view().find(word.view(), searchFrom);
    FUZZ_CHECK(at != std::string_view::npos);
    searchFrom = at + word.size();
    words.push_back(word);
  }
  return words;
}

// What a statement does with its first two words.
void UseWords(const vardmol::ControlStatement& s) {
  vardmol::FidoAddress pattern = vardmol::ParseAddress(s.second, true);
  vardmol::FidoAddress remote;
  if (!vardmol::ReadExactAddress(s.first.view(), remote)) {
    remote = vardmol::ParseAddress(s.first, false);
  } else {
    FUZZ_CHECK(remote == vardmol::ParseAddress(s.first, false));
  }
  vardmol::MatchAddress(remote, pattern);
  static const Text outbound(std::string(128, 'o'));
  Text base = vardmol::OutboundBase(remote, vardmol::FidoAddress{2, 0x200, 1, 0}, outbound);
  FUZZ_CHECK(base.view().substr(0, outbound.size()) == outbound.view());
  Text flow = base + s.second;
  FUZZ_CHECK(flow.size() <= 255);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view file(reinterpret_cast<const char*>(data), size);
  if (size == 0) file = {};
  const std::string path = vardmol::fuzz::WriteScratchFile("VARDMOL.CFG", data, size);
  const std::vector<ModelLine> lines = ModelLines(file);

  vardmol::ControlFile reader;
  int error = 0;
  FUZZ_CHECK(reader.Open(Text(path), error));
  vardmol::ControlStatement s;
  std::size_t next = 0;  // the model line to look at
  while (reader.Next(s)) {
    // The model's next line with something left on it.
    Text stripped;
    for (;; ++next) {
      FUZZ_CHECK(next < lines.size());
      Text line(lines[next].text);
      CheckStripComment(line);
      vardmol::StripComment(line);
      if (!line.empty() || lines[next].cut) {
        stripped = line;
        break;
      }
    }
    FUZZ_CHECK(s.line == static_cast<int>(next + 1));
    FUZZ_CHECK(s.cut == lines[next].cut);
    const std::vector<Text> words = CheckWords(stripped);
    const Text first = words.empty() ? Text() : vardmol::UpperText(words[0]);
    const Text second = words.size() < 2 ? Text() : vardmol::UpperText(words[1]);
    FUZZ_CHECK(s.first == first && s.second == second);
    std::string_view v = stripped.view();
    FUZZ_CHECK(s.text == v.substr(std::min(v.find_first_not_of(" \t"), v.size())));
    using Kind = vardmol::StatementKind;
    const Kind kind = first.empty()      ? Kind::kCutEmpty
                      : first == "GROUP" ? Kind::kGroup
                      : first == "END"   ? Kind::kEnd
                                         : Kind::kAka;
    FUZZ_CHECK(s.kind == kind);
    UseWords(s);
    ++next;
  }
  FUZZ_CHECK(reader.Error() == 0);
  // Nothing the reader left out had anything on it.
  for (; next < lines.size(); ++next) {
    Text line(lines[next].text);
    FUZZ_CHECK(vardmol::StripComment(line) == 0 && !lines[next].cut);
  }
  FUZZ_CHECK(!reader.Next(s));
  return 0;
}
