/*
 * Writes formatted or plain text to standard output, flushing after each call.
 */
#include "platform/Console.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace platform {

void ConsolePrintf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stdout, fmt, ap);
    va_end(ap);
    std::fflush(stdout);
}

void ConsoleWrite(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

// The strerror text is copied into the returned string at once.
std::string SystemErrorText(int err) { return std::strerror(err); }

}  // namespace platform
