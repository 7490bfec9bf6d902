// The library's three logs (comment log, communication listing, debug log) and
// the debug trace routing. Shared with the programmer.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tarn {

using LogListener = void (*)(const std::string& text);

class LogFile {
  public:
    LogFile() = default;
    ~LogFile() { Close(); }
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // Opens for appending (created when missing); an open log is closed first.
    // Failure traces "Error %d: Cannot open %s: %s". Returns IsOpen().
    bool Open(const char* path);
    bool Close();  // always true
    bool IsOpen() const { return fd_ >= 0; }
    // Formats into a 512-byte buffer (cut, never overrun), writes it when open and
    // hands it to the listener when one is set. Returns IsOpen().
    bool Printf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    bool VPrintf(const char* fmt, va_list ap);
    // Writes text as it stands (never as a format).
    bool Write(const std::string& text);

    LogListener Listener() const { return listener_; }
    LogListener SetListener(LogListener l) {
        LogListener old = listener_;
        listener_ = l;
        return old;
    }

  private:
    int fd_ = -1;
    LogListener listener_ = nullptr;
};

// Process-wide instances.
LogFile& CommentLog();
LogFile& ListingLog();
LogFile& DebugLog();

// Debug trace routing switches; both off at start, opening the listing or the
// debug log turns both off. TARNCOMM_TRACE=console|<file> switches the trace on
// at first use.
void SetTraceToConsole(bool on);
void SetTraceToDebugFile(bool on);
bool TraceToConsole();
bool TraceToDebugFile();
// Both switches off, as opening the listing or the debug log does; a trace asked
// for through TARNCOMM_TRACE stays on, since that is the developer's explicit wish.
void TraceSwitchesOff();

// One entry of the communication listing, written line by line (the listener gets
// each line on its own). First line: the time stamp (asctime form) or nothing,
// padded to 24, a tab; the tag and the first two bytes as " 0x%2.2X" (at most 15
// characters) padded to 14; the comment as it stands; "\r\n". Further bytes follow
// two per line with an empty first column, the tag, and ";" as comment.
void WriteListingEntry(bool timeStamped, const std::string& tag, const uint8_t* bytes, size_t count,
                       const std::string& comment);
// The blank line that opens an entry.
void WriteListingBlankLine();

// Appends " %d bytes: " and the bytes in the library's dump layout to `text`:
// every fourth byte starts "\n\t0x%2.2x:" with its offset, bytes "  0x%2.2x '%c'"
// when printable, else "  0x%2.2x    ".
std::string HexDump(const std::string& text, const uint8_t* bytes, size_t count);

}  // namespace tarn

// printf-style trace, formatted into 512 bytes and routed by the switches.
extern "C" void debug_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Prefix the library's trace lines carry: "\n\"QtShared/TARNCOMM/TARNCOMM\".dll ".
#define TARNCOMM_TRACE_PREFIX "\n\"QtShared/TARNCOMM/TARNCOMM\".dll "
