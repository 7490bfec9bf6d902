/*
 * Converts VX7100 register codes into milliamps, millivolts and display text, packs and unpacks
 * the 18-bit on-time counts spread over three registers, and gives each channel's on-time register
 * addresses.
 */
#include "Vx7100Units.h"

namespace vx7100 {

double isetMilliamps(uint8_t code) {
    // Code 0 gives 34.5 mA and 127 gives 225.0 mA; code 255 is still converted, to 417.0 mA.
    return 34.5 + 1.5 * code;
}

float vbstmonMillivolts(uint8_t code) {
    return code * 3.9216f;
}

float vsenseMillivolts(uint8_t code) {
    return code * 0.98f;
}

double ioutMilliamps(uint8_t code) {
    return code;
}

QString isetText(uint8_t code) {
    return QString::asprintf("%.1f", isetMilliamps(code));
}

QString vbstmonText(uint8_t code) {
    return QString::asprintf("%.2f", static_cast<double>(vbstmonMillivolts(code)));
}

QString vsenseText(uint8_t code) {
    return QString::asprintf("%.2f", static_cast<double>(vsenseMillivolts(code)));
}

QString ioutText(uint8_t code) {
    return QString::asprintf("%.2f", ioutMilliamps(code));
}

uint32_t joinOnTime(uint8_t high, uint8_t middle, uint8_t low) {
    // For example, high 0x01, middle 0x02 and low 0x07 give 1024 + 8 + 3 = 1035.
    return uint32_t(high) * 1024 + uint32_t(middle) * 4 + (low & 3u);
}

OnTimeBytes splitOnTime(uint32_t units) {
    // The inverse: 1035 splits into high 1, middle 258 & 0xFF = 2 and low 3.
    return {static_cast<uint8_t>((units >> 10) & 0xFF), static_cast<uint8_t>((units >> 2) & 0xFF),
            static_cast<uint8_t>(units & 3)};
}

uint64_t unitsToNanoseconds(uint64_t units) {
    return units * kNsPerUnit;
}

QString nanosecondsNumber(uint64_t units, const QLocale& locale) {
    return locale.toString(static_cast<qulonglong>(unitsToNanoseconds(units)));
}

QString nanosecondsText(uint64_t units, const QLocale& locale) {
    return nanosecondsNumber(units, locale) + QStringLiteral(" ns");
}

OnTimeRegisters onTimeRegisters(int channel) {
    // Channels 1-4 share 0x0D, 5 and 6 share 0x12 (whose bit 4 is TON Master).
    static const OnTimeRegisters kTable[kChannels] = {
        {0x05, 0x06, 0x0D, 0}, {0x07, 0x08, 0x0D, 2}, {0x09, 0x0A, 0x0D, 4},
        {0x0B, 0x0C, 0x0D, 6}, {0x0E, 0x0F, 0x12, 0}, {0x10, 0x11, 0x12, 2},
    };
    // An out-of-range channel is served as channel 1 rather than indexing outside the table.
    if (channel < 1 || channel > kChannels) channel = 1;
    return kTable[channel - 1];
}

}  // namespace vx7100
