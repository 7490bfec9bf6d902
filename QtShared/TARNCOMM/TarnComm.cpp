// Command transport, modem lines, pins and the log exports.
#include "TARNCOMM.h"

#include <cstring>

#include "Log.h"
#include "TarnLibrary.h"

using namespace tarn;

namespace {

// Pin commands carry the pin id in the low nibble of their first byte (0xF0 + id to write, 0xE0 +
// id to read), so 16 ids give exactly 0xF0..0xFF and 0xE0..0xEF.
constexpr unsigned kPinCount = 16;

// Sends on the active connection (rts < 0: not framed) and lists command and reply.
bool SendAndList(const char* fn, const uint8_t* bytes, unsigned txCount, unsigned rxCount,
                 int rts) {
    // Stays false when bytes is null but txCount is not zero; nothing is sent in that case, but
    // the entry is still listed and traced.
    bool ok = false;
    // A null pointer is accepted only with txCount 0, which hands the connection an empty command
    // string that still awaits rxCount bytes.
    if (bytes || txCount == 0) {
        // A negative rts picks the plain write; 0 or 1 picks the RTS-framed write, with rts != 0
        // as the level.
        ok = rts < 0 ? Active_Connection->Write(bytes, txCount, rxCount)
                     : Active_Connection->WriteFramedByRTS(bytes, txCount, rxCount, rts != 0);
    } else {
        // Clearing the result means the reply listed below, and the counts and characters read by
        // callers afterwards, cannot be those of the previous command.
        Active_Connection->ClearResult();  // no bytes to send: still a new command
    }
    // The command entry is time-stamped, and a null pointer lists zero bytes whatever txCount
    // says, so the listing never reads through null.
    WriteListingEntry(true, ">", bytes, bytes ? txCount : 0, "; ");
    // The reply is listed untimed and in full, even when the send failed, so a partial or stale
    // answer shows up next to its command.
    WriteListingEntry(false, "< ", Active_Connection->ResultBuffer(),
                      Active_Connection->ResultCount(), "");
    LibTrace("%s() returning %d", fn, ok ? 1 : 0);
    return ok;
}

// Only strings of two or more bytes get this call trace. Shorter or null strings still get the
// "returning" trace from SendAndList.
void TraceStringWrite(const char* fn, const uint8_t* bytes, unsigned txCount, unsigned rxCount) {
    if (bytes && txCount >= 2)
        LibTrace("%s(str=[0x%2.2x,0x%2.2x,...], bytecount_tx=%u, bytecount_rx=%u)...", fn, bytes[0],
                 bytes[1], txCount, rxCount);
}

// Pin ids name the low nibble of the pin commands; anything larger would turn
// into a different command.
bool PinIdValid(const char* fn, unsigned pinId) {
    if (pinId < kPinCount) return true;
    // The refusal is traced only. Callers return before any command byte goes out.
    LibTrace("%s(%u) refused: pin ids are 0-%u", fn, pinId, kPinCount - 1);
    return false;
}

// The caller's callback is kept here so that TarnLogCallback can return the previous one, and so
// that ForwardToListener can pass the listing text on as a C string.
TarnLogListener g_listener = nullptr;
void ForwardToListener(const std::string& text) {
    if (g_listener) g_listener(text.c_str());
}

}  // namespace

extern "C" {

// Every pin and basic I2C command goes through here. rxCount is a byte, so at most 255 reply bytes
// can be awaited.
bool TARN_API TarnComm2ByteWrite(uint8_t b0, uint8_t b1, uint8_t rxCount) {
    TARN_LOCK();
    EnsureLibraryInit();
    LibTrace("TarnComm2ByteWrite(0x%2.2x, 0x%2.2x, bytecount_rx=%d)...", b0, b1, rxCount);
    const uint8_t bytes[2] = {b0, b1};
    return SendAndList("TarnComm2ByteWrite", bytes, 2, rxCount, -1);
}

bool TARN_API TarnCommStringWrite(const uint8_t* bytes, unsigned txCount, unsigned rxCount) {
    TARN_LOCK();
    EnsureLibraryInit();
    TraceStringWrite("TarnCommStringWrite", bytes, txCount, rxCount);
    return SendAndList("TarnCommStringWrite", bytes, txCount, rxCount, -1);
}

bool TARN_API TarnCommStringWriteFramedByRTS(const uint8_t* bytes, unsigned txCount,
                                             unsigned rxCount, int rtsLevel) {
    TARN_LOCK();
    EnsureLibraryInit();
    TraceStringWrite("TarnCommStringWriteFramedByRTS", bytes, txCount, rxCount);
    return SendAndList("TarnCommStringWriteFramedByRTS", bytes, txCount, rxCount,
                       rtsLevel != 0 ? 1 : 0);
}

// timeoutMsec is only traced; Read gets just the count. The buffer is returned as it stands, with
// no length and even on failure, so callers take the length from TarnCommResultCharCount.
const char* TARN_API TarnCommStringRead(unsigned count, unsigned timeoutMsec) {
    TARN_LOCK();
    EnsureLibraryInit();
    LibTrace("TarnCommStringRead(count=%u, timeoutMsec=%u)...", count, timeoutMsec);
    const bool ok = Active_Connection->Read(count);
    WriteListingEntry(true, "< ", Active_Connection->ResultBuffer(),
                      Active_Connection->ResultCount(), ok ? "; success" : "; FAILED");
    return reinterpret_cast<const char*>(Active_Connection->ResultBuffer());
}

uint8_t TARN_API TarnCommResultChar(unsigned i) {
    TARN_LOCK();
    EnsureLibraryInit();
    return Active_Connection->ResultChar(i);
}

unsigned TARN_API TarnCommResultCharCount(void) {
    TARN_LOCK();
    EnsureLibraryInit();
    return Active_Connection->ResultCount();
}

// The line is set first and listed afterwards; the listing shows the value as passed, while the
// connection gets only value != 0.
void TARN_API TarnCommRTS(int value) {
    TARN_LOCK();
    EnsureLibraryInit();
    Active_Connection->CommRTS(value != 0);
    ListingComment(Format("TarnCommRTS(value=%d)", value), true, true);
}

uint8_t TARN_API TarnCommCTS(void) {
    TARN_LOCK();
    EnsureLibraryInit();
    return Active_Connection->CommCTS() ? 1 : 0;
}
uint8_t TARN_API TarnCommDSR(void) {
    TARN_LOCK();
    EnsureLibraryInit();
    return Active_Connection->CommDSR() ? 1 : 0;
}
uint8_t TARN_API TarnCommDCD(void) {
    TARN_LOCK();
    EnsureLibraryInit();
    return Active_Connection->CommDCD() ? 1 : 0;
}
uint8_t TARN_API TarnCommRI(void) {
    TARN_LOCK();
    EnsureLibraryInit();
    return Active_Connection->CommRI() ? 1 : 0;
}

// The call is listed before the id check, so a refused pin still appears in the listing. For pin 3
// the command is 0xF3, value, awaiting 1 byte. The reply is not checked, because the function
// returns nothing.
void TARN_API TarnPinWrite(unsigned pinId, unsigned value) {
    TARN_LOCK();
    EnsureLibraryInit();
    ListingComment(Format("TarnPinWrite(pinID=K%u, value=%u)", pinId, value), true, true);
    if (!PinIdValid("TarnPinWrite", pinId)) return;
    TarnComm2ByteWrite(static_cast<uint8_t>(0xF0 + pinId), static_cast<uint8_t>(value), 1);
}

// For pin 5 the command is 0xE5 0x00. The result is true only when exactly one reply byte came
// back and it is nonzero.
bool TARN_API TarnPinRead(unsigned pinId) {
    TARN_LOCK();
    EnsureLibraryInit();
    ListingComment(Format("TarnPinRead(pinID=K%u)", pinId), true, true);
    if (!PinIdValid("TarnPinRead", pinId)) return false;
    if (!TarnComm2ByteWrite(static_cast<uint8_t>(0xE0 + pinId), 0x00, 1)) {
        LibTrace("TarnPinRead(%u) failed TarnComm2ByteWrite", pinId);
        return false;
    }
    return Active_Connection->ResultCount() == 1 && Active_Connection->ResultChar(0) != 0;
}

bool TARN_API TarnSetUSB_Latency(uint8_t ms) {
    TARN_LOCK();
    // Without EnsureLibraryInit, and refused unless the USB object is the active connection, so a
    // serial or null connection returns false.
    if (Active_Connection != &TheUSBConnection()) return false;
    return TheUSBConnection().Set_Latency(ms);
}

// status is only traced. The text goes to the comment log after a newline, and to the listing
// after a blank line with a time stamp; a null comment is written as empty.
void TARN_API TarnLogComment(int status, const char* comment) {
    TARN_LOCK();
    EnsureLibraryInit();
    if (!comment) comment = "";
    LibTrace("TarnLogComment(status=%d)", status);
    CommentLog().Printf("\n%s", comment);
    ListingComment(comment, true, true);
}

void TARN_API TarnLogData(int status, unsigned count, const uint8_t* bytes, const char* comment) {
    TARN_LOCK();
    EnsureLibraryInit();
    LibTrace("TarnLogData(status=%d, count=%u)", status, count);
    WriteListingBlankLine();
    // A null bytes pointer lists no data whatever count says. status and count reach only the
    // trace.
    WriteListingEntry(true, ">>", bytes, bytes ? count : 0, comment ? comment : "");
}

bool TARN_API TarnLogFileOpen(const char* path) {
    TARN_LOCK();
    return CommentLog().Open(path);
}
bool TARN_API TarnLogFileClose(void) {
    TARN_LOCK();
    return CommentLog().Close();
}
int TARN_API TarnLogFilter(const char*) {
    TARN_LOCK();
    // The filter text is ignored and 0 is always returned.
    return 0;
}

TarnLogListener TARN_API TarnLogCallback(TarnLogListener listener) {
    TARN_LOCK();
    EnsureLibraryInit();
    // The previous listener is returned so that a caller can chain or restore it.
    TarnLogListener previous = g_listener;
    g_listener = listener;
    // The listing log gets the forwarder only while a listener is set; a null listener detaches it
    // entirely.
    ListingLog().SetListener(listener ? ForwardToListener : nullptr);
    return previous;
}

bool TARN_API CommLogListingFile_Open(const char* path) {
    TARN_LOCK();
    const bool ok = ListingLog().Open(path);
    // TraceSwitchesOff runs whether or not the open succeeded.
    TraceSwitchesOff();
    return ok;
}
bool TARN_API CommLogListingFile_IsOpen(void) {
    TARN_LOCK();
    return ListingLog().IsOpen();
}
bool TARN_API CommLogListingFile_Close(void) {
    TARN_LOCK();
    return ListingLog().Close();
}

bool TARN_API CommDebugLogFile_Open(const char* path) {
    TARN_LOCK();
    const bool ok = DebugLog().Open(path);
    // As with the listing file, TraceSwitchesOff runs regardless of the result of the open.
    TraceSwitchesOff();
    return ok;
}
bool TARN_API CommDebugLogFile_IsOpen(void) {
    TARN_LOCK();
    return DebugLog().IsOpen();
}
bool TARN_API CommDebugLogFile_Close(void) {
    TARN_LOCK();
    return DebugLog().Close();
}

}  // extern "C"
