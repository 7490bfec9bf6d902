// SPI master (configuration, portable and native transfers, chip select), the
// P8 parallel bus, and the one-byte clock descriptor with its texts.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "TARNCOMM.h"
#include "TarnBus.h"
#include "TarnLibrary.h"

using namespace tarn::bus;

// Drives the module's SPI master and P8 parallel bus through two-byte and string commands, and
// converts between clock rates and a one-byte descriptor whose low nibble is a mantissa index and
// bits 4-6 a decade. Pin, polarity and bit-order settings live in process-wide variables. The
// option calls read, change and write back the module's configuration byte. The portable transfer
// rebuilds that byte from the variables and writes it only when it differs from the last one sent.
// gSPI_AutoCS is the chip-select group size: sizes 1-4 are encoded in the configuration byte, the
// native transfer runs only when it is 256 and otherwise falls back to the portable one, and
// TarnSpiTransfer picks between them by gNativeDispatch.
int gSPI_AutoCS = 0;

namespace {

// Process-wide SPI settings.
unsigned gSckPin = 10, gMisoPin = 11, gMosiPin = 12, gCsPin = 9;
// True only while SCK, MISO and MOSI are on pins 10, 11 and 12; transfers refuse to run otherwise.
// Changing the chip select pin does not affect it.
bool gPinsValid = true;
bool gCsActiveHigh = false;
bool gMsbFirst = true;
unsigned gCpol = 0, gCpha = 0;
uint8_t gOptionCopy = 0;    // last configuration byte read by the option calls
uint8_t gTransferCopy = 0;  // last configuration byte written by a transfer
// MOSI byte used to pad the last chip-select group of a portable transfer when n is not a multiple
// of the group size.
constexpr uint8_t kFill = 0x00;

void UpdatePinsValid() {
    gPinsValid = gSckPin == 10 && gMisoPin == 11 && gMosiPin == 12;
}

// Bits 3-5 of the configuration byte <-> group size 1-4.
uint8_t AutoCsBits(int autoCs) {
    // The index is the group size: 1 gives 0x08 (field 001), 4 gives 0x38 (field 111). Anything
    // outside 1-4, including 256, yields no group bits.
    static const uint8_t kBits[] = {0, 0x08, 0x18, 0x28, 0x38};
    return (autoCs >= 1 && autoCs <= 4) ? kBits[autoCs] : 0;
}
int AutoCsOfBits(uint8_t config) {
    const unsigned field = (config >> 3) & 7;  // 001, 011, 101, 111 -> 1-4
    // Even fields decode to 0; for example 0x28 gives field 5, and (5+1)/2 = 3.
    return (field & 1) ? static_cast<int>(field + 1) / 2 : 0;
}

// Reads the configuration byte (0xAE 0x80); false unless the reply is value, 0xBE.
bool ReadConfig(uint8_t& value) {
    // Succeeds only with exactly two reply bytes whose second is the 0xBE status; value is left
    // untouched on failure.
    if (!TarnComm2ByteWrite(0xAE, 0x80, 2) || TarnCommResultCharCount() != 2 ||
        TarnCommResultChar(1) != 0xBE)
        return false;
    value = TarnCommResultChar(0);
    return true;
}

// Read, change the bits in `mask` to `bits`, rebuild the group field, write when
// different. `wrote` tells whether a write was needed.
bool UpdateConfig(uint8_t mask, uint8_t bits, bool& wrote) {
    uint8_t read = 0;
    if (!ReadConfig(read)) return false;
    gOptionCopy = read;
    // The group bits always come from gSPI_AutoCS and are never kept from the byte read. Example:
    // read 0x08, mask 0x03, bits 0x02, gSPI_AutoCS 0 gives (0x08|0x02)&~0x38 = 0x02.
    uint8_t next = static_cast<uint8_t>(((read & ~mask) | bits) & ~0x38);
    next |= AutoCsBits(gSPI_AutoCS);
    // No write happens when the module already holds the wanted byte, so repeating an option costs
    // only the read.
    wrote = next != read;
    if (!wrote) return true;
    // The module echoes the configuration it took: anything else is a refusal.
    return TarnComm2ByteWrite(0xAE, next, 2) && TarnCommResultCharCount() == 2 &&
           TarnCommResultChar(1) == 0xBE && TarnCommResultChar(0) == next;
}

void ListTransfer(const char* form, const char* dir, unsigned n, const uint8_t* bytes) {
    ListMore("TarnSpiTransfer_%s(%u bytes %s: %s)", form, n, dir, FirstBytes(bytes, n).c_str());
}

// Drives the chip select pin directly with a pin command, apart from the group chip select the
// transfers use.
bool CsWrite(bool assert) {
    // Pin commands address pins 0-15 only; a larger id would become another command.
    if (gCsPin > 15) {
        ListFailure("FAILED: chip select pin %u is not a module pin (0-15)", gCsPin);
        return false;
    }
    // The level is 1 when asserting an active-high select or negating an active-low one, so the
    // default active-low select goes to 0 on assert.
    uint8_t level = (assert == gCsActiveHigh) ? 1 : 0;
    return TarnComm2ByteWrite(static_cast<uint8_t>(0xF0 + gCsPin), level, 1);
}

// Mantissa steps within one decade; the eleventh entry, 10.0, serves only as the upper neighbour
// when rounding to mantissa 9.
const double kMantissa[] = {1.0, 1.25, 1.6, 2.0, 2.5, 3.2, 4.0, 5.0, 6.25, 8.0, 10.0};
const double kDecadeUs[] = {0.01, 0.1, 1, 10, 100, 1000, 10000, 100000};

// Period text for a descriptor: 0x24 gives "(2.5 x 1us)". Bit 7 is ignored, and low nibbles 10-15
// are undefined.
std::string PeriodText(uint8_t d) {
    static const char* const kMant[] = {"1.00", "1.25", "1.6", "2.0",  "2.5",
                                        "3.2",  "4.0",  "5.0", "6.25", "8.0"};
    static const char* const kDec[] = {"0.01us", "0.1us", "1us",   "0.01ms",
                                       "0.1ms",  "1ms",   "0.01s", "0.1s"};
    unsigned m = d & 0x0F, e = (d >> 4) & 0x07;
    if (m > 9) return "(undefined)";
    return std::string("(") + kMant[m] + " x " + kDec[e] + ")";
}

// Frequency is the reciprocal of PeriodText's period: the mantissa table runs in reverse, and
// index 0 is an exact decade shown one decade up. 0x24 gives "(4.0 x 100KHz)", 0x20 gives
// "(1MHz)", 0x00 gives "(100MHz)".
std::string FrequencyText(uint8_t d) {
    static const char* const kMant[] = {"",    "8.0", "6.25", "5.0", "4.0",
                                        "3.2", "2.5", "2.0",  "1.6", "1.25"};
    static const char* const kDec[] = {"10MHz", "1MHz",  "100KHz", "10KHz",
                                       "1KHz",  "100Hz", "10Hz",   "1Hz"};
    unsigned m = d & 0x0F, e = (d >> 4) & 0x07;
    if (m > 9) return "(undefined)";
    if (m == 0) return e == 0 ? "(100MHz)" : std::string("(") + kDec[e - 1] + ")";
    return std::string("(") + kMant[m] + " x " + kDec[e] + ")";
}

// Copies at most size-1 characters plus a terminator. Returns false for a null or zero-size buffer
// (nothing is written) or when the text was truncated.
bool CopyText(const std::string& text, char* buffer, unsigned size) {
    if (!buffer || size == 0) return false;
    size_t n = text.size() < size ? text.size() : size - 1;
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return n == text.size();
}

}  // namespace

extern "C" {

// ---- Configuration -------------------------------------------------------

TARN_EXPORT bool TARN_API TarnSpiConfigSCKPin(unsigned pin) {
    // The pin setters only record the pin and never talk to the module; validity is rechecked on
    // each SCK, MOSI or MISO change.
    TARN_LOCK();
    gSckPin = pin;
    UpdatePinsValid();
    return true;
}
TARN_EXPORT bool TARN_API TarnSpiConfigMOSIPin(unsigned pin) {
    TARN_LOCK();
    gMosiPin = pin;
    UpdatePinsValid();
    return true;
}
TARN_EXPORT bool TARN_API TarnSpiConfigMISOPin(unsigned pin) {
    TARN_LOCK();
    gMisoPin = pin;
    UpdatePinsValid();
    return true;
}
// The chip select pin is used as given by CsWrite and by the native transfer's option byte; it has
// no effect on gPinsValid.
TARN_EXPORT bool TARN_API TarnSpiConfigCSPin(unsigned pin) {
    TARN_LOCK();
    gCsPin = pin;
    return true;
}
TARN_EXPORT bool TARN_API TarnSpiConfigCSPinActiveHigh(bool activeHigh) {
    TARN_LOCK();
    gCsActiveHigh = activeHigh;
    return false;
}

TARN_EXPORT bool TARN_API TarnSpiConfigCpolCpha(unsigned cpol, unsigned cpha) {
    TARN_LOCK();
    ListCall("TarnSpiConfigCpolCpha(SPI_cpol = %d, SPI_cpha = %d)", cpol ? 1 : 0, cpha ? 1 : 0);
    bool wrote = false;
    // Bit 1 is clock polarity and bit 0 clock phase, the same layout the portable transfer builds.
    uint8_t bits = static_cast<uint8_t>((cpol ? 0x02 : 0) | (cpha ? 0x01 : 0));
    if (!UpdateConfig(0x03, bits, wrote)) {
        ListOutcome("FAILED");
        return false;
    }
    // The cached mode changes only after the module accepted it, so a failed call leaves the
    // portable transfer's configuration as it was.
    gCpol = cpol ? 1 : 0;
    gCpha = cpha ? 1 : 0;
    return true;
}

TARN_EXPORT bool TARN_API TarnSpiConfigMSBFirst(bool msbFirst) {
    TARN_LOCK();
    ListCall("TarnSpiConfigMSBFirst(%d)", msbFirst ? 1 : 0);
    bool wrote = false;
    // Bit 2 set means LSB first.
    if (!UpdateConfig(0x04, msbFirst ? 0x00 : 0x04, wrote)) {
        ListOutcome("FAILED");
        return false;
    }
    gMsbFirst = msbFirst;
    return true;
}

TARN_EXPORT bool TARN_API TarnSPISetSpeed(uint8_t descriptor) {
    TARN_LOCK();
    static const struct {
        uint8_t descriptor;
        const char* text;
    } kKnown[] = {{0x11, "8MHz"},   {0x14, "4MHz"},   {0x17, "2MHz"}, {0x20, "1MHz"},
                  {0x24, "400kHz"}, {0x30, "100kHz"}, {0x35, "32kHz"}};
    const char* rate = nullptr;
    for (const auto& k : kKnown)
        if (k.descriptor == descriptor) rate = k.text;
    if (rate)
        ListCall("TarnSPISetSpeed(%s)", rate);
    else
        ListCall("TarnSPISetSpeed");
    // Success needs the module to echo the same descriptor with status 0xBD. The log shows a rate
    // name only for the listed descriptors.
    bool ok = TarnComm2ByteWrite(0xAD, descriptor, 2) && TarnCommResultCharCount() == 2 &&
              TarnCommResultChar(1) == 0xBD && TarnCommResultChar(0) == descriptor;
    return Outcome(ok);
}

TARN_EXPORT bool TARN_API TarnSpiConfigSCKSpeedKhz(int kHz) {
    TARN_LOCK();
    ListCall("TarnSpiConfigSCKSpeedKhz(%d)", kHz);
    // Example: 400 kHz becomes 0.4 MHz, a 2.5 us period, and descriptor 0x24. A kHz value of 0 or
    // below maps to 0x7F, the slowest.
    uint8_t d = TARN_Frequency_Descriptor_of_MHz(kHz / 1000.0);
    if (!TarnComm2ByteWrite(0xAD, d, 2)) {
        ListOutcome("Unable to send clock speed query.");
        return false;
    }
    if (TarnCommResultCharCount() != 2 || TarnCommResultChar(1) != 0xBD) {
        ListOutcome("clock speed query failed.");
        return false;
    }
    uint8_t effective = TarnCommResultChar(0);
    ListOutcome("Effective SPI speed = %.25s", FrequencyText(effective).c_str());
    // Returns false when the echoed descriptor differs from the requested one; the echoed rate is
    // still logged.
    return effective == d;
}

// ---- Transfers ------------------------------------------------------------

TARN_EXPORT uint8_t TARN_API TarnSpiByte(int mosi) {
    TARN_LOCK();
    // Returns 0 both on failure and for a received 0 byte, so callers cannot tell them apart.
    if (!gPinsValid) return 0;
    // The whole reply (MISO, 0xBF) is awaited, so that no late status byte is
    // left behind for the next command.
    if (!TarnComm2ByteWrite(0xAF, static_cast<uint8_t>(mosi), 2) ||
        TarnCommResultCharCount() != 2 || TarnCommResultChar(1) != 0xBF)
        return 0;
    return TarnCommResultChar(0);
}

TARN_EXPORT bool TARN_API TarnSpiTransfer_portable(unsigned n, const uint8_t* mosi, uint8_t* miso) {
    TARN_LOCK();
    ListCall("TarnSpiTransfer_portable(%u bytes MOSI: %s)", n, FirstBytes(mosi, n).c_str());
    // Null buffers are accepted only when n is 0.
    if (n > 0 && (!mosi || !miso)) return Outcome(false);
    if (!gPinsValid) {
        // The module's SPI lives on pins 10-12 only: nothing can be exchanged.
        if (n > 0) std::memset(miso, 0, n);
        ListFailure("FAILED: SPI needs SCK pin 10, MISO pin 11 and MOSI pin 12");
        return false;
    }

    // Bit 2 is LSB first, bit 1 CPOL, bit 0 CPHA, and bits 3-5 the group size.
    uint8_t config = static_cast<uint8_t>((gMsbFirst ? 0 : 0x04) | (gCpol ? 0x02 : 0) |
                                          (gCpha ? 0x01 : 0) | AutoCsBits(gSPI_AutoCS));
    // The copy changes only when the byte went out: one that could not be sent
    // (no module yet) must still be written by the next transfer.
    if (config != gTransferCopy && TarnComm2ByteWrite(0xAE, config, 2)) {  // value, 0xBE
        bool echoed = TarnCommResultCharCount() == 2 && TarnCommResultChar(1) == 0xBE;
        // An echo of the wrong shape still records config as sent.
        gTransferCopy = echoed ? TarnCommResultChar(0) : config;
    }
    // The group size the module reports wins. A 0 from the module overwrites gSPI_AutoCS only when
    // no native transfer exists, so a setting of 256 survives for native use.
    int fromModule = AutoCsOfBits(gTransferCopy);
    if (fromModule != 0 || !HasNative(kSpiMosiMiso)) gSPI_AutoCS = fromModule;

    // Groups of k bytes under one chip select, padded with the fill byte. A long
    // transfer is cut into command strings whose reply fits the reply buffer.
    const unsigned k = (gSPI_AutoCS >= 1 && gSPI_AutoCS <= 255) ? gSPI_AutoCS : 1;
    const unsigned groups = (n + k - 1) / k;
    // Each group costs k MISO bytes plus one 0xBF status in the reply, so one string carries as
    // many whole groups as kMaxReply allows.
    const unsigned perString = kMaxReply / (k + 1);
    unsigned stored = 0;
    bool ok = true;
    for (unsigned g0 = 0; ok && g0 < groups; g0 += perString) {
        const unsigned gn = groups - g0 < perString ? groups - g0 : perString;
        std::vector<uint8_t> cmd;
        for (unsigned g = g0; g < g0 + gn; ++g) {
            cmd.push_back(0xAF);
            for (unsigned j = 0; j < k; ++j) {
                unsigned i = g * k + j;
                // This is byte i of the whole transfer; positions past n get the fill byte.
                cmd.push_back(i < n ? mosi[i] : kFill);
            }
        }
        // Example: gn=3 with k=2 expects 9 reply bytes, three runs of two MISO bytes followed by
        // 0xBF.
        const unsigned expect = gn * (k + 1);
        if (!TarnCommStringWrite(cmd.data(), expect, expect)) {
            ok = false;
            break;
        }
        std::vector<uint8_t> r = Reply();
        if (r.size() != expect) {
            // A short or long reply: keep the bytes of the pairs that look whole.
            for (size_t p = 0; p + 1 < r.size() && stored < n; p += 2)
                if (r[p + 1] == 0xBF) miso[stored++] = r[p];
            ok = false;
            break;
        }
        for (unsigned g = 0; g < gn; ++g) {
            const uint8_t* grp = &r[g * (k + 1)];
            // A group without its 0xBF status ends the transfer; the groups before it are already
            // stored.
            if (grp[k] != 0xBF) {
                ok = false;
                break;
            }
            // The stored < n limit discards the MISO bytes clocked in while padding was sent.
            for (unsigned j = 0; j < k && stored < n; ++j) miso[stored++] = grp[j];
        }
    }
    // Logs only the bytes actually stored, which after a failure is fewer than n.
    ListTransfer("portable", "MISO", stored, miso);
    if (!ok) ListOutcome("FAILED");
    return ok;
}

TARN_EXPORT bool TARN_API TarnSpiTransfer_native(unsigned n, const uint8_t* mosi, uint8_t* miso) {
    TARN_LOCK();
    // Without native support everything, argument checks included, is done by the portable
    // transfer.
    if (!HasNative(kSpiMosiMiso)) return TarnSpiTransfer_portable(n, mosi, miso);
    ListCall("TarnSpiTransfer_native(%u bytes MOSI: %s)", n, FirstBytes(mosi, n).c_str());
    // Native transfers take 1 to 256 bytes. An n of 0 is refused here, while TarnSpiTransfer
    // returns true for it before dispatch.
    if (n < 1 || n > 256) {
        ListFailure("TarnSpiTransfer_native(%u bytes) failed: byte count out of range 1..256", n);
        return false;
    }
    if (!mosi || !miso) return Outcome(false);
    // Only the group size 256 runs natively; any other setting, including the default 0, falls
    // back to portable.
    if (gSPI_AutoCS != 256) {
        ListMore(
            "TarnSpiTransfer_native(%u bytes): switching to portable mode because gSPI_AutoCS "
            "!= 256",
            n);
        return TarnSpiTransfer_portable(n, mosi, miso);
    }
    std::vector<uint8_t> f;
    // Pin 9 active-low, the default, has its own shorter command without an option byte.
    if (gCsPin == 9 && !gCsActiveHigh) {
        ListMore("Firmware command 0xA0 0x0A TARN_i2cStart_SpiMosiMiso");
        f = {0xA0, 0x0A, static_cast<uint8_t>(n)};
    } else {
        uint8_t option = gCsActiveHigh ? 0x07 : 0x06;
        // Bit 0 selects active-high. Pins 1-8 add 0x80 plus 8 per pin, and pins 13-15 add 8 per
        // pin above 12. Example: pin 3 active-low gives 0x06+0x80+16 = 0x96, and pin 13
        // active-high gives 0x0F. Other pins keep 0x06 or 0x07.
        if (gCsPin >= 1 && gCsPin <= 8)
            option = static_cast<uint8_t>(option + 0x80 + 8 * (gCsPin - 1));
        else if (gCsPin >= 13 && gCsPin <= 15)
            option = static_cast<uint8_t>(option + 8 * (gCsPin - 12));
        ListMore("Firmware command 0xA0 0x0C TARN_i2cStart_SpiMosiMisoCs");
        ListMore("CS option=0x%2.2X: SPI_cs_pin_active_high=%d, SPI_cs_pin=%u", option,
                 gCsActiveHigh, gCsPin);
        // The count byte holds n modulo 256, so 256 is sent as 0.
        f = {0xA0, 0x0C, option, static_cast<uint8_t>(n)};
    }
    f.insert(f.end(), mosi, mosi + n);
    // Expects n+1 reply bytes; the first n are the MISO bytes copied out below.
    if (!SendExpect(f.data(), static_cast<unsigned>(f.size()), n + 1, n + 1, 0xB0))
        return Outcome(false);
    for (unsigned i = 0; i < n; ++i) miso[i] = TarnCommResultChar(i);
    ListTransfer("native", "MISO", n, miso);
    return true;
}

TARN_EXPORT bool TARN_API TarnSpiTransfer(unsigned n, const uint8_t* mosi, uint8_t* miso) {
    TARN_LOCK();
    // An empty transfer sends nothing, not even the configuration byte the portable path would
    // write.
    if (n == 0) return true;
    return gNativeDispatch ? TarnSpiTransfer_native(n, mosi, miso)
                           : TarnSpiTransfer_portable(n, mosi, miso);
}

TARN_EXPORT bool TARN_API TarnSpiCsAssert(void) {
    TARN_LOCK();
    ListCall("TarnSpiCsAssert()");
    return CsWrite(true);
}

TARN_EXPORT bool TARN_API TarnSpiCsNegate(void) {
    TARN_LOCK();
    ListCall("TarnSpiCsNegate()");
    return CsWrite(false);
}

// ---- P8 bus ------------------------------------------------------------------

TARN_EXPORT bool TARN_API TarnP8BusConfigure(uint8_t config) {
    TARN_LOCK();
    ListCall("TarnP8BusConfigure(config=0x%2.2x)", config);
    return TarnComm2ByteWrite(0xAA, config, 1);
}

TARN_EXPORT bool TARN_API TarnP8BusWrite(uint8_t address, uint8_t data) {
    TARN_LOCK();
    ListCall("TarnP8BusWrite(addr=0x%2.2x, data=0x%2.2x)", address, data);
    // Address and data follow command 0xAB in one string.
    const uint8_t f[] = {0xAB, address, data};
    return TarnCommStringWrite(f, sizeof f, 1);
}

TARN_EXPORT uint8_t TARN_API TarnP8BusRead(uint8_t address) {
    TARN_LOCK();
    ListCall("TarnP8BusRead(addr=0x%2.2x)", address);
    // Returns 0 on failure, which cannot be told apart from a read 0.
    if (!TarnComm2ByteWrite(0xAC, address, 1)) return 0;
    return TarnCommResultChar(0);
}

// ---- Clock descriptors ----------------------------------------------------------

TARN_EXPORT uint8_t TARN_API TARN_Frequency_Descriptor_of_usec(double periodUs) {
    TARN_LOCK();
    uint8_t d = 0x7F;  // beyond the decade table (0.9 s and slower), or not a number
    for (unsigned e = 0; e < 8; ++e) {
        // Picks the first decade whose nine-fold exceeds the period, so the ratio r stays below 9.
        // NaN fails every comparison and keeps 0x7F, while a negative period passes the first
        // decade and gives 0x00.
        if (!(kDecadeUs[e] * 9 > periodUs)) continue;
        double r = periodUs / kDecadeUs[e];
        unsigned m = 0;
        while (m < 9 && !((kMantissa[m] + kMantissa[m + 1]) / 2 > r)) ++m;
        d = static_cast<uint8_t>(m + 16 * e);
        break;
    }
    ListMore("TARN_Frequency_Descriptor_of_usec(%f) = 0x%2.2x", periodUs, d);
    return d;
}

TARN_EXPORT uint8_t TARN_API TARN_Frequency_Descriptor_of_MHz(double mhz) {
    TARN_LOCK();
    ListMore("TARN_Frequency_Descriptor_of_MHz(%f)", mhz);
    if (!(mhz > 0)) {  // 0 (and what cannot be a frequency) means slowest
        ListMore("TARN_Frequency_Descriptor_of_MHz(0) = 0x7F: slowest");
        return 0x7F;
    }
    // The descriptor is built from the period in microseconds: 1 MHz gives 1 us and then 0x20.
    return TARN_Frequency_Descriptor_of_usec(1.0 / mhz);
}

TARN_EXPORT bool TARN_API TarnFrequencyToText(uint8_t descriptor, char* buffer, unsigned size) {
    TARN_LOCK();
    return CopyText(FrequencyText(descriptor), buffer, size);
}

TARN_EXPORT bool TARN_API TarnPeriodToText(uint8_t descriptor, char* buffer, unsigned size) {
    TARN_LOCK();
    return CopyText(PeriodText(descriptor), buffer, size);
}

}  // extern "C"

// C++ variants outside the extern "C" block; they write into the caller's string, untruncated, and
// return it.
TARN_EXPORT std::string& TARN_API TarnFrequencyToString(uint8_t descriptor, std::string& text) {
    TARN_LOCK();
    text = FrequencyText(descriptor);
    return text;
}

TARN_EXPORT std::string& TARN_API TarnPeriodToString(uint8_t descriptor, std::string& text) {
    TARN_LOCK();
    text = PeriodText(descriptor);
    return text;
}
