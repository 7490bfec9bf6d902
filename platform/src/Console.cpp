#include "platform/Console.h"

#include <cstdio>
#include <cstring>
#include <iostream>

namespace platform {

void ConsoleVPrintf(const char* fmt, va_list ap) {
    std::vfprintf(stdout, fmt, ap);
    std::fflush(stdout);
}

void ConsolePrintf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    ConsoleVPrintf(fmt, ap);
    va_end(ap);
}

void ConsoleWrite(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

bool ConsoleReadLine(std::string& line) {
    line.clear();
    int c;
    bool any = false;
    while ((c = std::fgetc(stdin)) != EOF) {
        any = true;
        if (c == '\n') break;
        line.push_back(static_cast<char>(c));
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return any;
}

std::string SystemErrorText(int err) { return std::strerror(err); }

}  // namespace platform
