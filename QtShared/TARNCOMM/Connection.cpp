/*
 * Resets the firmware, then captures, repairs and checks its banner, searches the baud rates, and
 * runs the byte-level write/read exchange with its idle and overall time-outs, for every
 * connection kind. Subclasses supply the transport primitives (Hold_Reset, Release_Reset, Send,
 * Fetch, Handle_Valid and the rest), and this code puts them in order. The latest reply lives in
 * szResultBuffer/nResultCount and is replaced by each read. replyMayFollow_ links a read cut short
 * by the overall time-out to the next Write, whose Discard_Stale_Input then waits for the line to
 * settle. A reset must fill szFirmwareBanner before Valid_Firmware_Banner can judge it.
 */
#include "Connection.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "Log.h"
#include "platform/Clock.h"

// These are process-wide and read at each use, so a change takes effect on the next reset or read.
// The reset line is held for the first value, then given the second to settle before the banner is
// read.
uint32_t gnRESET_HOLD_msec = 100;
uint32_t gnRESET_RELEASE_msec = 50;
// Idle: a read that has received bytes ends once more than this passes with no new byte. Gross: a
// read ends once more than this passes since it began.
uint32_t gnREAD_IDLE_TIMEOUT_msec = 200;
uint32_t gnGROSS_READSTRING_TIMEOUT_msec = 500;
// When set, Baud_And_Banner walks the rate list. When clear, it tries only gnBaudRate.
bool gAutoBaudFlag = true;
uint32_t gnBaudRate = 19200;
// A 0 ends each list, and rates run fastest first.
const uint32_t gRS232BaudList[] = {115200, 57600, 38400, 19200, 9600, 0};
const uint32_t gUSBBaudList[] = {921600, 625000, 460800, 115200, 38400, 19200, 0};
// Valid_Firmware_Banner looks for this prefix. Its 33 bytes hold 32 characters and the terminator.
char gszBannerPrefix[33] = "Orvane";

const char* ConnectionTypeName(int32_t type) {
    switch (type) {
        case ct_None:
            return "ct_None";
        case ct_TARN232:
            return "ct_TARN232";
        case ct_ZIZUVIR:
            return "ct_ZIZUVIR";
        case ct_LARKSMB:
            return "ct_LARKSMB";
        default:
            return "ct_???";
    }
}

// The second banner byte is cleared too, because Repair_Leading_Null reads a zero first byte
// followed by a nonzero one as a leading NUL.
Connection::Connection(ConnectionType t) : type(t) {
    szPortName[0] = 0;
    szFirmwareBanner[0] = szFirmwareBanner[1] = 0;
    szResultBuffer[0] = 0;
}

// Formatting is skipped when no trace target is on. Messages past 511 characters are cut by
// vsnprintf.
void Connection::Trace(const char* fmt, ...) const {
    if (!tarn::TraceToConsole() && !tarn::TraceToDebugFile()) return;
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    debug_printf(TARNCOMM_TRACE_PREFIX "%s::%s", ClassName(), buf);
}

// Names longer than kPortNameSize-1 (15) characters are cut.
void Connection::SetPortName(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(szPortName, sizeof szPortName, fmt, ap);
    va_end(ap);
}

// ---- reset and banner --------------------------------------------------

void Connection::Repair_Leading_Null(bool fromReset) {
    // A NUL sent ahead of the banner would make the whole banner read as empty. Example:
    // "\0Orvane..." is shifted one byte left to "Orvane...", and the last byte is re-zeroed. A
    // zero second byte means nothing real was received, which is the "false alarm" case.
    if (szFirmwareBanner[0] == 0 && szFirmwareBanner[1] != 0) {
        std::memmove(szFirmwareBanner, szFirmwareBanner + 1, kBannerSize - 1);
        szFirmwareBanner[kBannerSize - 1] = 0;
        if (fromReset) {
            Trace("Looks like there is a leading null.");
            Trace("szFirmwareBanner is now \"%s\"", szFirmwareBanner);
        } else {
            Trace("Valid_Firmware_Banner...\n\tDeleting leading null character...");
        }
    } else if (fromReset) {
        Trace(szFirmwareBanner[0] == 0 ? "Two nulls in a row; false alarm." : "No leading null.");
    }
}

bool Connection::Reset_Common(bool sendCR) {
    Hold_Reset();
    platform::SleepMs(gnRESET_HOLD_msec);
    Release_Reset();
    platform::SleepMs(gnRESET_RELEASE_msec);
    // Any reply owed to an earlier command is void after a reset, so the next Write will not wait
    // for it.
    replyMayFollow_ = false;  // the firmware starts over: nothing earlier is owed
    if (sendCR) {
        const uint8_t cr = 0x0D;
        // minReply 0 makes Write read nothing back. Write still drops stale input before sending
        // the CR.
        if (!Write(&cr, 1, 0)) {
            Trace("Reset_Send_CR Write failed.");
            return false;
        }
        platform::SleepMs(gnRESET_RELEASE_msec);
    }
    // The whole banner, to the line's falling idle: a tail left behind would
    // answer the next command.
    if (!Read_Common(4, true, true)) {
        Trace("Reset: unable to read firmware banner");
        return false;
    }
    // The whole banner is zeroed first, so bytes past the copied count are terminators and the
    // leading-null test sees real data.
    std::memset(szFirmwareBanner, 0, kBannerSize);
    // An empty banner still counts as a successful reset. Valid_Firmware_Banner then rejects it
    // unless the prefix is empty.
    if (nResultCount == 0) {
        Trace("Reset: no firmware banner.");
        return true;
    }
    // The banner keeps at most 255 characters and always ends in a terminator.
    std::memcpy(szFirmwareBanner, szResultBuffer,
                std::min<uint32_t>(nResultCount, kBannerSize - 1));
    // This runs after the copy because the NUL repair works on the banner array, not on
    // szResultBuffer.
    Repair_Leading_Null(true);
    Trace("Reset: firmware banner=%d bytes:\n\t\"%s\"",
          static_cast<int>(std::strlen(szFirmwareBanner)), szFirmwareBanner);
    return true;
}

bool Connection::Reset() {
    return Reset_Common(false);
}
bool Connection::Reset_Send_CR() {
    return Reset_Common(true);
}

// With an empty prefix this returns true without setting bConnected. Otherwise a match at the
// start, or after leading garbage, sets bConnected.
bool Connection::Valid_Firmware_Banner() {
    Repair_Leading_Null(false);
    const size_t plen = std::strlen(gszBannerPrefix);
    if (plen == 0) return true;
    if (std::strncmp(szFirmwareBanner, gszBannerPrefix, plen) == 0) {
        Trace("Valid:\t%s", szFirmwareBanner);
        bConnected = true;
        return true;
    }
    // Garbage (line noise, a power-on byte, NUL bytes among them) may precede
    // the banner: look for the prefix later in what was received and drop
    // what came before it.
    const uint32_t limit = std::min<uint32_t>(nResultCount, kBannerSize - 1);
    // memcmp rather than strncmp, so NULs inside the garbage do not stop the scan. Example: prefix
    // "Orvane" (6) and 10 bytes received give k = 1..4. A match at k=3 moves 253 bytes down and
    // zeros the last 3.
    for (uint32_t k = 1; k + plen <= limit; ++k) {
        if (std::memcmp(szFirmwareBanner + k, gszBannerPrefix, plen) == 0) {
            std::memmove(szFirmwareBanner, szFirmwareBanner + k, kBannerSize - k);
            std::memset(szFirmwareBanner + kBannerSize - k, 0, k);
            Trace("...offset=%u\n\tValid:\t%s", k, szFirmwareBanner);
            bConnected = true;
            return true;
        }
    }
    return false;
}

// Per rate: setBaud, then reset and validate. On failure it flips resetOnDTRhigh and tries once
// more. If that also fails it flips back, so the next rate starts from the caller's polarity. On
// success the polarity that worked stays in resetOnDTRhigh. Total failure closes the port.
bool Connection::Baud_And_Banner(const char* fn, bool sendCR, const uint32_t* list,
                                 const char* fixedVerb, Retry retry, bool& resetOnDTRhigh,
                                 const std::function<bool(uint32_t)>& setBaud) {
    auto resetOnce = [&]() {
        bool ok = sendCR ? Reset_Send_CR() : Reset();
        if (!ok) Trace("Reset failed.");
        return ok;
    };
    auto succeed = [&]() {
        Trace("%s(%u) connected = true, success.", fn, port);
        Trace("bResetOnDTRhigh = %d", resetOnDTRhigh ? 1 : 0);
        bConnected = true;
        return true;
    };
    if (gAutoBaudFlag) {
        for (const uint32_t* rate = list; *rate; ++rate) {
            Trace("%s(%u) try %u baud", fn, port, *rate);
            if (sendCR) Trace("Trying port %s %u baud", szPortName, *rate);
            if (!setBaud(*rate)) {
                Trace("SetBaudRate() failed");
                continue;
            }
            if (resetOnce() && Valid_Firmware_Banner()) return succeed();
            resetOnDTRhigh = !resetOnDTRhigh;
            if (resetOnce() && Valid_Firmware_Banner()) return succeed();
            resetOnDTRhigh = !resetOnDTRhigh;
        }
    } else {
        Trace("%s(%u) %s %u baud", fn, port, fixedVerb, gnBaudRate);
        if (sendCR) Trace("Trying port %s %u baud", szPortName, gnBaudRate);
        const bool rateOk = setBaud(gnBaudRate);
        bool resetOk = false;
        if (rateOk) {
            resetOk = resetOnce();
            if (resetOk && Valid_Firmware_Banner()) return succeed();
        }
        // Never: no second try. ResetFailed: only when the rate was set but the reset failed.
        // ResetOrBanner: whenever the rate was set. Anything: even when setting the rate failed.
        bool again = retry == Retry::Anything || (retry == Retry::ResetOrBanner && rateOk) ||
                     (retry == Retry::ResetFailed && rateOk && !resetOk);
        if (again) {
            resetOnDTRhigh = !resetOnDTRhigh;
            if (resetOnce() && Valid_Firmware_Banner()) return succeed();
            resetOnDTRhigh = !resetOnDTRhigh;
        }
    }
    Trace("%s(%u) failed.", fn, port);
    Close();
    return false;
}

// ---- write and read ----------------------------------------------------

bool Connection::Write_Common(const uint8_t* bytes, uint32_t count, uint32_t minReply,
                              int rtsFrame) {
    // These two bytes feed the trace only, with 0 standing in when the command is shorter.
    const unsigned b0 = count > 0 ? bytes[0] : 0, b1 = count > 1 ? bytes[1] : 0;
    Trace("Write(%u bytes: str=0x%2.2x, 0x%2.2x, ...) handle=%p", count, b0, b1, Handle_Id());
    // A new command ends the validity of the last reply, also when it cannot be sent.
    nResultCount = 0;
    if (!Handle_Valid()) {
        Trace("failure: invalid handle!");
        return false;
    }
    Trace_Modem_Status();
    if (!Discard_Stale_Input()) return false;
    // rtsFrame -1 leaves RTS alone. 0 or 1 drives RTS to that level for the send, then to the
    // opposite level afterwards.
    if (rtsFrame >= 0) CommRTS(rtsFrame != 0);
    if (!Send(bytes, count)) return false;
    if (rtsFrame >= 0) CommRTS(rtsFrame == 0);
    // With minReply > 0 the reply is read with owed=true, so a reply cut short makes the next
    // Write settle the line before sending.
    if (minReply == 0)
        nResultCount = 0;
    else
        Read_Common(minReply, false, true);
    Trace("Write(0x%2.2x, 0x%2.2x, ...) done.", b0, b1);
    return true;
}

bool Connection::Write(const uint8_t* bytes, uint32_t count, uint32_t minReply) {
    return Write_Common(bytes, count, minReply, -1);
}

bool Connection::WriteFramedByRTS(const uint8_t* bytes, uint32_t count, uint32_t minReply,
                                  bool level) {
    return Write_Common(bytes, count, minReply, level ? 1 : 0);
}

// When nothing is owed, a single Fetch with wait 0 drains what is queued, and the loop stops at
// the first empty Fetch. Once a reply is owed or junk has been found, it reads until quiet exceeds
// the idle time-out or the overall time-out passes. Example: idle 200, gross 500, quiet 50, spent
// 120 gives wait = min(150, 380) + 1 = 151. The +1 makes the next "more than" test pass.
bool Connection::Discard_Stale_Input() {
    uint8_t junk[256];
    uint32_t dropped = 0;
    const uint32_t start = platform::TickCountMs();
    uint32_t last = start;
    for (;;) {
        const bool settle = replyMayFollow_ || dropped > 0;
        uint32_t wait = 0;
        if (settle) {
            const uint32_t quiet = platform::ElapsedMs(last), spent = platform::ElapsedMs(start);
            if (quiet > gnREAD_IDLE_TIMEOUT_msec || spent > gnGROSS_READSTRING_TIMEOUT_msec) break;
            wait = std::min(gnREAD_IDLE_TIMEOUT_msec - quiet,
                            gnGROSS_READSTRING_TIMEOUT_msec - spent) +
                   1;
        }
        const long n = Fetch(junk, sizeof junk, wait);
        if (n < 0) return false;
        if (n > 0) {
            dropped += static_cast<uint32_t>(n);
            last = platform::TickCountMs();
        } else if (!settle) {
            break;
        }
    }
    // The settling above used up any owed reply, so the flag is cleared whatever ended the loop.
    replyMayFollow_ = false;
    if (dropped > 0) Trace("Write: discarded %u stale bytes before the command", dropped);
    return true;
}

// A plain Read is not owed, so a timed-out Read leaves the next Write's discard unchanged.
bool Connection::Read(uint32_t minCount) {
    return Read_Common(minCount, false, false);
}

// Keeps at most kResultSize-1 (1999) bytes. untilIdle keeps reading after minCount is reached,
// until a time-out ends the read.
bool Connection::Read_Common(uint32_t minCount, bool untilIdle, bool owed) {
    if (!Handle_Valid()) {
        Trace("failure: invalid handle!");
        return false;
    }
    const ReadTexts texts = Read_Texts();
    szResultBuffer[0] = 0;
    nResultCount = 0;
    uint32_t room = kResultSize - 1;
    const uint32_t start = platform::TickCountMs();
    uint32_t last = start;
    bool grossEnded = false;
    while (nResultCount < minCount || untilIdle) {
        if (room == 0) {
            Trace("Read: reply buffer full (%u bytes)", nResultCount);
            break;
        }
        // Block until input or the nearer of the two deadlines ("more than" the time-out).
        const uint32_t sinceStart = platform::ElapsedMs(start);
        // Before the first byte only the overall deadline applies. Example: gross 500 with 120 ms
        // spent gives a wait of 381. Once bytes have come and 50 ms have passed since the last
        // one, the idle limit 200-50+1 = 151 is the smaller and wins.
        uint32_t wait = sinceStart <= gnGROSS_READSTRING_TIMEOUT_msec
                            ? gnGROSS_READSTRING_TIMEOUT_msec - sinceStart + 1
                            : 0;
        if (nResultCount > 0) {
            const uint32_t sinceLast = platform::ElapsedMs(last);
            wait = std::min(wait, sinceLast <= gnREAD_IDLE_TIMEOUT_msec
                                      ? gnREAD_IDLE_TIMEOUT_msec - sinceLast + 1
                                      : 0);
        }
        const long n = Fetch(reinterpret_cast<uint8_t*>(szResultBuffer) + nResultCount, room, wait);
        if (n < 0) {
            Trace("Read: the port failed after %u bytes", nResultCount);
            return false;
        }
        if (n > 0) {
            nResultCount += static_cast<uint32_t>(n);
            room -= static_cast<uint32_t>(n);
            last = platform::TickCountMs();
        }
        // The idle end needs at least one byte received, so a silent line waits out the overall
        // time-out instead.
        if (nResultCount > 0 && platform::ElapsedMs(last) > gnREAD_IDLE_TIMEOUT_msec) {
            Trace("%s", texts.idle);
            break;
        }
        // grossNothing is traced when the last Fetch returned no bytes. Example: minCount 4 with
        // only 2 bytes when this strikes sets replyMayFollow_ if owed.
        if (platform::ElapsedMs(start) > gnGROSS_READSTRING_TIMEOUT_msec) {
            Trace("%s", n > 0 ? texts.gross : texts.grossNothing);
            grossEnded = true;
            break;
        }
    }
    // A reply cut by the overall time-out (or never begun) may still arrive.
    if (owed) replyMayFollow_ = grossEnded && (nResultCount < minCount || untilIdle);
    // The hex dump covers only nResultCount bytes, and the buffer is not terminated after the
    // data.
    if (tarn::TraceToConsole() || tarn::TraceToDebugFile()) {
        std::string head = std::string(TARNCOMM_TRACE_PREFIX) + ClassName() + "::Read returning";
        debug_printf("%s", tarn::HexDump(head, ResultBuffer(), nResultCount).c_str());
    }
    return true;
}
