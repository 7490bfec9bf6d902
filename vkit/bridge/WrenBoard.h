// The WRENLINK bridge board's firmware: a text command mode (lines ending in CR
// or LF) and, on the packet-capable board, the binary packet mode it switches to.
// Its I2C port carries the VX7100 model.
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "chip/Vx7100.h"
#include "common/I2c.h"
#include "common/Options.h"
#include "common/UartBoard.h"

namespace vkit {

class WrenBoard : public UartBoard {
  public:
    WrenBoard(bool packetCapable, std::string version, std::string name, bool listsCommands);
    Vx7100& Chip() { return chip_; }

    void Receive(const uint8_t* data, size_t len, Bytes& out) override;
    void Poll(uint32_t nowMs, Bytes& out) override;

    static constexpr size_t kMaxLine = 255;
    static constexpr int kGpioObjects = 9;
    // Packet object 5 (text pin 4) is wired to the VX7100's FLTB line.
    static constexpr size_t kFaultObject = 5;
    // Unanswered partial packets are dropped after this much silence, so a host
    // that gave up on a request finds the board in step again.
    static constexpr uint32_t kPacketGapMs = 500;

  private:
    // Text mode.
    void TextByte(uint8_t b, Bytes& out);
    void TextLine(const std::string& line, Bytes& out);
    std::string TextBus(const std::vector<unsigned long>& n);
    std::string TextGpio(const std::vector<unsigned long>& n);
    uint8_t GpioLevel(size_t obj) const;
    void EnterBinary(Bytes& out);

    // Packet mode.
    void PacketByte(uint8_t b, Bytes& out);
    void Packet(const Bytes& p, Bytes& out);
    Bytes CreateObject(const Bytes& p);

    // One bus transfer: optional write phase, optional read of `count` bytes.
    // False on a NACK (the bus is released either way).
    bool I2cTransfer(uint8_t addr7, const Bytes& write, bool read, size_t count, Bytes& data);

    const bool packetCapable_;
    const std::string version_, name_;
    const bool listsCommands_;

    Vx7100 chip_;
    I2cBus bus_;

    bool binary_ = false;
    std::string line_;
    bool lineTooLong_ = false;
    Bytes packet_;
    size_t packetSizeSeen_ = 0;
    uint32_t packetSinceMs_ = 0;

    bool i2cObject_ = false;
    bool spiObject_ = false;
    uint8_t spiCsPin_ = 0;
    uint32_t i2cSpeedHz_ = 100000;
    std::array<bool, kGpioObjects + 1> gpioObject_{};  // index = object number 1-9
    std::array<uint8_t, kGpioObjects + 1> gpioCode_{};
    std::array<uint8_t, kGpioObjects + 1> gpioMode_{};
    // Output latches; the text protocol's pins 0-7 and packet objects 1-8 are the
    // same pins. Apart from FLTB nothing drives them from outside, so an input
    // reads its latch.
    std::array<uint8_t, kGpioObjects + 1> gpioLevel_{};
};

}  // namespace vkit
