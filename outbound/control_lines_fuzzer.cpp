// Fuzz target: a control file of arbitrary bytes read the way the processing
// run reads it: LineReader to the end, StripComment on every line, TakeWord
// until the line is used up, and the words turned into addresses and base
// paths.
//
// The lines are compared with a plain model of the reader: a line ends at
// the first CR or LF (CR LF counts as one line end), is delivered as at most
// its first 255 characters, and the rest of a longer line is skipped.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "outbound/address.h"
#include "outbound/control_walk.h"
#include "outbound/outbound_path.h"
#include "services/files.h"
#include "services/line_reader.h"
#include "services/text.h"

namespace {

using vardmol::Text;

std::vector<std::string_view> ModelLines(std::string_view file) {
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  while (pos < file.size()) {
    std::size_t end = file.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = file.size();
    std::size_t length = end - pos;
    lines.push_back(file.substr(pos, length < 255 ? length : 255));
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
void UseWords(const std::vector<Text>& words) {
  Text first = words.empty() ? Text() : vardmol::UpperText(words[0]);
  Text second = words.size() < 2 ? Text() : vardmol::UpperText(words[1]);
  vardmol::FidoAddress pattern = vardmol::ParseAddress(second, true);
  vardmol::FidoAddress remote = vardmol::ParseAddress(first, false);
  vardmol::MatchAddress(remote, pattern);
  static const Text outbound(std::string(128, 'o'));
  Text base = vardmol::OutboundBase(first, vardmol::FidoAddress{2, 0x200, 1, 0}, outbound);
  FUZZ_CHECK(base.view().substr(0, outbound.size()) == outbound.view());
  Text flow = base + second;
  FUZZ_CHECK(flow.size() <= 255);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view file(reinterpret_cast<const char*>(data), size);
  if (size == 0) file = {};
  const std::string path = vardmol::fuzz::WriteScratchFile("VARDMOL.CFG", data, size);
  const std::vector<std::string_view> expected = ModelLines(file);

  std::int32_t h = vardmol::FileOpenRead(Text(path), vardmol::kModeReadDenyNone);
  FUZZ_CHECK(h != -1);
  vardmol::LineReader reader(h);
  std::size_t count = 0;
  for (;;) {
    Text line("stale");
    std::int32_t r = reader.ReadLine(line);
    if (r != 0) {
      FUZZ_CHECK(r == vardmol::kEndOfFile);
      FUZZ_CHECK(line.empty());
      break;
    }
    FUZZ_CHECK(count < expected.size());
    FUZZ_CHECK(line.view() == expected[count]);
    ++count;
    CheckStripComment(line);
    vardmol::StripComment(line);
    UseWords(CheckWords(line));
  }
  FUZZ_CHECK(count == expected.size());
  Text after;
  FUZZ_CHECK(reader.ReadLine(after) == vardmol::kEndOfFile);
  FUZZ_CHECK(vardmol::FileClose(h) == 0);
  return 0;
}
