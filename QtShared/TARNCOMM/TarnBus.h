// Internals shared by the bus operations (TarnSMBus.cpp, TarnSPI.cpp): what the
// module reported about its extended commands, and the listing and reply checks
// every operation uses.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace tarn::bus {

// Extended 0xA0 functions by their bitmask bit.
enum NativeBit : uint16_t {
    kQuick = 0x0008,
    kOption = 0x0010,
    kWriteReadStop = 0x0020,
    kWriteBlock = 0x0040,
    kReadBlock = 0x0080,
    kReadBlockPEC = 0x0100,
    kPMBusNoStop = 0x0200,
    kSpiMosiMiso = 0x0400,
};

// Copy of the native-support flag taken at each query; the plain exports test it.
extern bool gNativeDispatch;
bool HasNative(uint16_t bit);

// Largest reply the transport holds.
constexpr unsigned kMaxReply = 1999;

// Listing: a blank line and a time-stamped comment (an operation naming itself).
void ListCall(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// A blank line and an untimed comment (the outcome).
void ListOutcome(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// An untimed comment continuing the entry above.
void ListMore(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// A failure text both in the listing (as an outcome) and in the trace.
void ListFailure(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// The outcome line of an operation: "success" or "FAILED". Returns ok.
bool Outcome(bool ok);
// Up to the first 10 bytes as "0x%2.2x ", for transfer listings.
std::string FirstBytes(const uint8_t* bytes, unsigned n);

// Sends a command string awaiting rxCount bytes; true when it was sent and the
// reply is exactly `count` bytes ending in `status`.
bool SendExpect(const uint8_t* bytes, unsigned txCount, unsigned rxCount, unsigned count,
                uint8_t status);
inline bool SendExpect(const std::vector<uint8_t>& cmd, unsigned count, uint8_t status) {
    return SendExpect(cmd.data(), static_cast<unsigned>(cmd.size()), count, count, status);
}
// The last reply, bounded by its count.
std::vector<uint8_t> Reply();

}  // namespace tarn::bus
