// The VX7100 LED driver as seen from its I2C/SMBus interface.
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "common/I2c.h"
#include "common/Options.h"

namespace vkit {

class Vx7100 : public I2cDevice {
public:
    static constexpr uint8_t kAddress7 = 0x15;  // 8-bit 0x2A
    static constexpr int kRegisterCount = 0x2F;

    Vx7100();

    // Fault injection and other model options taken from a device spec
    // (documented in docs/virtual-kit.md).
    void ApplyOptions(const DeviceSpec& spec);

    // I2cDevice
    bool Start(bool read) override;
    bool WriteByte(uint8_t b) override;
    uint8_t ReadByte(bool ack) override;
    void Stop() override;

    // Direct access for tests and board models, bypassing the bus.
    uint8_t Peek(uint8_t reg) const;
    void Poke(uint8_t reg, uint8_t value);
    // Level of the open-drain FLTB fault output: true = high (no fault).
    bool FaultLineHigh() const;

private:
    std::array<uint8_t, 256> regs_{};
    uint8_t pointer_ = 0;
    bool expectPointer_ = false;
};

}  // namespace vkit
