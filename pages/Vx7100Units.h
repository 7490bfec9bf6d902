// The VX7100's register codes as physical values, and the on-time and DIM
// timing fields spread over several registers. Widget-free (Qt Core only), so
// the device control page, plots and headless tools show the same numbers.
#pragma once
#include <QLocale>
#include <QString>
#include <cstdint>

namespace vx7100 {

// Registers whose codes this file converts.
constexpr uint8_t kRegIset = 0x04;     // bits 6:0
constexpr uint8_t kRegVbstmon = 0x21;  // 0x22..0x27: IOUT1..IOUT6
constexpr uint8_t kRegIout1 = 0x22;
constexpr uint8_t kRegVsense = 0x28;
constexpr uint8_t kRegDimTon = 0x29;   // 0x29, 0x2A, 0x2B[1:0]
constexpr uint8_t kRegDimFreq = 0x2C;  // 0x2C, 0x2D, 0x2E[1:0]

constexpr int kChannels = 6;
constexpr uint8_t kIsetMaxCode = 127;
// On-times and DIM timings are 18-bit counts of 50 ns units.
constexpr uint32_t kMaxOnTime = (1u << 18) - 1;  // 262143
constexpr uint32_t kNsPerUnit = 50;

// LED current setting: 34.5 mA + 1.5 mA per code (the whole byte is taken).
double isetMilliamps(uint8_t code);
// Boost voltage monitor and input-current sense, single precision as the chip
// documentation's factors are given.
float vbstmonMillivolts(uint8_t code);
float vsenseMillivolts(uint8_t code);
// Output current: one mA per code.
double ioutMilliamps(uint8_t code);

// Texts as the page shows them: "%.1f" for ISET, "%.2f" for the others.
QString isetText(uint8_t code);
QString vbstmonText(uint8_t code);
QString vsenseText(uint8_t code);
QString ioutText(uint8_t code);

// An 18-bit count from its three registers: bits 17..10, 9..2, and 1..0 (the
// low two bits of `low`; higher bits of it are not part of the count).
uint32_t joinOnTime(uint8_t high, uint8_t middle, uint8_t low);
struct OnTimeBytes {
    uint8_t high, middle, low;
};
// Bits above 17 are dropped.
OnTimeBytes splitOnTime(uint32_t units);

// 50 ns units as nanoseconds, digits grouped as the locale does: "51,300",
// and with the unit: "51,300 ns".
uint64_t unitsToNanoseconds(uint64_t units);
QString nanosecondsNumber(uint64_t units, const QLocale& locale = QLocale());
QString nanosecondsText(uint64_t units, const QLocale& locale = QLocale());

// Where channel n's on-time lives (n = 1..6): high and middle registers, the
// register shared with other channels and the position of its two bits there.
struct OnTimeRegisters {
    uint8_t high, middle, shared;
    int shift;
};
OnTimeRegisters onTimeRegisters(int channel);

}  // namespace vx7100
