// SMBus packet error code: CRC-8, polynomial x^8 + x^2 + x + 1 (0x07), most
// significant bit first, no reflection, no final XOR. "123456789" from 0 gives 0xF4.
#pragma once
#include <cstddef>
#include <cstdint>

namespace vkit {

inline uint8_t PecUpdate(uint8_t crc, uint8_t byte) {
    crc ^= byte;
    for (int i = 0; i < 8; ++i)
        crc = (crc & 0x80) ? static_cast<uint8_t>((crc << 1) ^ 0x07) : crc << 1;
    return crc;
}

inline uint8_t Pec(const uint8_t* data, size_t len, uint8_t initial = 0) {
    for (size_t i = 0; i < len; ++i) initial = PecUpdate(initial, data[i]);
    return initial;
}

}  // namespace vkit
