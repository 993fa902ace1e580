#include "services/standard_output.h"

#include <unistd.h>

#include <cstring>

#include "services/write_all.h"

namespace vardmol {

namespace {

struct OutputBuffer {
  char chars[kStandardOutputBufferSize];
  std::size_t count = 0;
};
OutputBuffer Output;

// On a terminal (a headless run with TERM=dumb) every text goes out at
// once, as the C library does for its terminal streams, so that the user
// sees each line when it is written.
bool OnTerminal() {
  static const bool terminal = isatty(STDOUT_FILENO) == 1;
  return terminal;
}

}  // namespace

void BufferedStandardOutput(std::string_view text) {
  if (text.size() > kStandardOutputBufferSize - Output.count) FlushStandardOutput();
  if (text.size() > kStandardOutputBufferSize) {
    WriteAll(STDOUT_FILENO, text);  // output that cannot be taken is lost
    return;
  }
  std::memcpy(Output.chars + Output.count, text.data(), text.size());
  Output.count += text.size();
  if (OnTerminal()) FlushStandardOutput();
}

void FlushStandardOutput() {
  // Emptied before the write, so that a flush from the exit sequence during
  // this one does not write the same bytes twice.
  std::size_t count = Output.count;
  Output.count = 0;
  WriteAll(STDOUT_FILENO, std::string_view(Output.chars, count));
}

}  // namespace vardmol
