/*
 * Gathers console text in one buffer and hands it to the replaceable ConsoleWriter when the buffer
 * fills, at a line end or on request. Text for standard error bypasses that buffer. Buffer and
 * writer are shared by the whole process without a lock.
 */
#include "services/console_channel.h"

#include <unistd.h>

#include <cstring>

#include "services/runtime_internal.h"
#include "services/standard_output.h"
#include "services/write_all.h"

namespace vardmol {

ConsoleWriterProc ConsoleWriter = StandardOutputWriter;

namespace {

constexpr std::size_t kConsoleBufferSize = 128;

struct ConsoleChannel {
  char buffer[kConsoleBufferSize];
  std::size_t count = 0;
};
ConsoleChannel Channel;

}  // namespace

void runtime_internal::ResetConsoleChannel() {
  Channel.count = 0;
  ConsoleWriter = StandardOutputWriter;
}

void ConsoleFlush() {
  std::size_t count = Channel.count;
  // Emptied before the call, so a flush made from inside the writer does not send the same
  // characters again.
  Channel.count = 0;
  if (count > 0 && ConsoleWriter != nullptr) ConsoleWriter(Channel.buffer, count);
}

void ConsoleWrite(std::string_view text) {
  while (!text.empty()) {
    // At least 1, because a full buffer is flushed below: 300 characters into an empty buffer go
    // out as 128 and 128, and 44 stay.
    const std::size_t room = kConsoleBufferSize - Channel.count;
    const std::size_t n = text.size() < room ? text.size() : room;
    std::memcpy(Channel.buffer + Channel.count, text.data(), n);
    Channel.count += n;
    text.remove_prefix(n);
    if (Channel.count == kConsoleBufferSize) ConsoleFlush();
  }
}

void ConsoleNewLine() {
  ConsoleWrite("\r\n");
  ConsoleFlush();
}

void StandardErrorWrite(std::string_view text) {
  FlushStandardOutput();  // keeps the order where both go to one place
  WriteAll(STDERR_FILENO, text);
}

void StandardOutputWriter(const char* chars, std::size_t count) {
  FlushStandardOutput();
  WriteAll(STDOUT_FILENO, std::string_view(chars, count));
}

}  // namespace vardmol
