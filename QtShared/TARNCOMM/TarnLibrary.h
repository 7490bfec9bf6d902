// Internals shared by the files that implement the exported API: the library's
// one object of each connection kind, the active connection, initialisation,
// and the trace and listing helpers of the export layer.
#pragma once
#include <mutex>
#include <string>

#include "Connection.h"
#include "RS232_Connection.h"
#include "USB_Connection.h"

// The connection every export works on; starts at the Null_Connection.
extern Connection* Active_Connection;
// true: connect searches all ports; false: it re-opens the active connection's port.
extern bool bAutoPortFlag;

namespace tarn {

// Every export holds this lock for its whole run (recursive: exports call
// exports), so each call, with its command/reply exchanges, is atomic against
// calls from other threads.
std::recursive_mutex& ApiMutex();

// One object of each kind for the life of the process. They are never
// destroyed, so no exit-time destructor can reach a driver library whose own
// state is already gone; the process exit closes what is still open.
Null_Connection& TheNullConnection();
RS232_Connection& TheRS232Connection();
USB_Connection& TheUSBConnection();

// Runs the attach routine on the first call of an export.
void EnsureLibraryInit();

// printf into a bounded string (512 bytes, like every trace and log line).
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Trace line of the export layer: the library prefix, then the text.
void LibTrace(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Listing comment: optionally a blank line first, then a line with or without
// the time stamp.
void ListingComment(const std::string& text, bool blankLineFirst, bool timeStamped);
// Comment both in the listing (time-stamped after a blank line) and in the trace.
void ListingAndTrace(const std::string& text);
// A board event entry: blank line, time stamp, "--- ! ---", the text.
void ListingBoardEvent(const std::string& text);

}  // namespace tarn

#define TARN_LOCK() std::lock_guard<std::recursive_mutex> tarnApiLock_(tarn::ApiMutex())
