// Console output and input.
#pragma once
#include <string>

namespace platform {

// printf to standard output, flushed at once (progress output must show while the
// hardware call that follows blocks).
void ConsolePrintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void ConsoleWrite(const std::string& text);
// Text of a system error number (strerror).
std::string SystemErrorText(int err);

}  // namespace platform
