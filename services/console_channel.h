// The console output channel: a 128-character buffer handed to a writer,
// CR LF line end; and the plain writers to standard output and error.
#pragma once

#include <cstddef>
#include <string_view>

namespace vardmol {

// Receives the buffered characters of the console output channel.
using ConsoleWriterProc = void (*)(const char* chars, std::size_t count);
extern ConsoleWriterProc ConsoleWriter;

void ConsoleWrite(std::string_view text);
void ConsoleNewLine();
void ConsoleFlush();  // hands the buffer to the writer now
// The writer installed at start: writes to standard output.
void StandardOutputWriter(const char* chars, std::size_t count);
// Writes all of text to standard error (messages outside the console
// channel); a failure is not reported.
void StandardErrorWrite(std::string_view text);

}  // namespace vardmol
