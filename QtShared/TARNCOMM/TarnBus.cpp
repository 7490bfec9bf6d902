// What the module reports about its extended commands, the PEC, and the listing
// and reply helpers shared by the bus operations.
#include "TarnBus.h"

#include <cstdarg>
#include <cstdio>

#include "TARNCOMM.h"
#include "TarnLibrary.h"

// Bit n set means the board reported extended command n. If the board gives no valid answer to the
// query, it is set to 3.
uint16_t nTarnNativeSMBusCommandsBitmask = 0;
bool bTarnSupportsNativeSMBusCommands = false;

namespace tarn::bus {

// Set to bTarnSupportsNativeSMBusCommands each time the board is queried.
bool gNativeDispatch = false;

bool HasNative(uint16_t bit) {
    return (nTarnNativeSMBusCommandsBitmask & bit) != 0;
}

namespace {
// Common body of the List helpers. Text longer than 511 characters is cut, then written to the
// listing, and to the trace when trace is set.
void Emit(bool blankLineFirst, bool timeStamped, bool trace, const char* fmt, va_list ap) {
    tarn::EnsureLibraryInit();  // its options block opens the listing
    char buf[512];
    int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    if (n < 0) return;
    std::string text(buf, static_cast<size_t>(n) < sizeof buf ? n : sizeof buf - 1);
    tarn::ListingComment(text, blankLineFirst, timeStamped);
    if (trace) tarn::LibTrace("%s", text.c_str());
}
}  // namespace

#define TARN_BUS_EMIT(blank, timed, trace) \
    va_list ap;                            \
    va_start(ap, fmt);                     \
    Emit(blank, timed, trace, fmt, ap);    \
    va_end(ap)

// The helpers differ only in blank line, time stamp and trace. ListCall starts a time-stamped
// entry, ListOutcome and ListFailure start an untimed one, ListMore continues without a blank
// line, and only ListFailure also traces.
void ListCall(const char* fmt, ...) {
    TARN_BUS_EMIT(true, true, false);
}
void ListOutcome(const char* fmt, ...) {
    TARN_BUS_EMIT(true, false, false);
}
void ListMore(const char* fmt, ...) {
    TARN_BUS_EMIT(false, false, false);
}
void ListFailure(const char* fmt, ...) {
    TARN_BUS_EMIT(true, false, true);
}
#undef TARN_BUS_EMIT

bool Outcome(bool ok) {
    ListOutcome(ok ? "success" : "FAILED");
    return ok;
}

// Lists at most the first ten bytes, each as '0x.. ', so {1, 255} gives '0x01 0xff '. A null
// pointer gives an empty string.
std::string FirstBytes(const uint8_t* bytes, unsigned n) {
    std::string s;
    char b[8];
    for (unsigned i = 0; bytes && i < n && i < 10; ++i) {
        std::snprintf(b, sizeof b, "0x%2.2x ", bytes[i]);
        s += b;
    }
    return s;
}

// Sends txCount bytes and awaits rxCount. Succeeds only when exactly count bytes came back and the
// last of them equals status.
bool SendExpect(const uint8_t* bytes, unsigned txCount, unsigned rxCount, unsigned count,
                uint8_t status) {
    if (!TarnCommStringWrite(bytes, txCount, rxCount)) return false;
    return TarnCommResultCharCount() == count && count > 0 &&
           TarnCommResultChar(count - 1) == status;
}

// Copies the current reply so the caller still has it after the next command.
std::vector<uint8_t> Reply() {
    unsigned n = TarnCommResultCharCount();
    std::vector<uint8_t> r(n);
    for (unsigned i = 0; i < n; ++i) r[i] = TarnCommResultChar(i);
    return r;
}

}  // namespace tarn::bus

using namespace tarn::bus;

extern "C" {

TARN_EXPORT bool TARN_API TarnSupportsNativeSMBusCommands(void) {
    TARN_LOCK();
    static const char* const kNames[] = {"TARN_i2cStart_SMBusQuick",
                                         "TARN_i2cStart_option",
                                         "TARN_i2cStart_WriteReadStop",
                                         "TARN_i2cStart_SMBusWriteBlock",
                                         "TARN_i2cStart_SMBusReadBlock",
                                         "TARN_i2cStart_SMBusReadBlockPEC",
                                         "TARN_i2cStart_PMBusWriteReadNoStop",
                                         "TARN_i2cStart_SpiMosiMiso",
                                         "TARN_i2cStart_SpiMosiOnly",
                                         "TARN_i2cStart_SpiMosiMisoCs",
                                         "TARN_i2cStart_NVMEM",
                                         "TARN_i2cStart_reserved_0E",
                                         "TARN_i2cStart_reserved_0F"};
    ListCall("TarnSupportsNativeSMBusCommands()");
    if (!TarnBoardConnected()) return false;
    ListCall("TarnSupportsNativeSMBusCommands: purge comms buffer");
    // Reads and discards whatever is waiting, so leftover bytes cannot be taken as this reply.
    TarnCommStringRead(1, 100);
    // Await the whole answer (mask low, high, 0xB0): a reply that reaches the host
    // in two pieces must not leave its tail to be read as the next reply.
    if (!TarnComm2ByteWrite(0xA0, 0x02, 3)) return false;

    // The mask arrives low byte first.
    if (TarnCommResultCharCount() == 3 && TarnCommResultChar(2) == 0xB0) {
        nTarnNativeSMBusCommandsBitmask =
            static_cast<uint16_t>(TarnCommResultChar(0) | TarnCommResultChar(1) << 8);
        // Support is judged on bits 0 and 1 only. The fallback value 3 sets both bits, yet support
        // is still forced false.
        bTarnSupportsNativeSMBusCommands = (nTarnNativeSMBusCommandsBitmask & 3) != 0;
        if (HasNative(kSpiMosiMiso)) gSPI_AutoCS = 256;
    } else {
        nTarnNativeSMBusCommandsBitmask = 3;
        bTarnSupportsNativeSMBusCommands = false;
    }
    gNativeDispatch = bTarnSupportsNativeSMBusCommands;

    ListMore("nTarnNativeSMBusCommandsBitmask=0x%4.4x", nTarnNativeSMBusCommandsBitmask);
    // Only bits 3 to 15 have names, with kNames[0] for bit 3, so bits 0 to 2 are never listed by
    // name.
    for (unsigned fn = 0x03; fn <= 0x0F; ++fn) {
        if (nTarnNativeSMBusCommandsBitmask & (1u << fn))
            ListMore("supports 0xA0 0x%2.2X %s", fn, kNames[fn - 3]);
    }
    ListMore("bTarnSupportsNativeSMBusCommands=%d", bTarnSupportsNativeSMBusCommands);
    return bTarnSupportsNativeSMBusCommands;
}

// Bitwise CRC-8 with polynomial 0x07, most significant bit first and no final xor. initial lets a
// PEC be continued across pieces, and null data returns initial unchanged. For example, {0x01}
// from 0 shifts up to 0x80, then wraps to 0x07.
TARN_EXPORT uint8_t TARN_API PEC_crc8(const uint8_t* data, unsigned length, uint8_t initial) {
    TARN_LOCK();
    uint8_t crc = initial;
    for (unsigned i = 0; data && i < length; ++i) {
        crc ^= data[i];
        for (int b = 0; b < 8; ++b)
            crc = (crc & 0x80) ? static_cast<uint8_t>((crc << 1) ^ 0x07)
                               : static_cast<uint8_t>(crc << 1);
    }
    return crc;
}

}  // extern "C"
