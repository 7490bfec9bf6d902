// Console output and input.
#pragma once
#include <cstdarg>
#include <string>

namespace platform {

// printf to standard output, flushed at once (progress output must show while the
// hardware call that follows blocks).
void ConsolePrintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void ConsoleVPrintf(const char* fmt, va_list ap);
void ConsoleWrite(const std::string& text);
// Reads one line from standard input without its line end; false at end of input.
bool ConsoleReadLine(std::string& line);
// Text of a system error number (strerror).
std::string SystemErrorText(int err);

}  // namespace platform
