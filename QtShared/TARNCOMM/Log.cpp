/*
 * Implements the library's logs and debug-trace routing. Each of the three process-wide LogFile
 * instances appends text to a file descriptor and also hands it to an optional listener.
 * debug_printf formats one trace line and sends it to the console and/or the debug log, depending
 * on two switches. Every switch accessor first applies TARNCOMM_TRACE, once, so the environment's
 * choice is in place before any switch is read or set. The listing helpers lay each entry out in
 * fixed-width columns.
 */
#include "Log.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/Console.h"
#include "platform/FileStatus.h"

namespace tarn {

namespace {
constexpr size_t kLineBuffer = 512;
// The g_env flags remember what TARNCOMM_TRACE turned on, so TraceSwitchesOff can leave those
// routes on.
bool g_traceConsole = false;
bool g_traceFile = false;
bool g_envConsole = false;
bool g_envFile = false;

// TARNCOMM_TRACE=console|<file>: a developer's switch, read once.
void ApplyTraceEnvironment() {
    // done is set before DebugLog().Open runs: a failed open calls debug_printf, which comes back
    // here and must return at once instead of recursing.
    static bool done = false;
    if (done) return;
    done = true;
    const char* v = std::getenv("TARNCOMM_TRACE");
    if (!v || !*v) return;
    if (std::strcmp(v, "console") == 0) {
        g_traceConsole = g_envConsole = true;
    } else if (DebugLog().Open(v)) {
        g_traceFile = g_envFile = true;
    }
}
}  // namespace

bool LogFile::Open(const char* path) {
    // Closing first means a second Open never leaves the earlier descriptor open.
    if (IsOpen()) Close();
    if (!path) return false;
    int fd = ::open(path, O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        int err = errno;
        debug_printf("Error %d: Cannot open %s: %s", err, path,
                     platform::SystemErrorText(err).c_str());
        return false;
    }
    fd_ = fd;
    return true;
}

bool LogFile::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    return true;
}

bool LogFile::VPrintf(const char* fmt, va_list ap) {
    char buf[kLineBuffer];
    int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    if (n < 0) n = 0;
    // vsnprintf returns the length it wanted, not what it stored; a 600-character result gives n =
    // 600 and is cut to len = 511, leaving room for the terminator.
    size_t len = static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1;
    return Write(std::string(buf, len));
}

bool LogFile::Printf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    bool r = VPrintf(fmt, ap);
    va_end(ap);
    return r;
}

bool LogFile::Write(const std::string& text) {
    if (fd_ >= 0) {
        const char* p = text.data();
        size_t left = text.size();
        while (left > 0) {
            ssize_t w = ::write(fd_, p, left);
            // An interrupted write is retried; a zero or failed write drops the rest of the text,
            // but the listener still gets all of it.
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) break;
            p += w;
            left -= static_cast<size_t>(w);
        }
    }
    if (listener_) listener_(text);
    // A log that only has a listener reports false here, even though the listener got the text.
    return IsOpen();
}

LogFile& CommentLog() {
    static LogFile log;
    return log;
}
LogFile& ListingLog() {
    static LogFile log;
    return log;
}
LogFile& DebugLog() {
    static LogFile log;
    return log;
}

void SetTraceToConsole(bool on) {
    ApplyTraceEnvironment();
    g_traceConsole = on;
}
void SetTraceToDebugFile(bool on) {
    ApplyTraceEnvironment();
    g_traceFile = on;
}
bool TraceToConsole() {
    ApplyTraceEnvironment();
    return g_traceConsole;
}
bool TraceToDebugFile() {
    ApplyTraceEnvironment();
    return g_traceFile;
}

void TraceSwitchesOff() {
    ApplyTraceEnvironment();
    g_traceConsole = g_envConsole;
    g_traceFile = g_envFile;
}

namespace {
std::string PadRight(std::string s, size_t width) {
    if (s.size() < width) s.append(width - s.size(), ' ');
    return s;
}
std::string TagAndBytes(const std::string& tag, const uint8_t* bytes, size_t count, size_t limit) {
    std::string col = tag;
    char buf[8];
    for (size_t i = 0; i < count; ++i) {
        // Each byte adds five characters, so tag "TX" with two bytes gives 12 characters; the
        // limit cuts anything longer.
        std::snprintf(buf, sizeof buf, " 0x%2.2X", bytes[i]);
        col += buf;
    }
    if (col.size() > limit) col.resize(limit);
    return col;
}
}  // namespace

void WriteListingEntry(bool timeStamped, const std::string& tag, const uint8_t* bytes, size_t count,
                       const std::string& comment) {
    // Nobody reads the listing: skip the time stamp and the formatting.
    if (!ListingLog().IsOpen() && !ListingLog().Listener()) return;
    if (!bytes) count = 0;
    std::string stamp = timeStamped ? platform::AscTimeNow() : std::string();
    while (!stamp.empty() && (stamp.back() == '\n' || stamp.back() == '\r')) stamp.pop_back();
    // The first line carries at most two bytes; with count 5, bytes 0-1 go on the first line, then
    // 2-3, then 4 on continuation lines.
    const size_t first = count < 2 ? count : 2;
    ListingLog().Write(PadRight(stamp, 24) + "\t" +
                       PadRight(TagAndBytes(tag, bytes, first, 15), 14) + comment + "\r\n");
    for (size_t i = first; i < count; i += 2) {
        const size_t n = count - i < 2 ? count - i : 2;
        ListingLog().Write(PadRight("", 24) + "\t" +
                           PadRight(TagAndBytes(tag, bytes + i, n, 14), 14) + ";\r\n");
    }
}

void WriteListingBlankLine() {
    if (ListingLog().IsOpen() || ListingLog().Listener()) ListingLog().Write("\r\n");
}

std::string HexDump(const std::string& text, const uint8_t* bytes, size_t count) {
    std::string out = text;
    char buf[32];
    std::snprintf(buf, sizeof buf, " %zu bytes: ", count);
    out += buf;
    for (size_t i = 0; i < count; ++i) {
        // A new line with the byte offset starts every fourth byte: 0x00, 0x04, 0x08.
        if (i % 4 == 0) {
            std::snprintf(buf, sizeof buf, "\n\t0x%2.2zx:", i);
            out += buf;
        }
        unsigned b = bytes[i];
        if (b >= 32 && b <= 126)
            std::snprintf(buf, sizeof buf, "  0x%2.2x '%c'", b, static_cast<char>(b));
        else
            std::snprintf(buf, sizeof buf, "  0x%2.2x    ", b);
        out += buf;
    }
    return out;
}

}  // namespace tarn

extern "C" void debug_printf(const char* fmt, ...) {
    using namespace tarn;
    // Formatting is cheap next to a bus transfer; skip it only when nothing listens.
    if (!TraceToConsole() && !TraceToDebugFile()) return;
    char buf[kLineBuffer];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    // A formatting error drops the trace without writing anything.
    if (n < 0) return;
    size_t len = static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1;
    std::string text(buf, len);
    if (g_traceConsole) platform::ConsoleWrite(text);
    if (g_traceFile) DebugLog().Write(text);
}
