// The I2C bus of the virtual kit: bus masters (interface module, bridge board)
// talk to devices (the VX7100 model) through this at the level of the wire.
#pragma once
#include <cstdint>
#include <map>

namespace vkit {

class I2cDevice {
public:
    virtual ~I2cDevice() = default;
    // START or repeated START addressed to this device; true = ACK.
    virtual bool Start(bool read) = 0;
    // One byte from the master in a write phase; true = ACK.
    virtual bool WriteByte(uint8_t b) = 0;
    // One byte to the master in a read phase; `ack` is the master's ACK for it
    // (false = NACK, the last byte).
    virtual uint8_t ReadByte(bool ack) = 0;
    virtual void Stop() = 0;
};

class I2cBus {
public:
    // 7-bit address; the device is not owned.
    void Attach(uint8_t addr7, I2cDevice* dev) { devices_[addr7 & 0x7F] = dev; }
    void Detach(uint8_t addr7) { devices_.erase(addr7 & 0x7F); }

    // START/repeated START with the 8-bit address byte; true when a device ACKs.
    bool Start(uint8_t addr8) {
        if (current_ && current_ != Find(addr8 >> 1)) current_->Stop();
        current_ = Find(addr8 >> 1);
        return current_ && current_->Start(addr8 & 1);
    }
    bool WriteByte(uint8_t b) { return current_ && current_->WriteByte(b); }
    // Nobody driving SDA reads as 0xFF.
    uint8_t ReadByte(bool ack) { return current_ ? current_->ReadByte(ack) : 0xFF; }
    void Stop() {
        if (current_) current_->Stop();
        current_ = nullptr;
    }

private:
    I2cDevice* Find(uint8_t addr7) {
        auto it = devices_.find(addr7);
        return it == devices_.end() ? nullptr : it->second;
    }
    std::map<uint8_t, I2cDevice*> devices_;
    I2cDevice* current_ = nullptr;
};

}  // namespace vkit
