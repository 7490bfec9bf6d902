// The interface module's bus commands (0xA0-0xAF): basic I2C (start, write,
// read, stop), the extended 0xA0 functions gated by a native bitmask, I2C speed
// and options, script, SPI and the P8 parallel bus. The firmware model hands it
// every command whose first byte it claims (Handles) and returns its replies.
//
// Options (from the board's device spec):
//   native=<mask>  extended functions the firmware reports and accepts
//                  (default 0xFFFF; 0 = firmware without extended commands,
//                  which also refuses the 0xA0 0x02 query)
// The firmware version (the board's fw= option) gates the I2C options: clock
// stretching needs 1.5.44, the timing parameters 1.5.45.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/I2c.h"
#include "common/Options.h"
#include "common/UartBoard.h"

namespace vkit {

class BusEngine {
  public:
    // Status codes the engine sends besides the command code + 0x10.
    static constexpr uint8_t kNack = 0xF1;     // 0xA1 write not acknowledged
    static constexpr uint8_t kRefused = 0xFA;  // second byte of a refused 0xA0 function

    explicit BusEngine(I2cBus& bus);
    // `fwVersion` is major << 16 | minor << 8 | build. False with `error` set when
    // an option is malformed.
    bool ApplyOptions(const DeviceSpec& spec, uint32_t fwVersion, std::string& error);

    // True for the first command bytes this engine serves.
    static bool Handles(uint8_t code);
    // Runs the command at the start of `in` once it is complete, appending the
    // reply to `out`. Returns the bytes consumed, 0 while the command is incomplete.
    size_t Execute(const uint8_t* in, size_t len, Bytes& out);

    uint16_t NativeMask() const { return native_; }
    uint8_t SpiConfig() const { return spiConfig_; }
    uint8_t I2cSpeed() const { return i2cSpeed_; }

  private:
    size_t Extended(const uint8_t* in, size_t len, Bytes& out);
    void WriteReadStop(const uint8_t* in, uint8_t w, uint8_t r, bool stop, Bytes& out);
    void ReadBlock(uint8_t addr, uint8_t cmd, bool pec, Bytes& out);
    bool Option(const uint8_t* in, Bytes& out);
    // One SPI frame with chip select around it.
    void SpiExchange(const uint8_t* mosi, size_t n, Bytes* miso);
    size_t SpiGroupSize() const;

    I2cBus& bus_;
    uint32_t fw_ = 0x010600;
    uint16_t native_ = 0xFFFF;
    bool addressNext_ = false;  // the next 0xA1 byte is an address (after a start)

    uint8_t i2cSpeed_ = 0x30;           // 100 kHz
    uint8_t clockStretchOpt_ = 0x00;    // 0x80 = stretching disabled
    std::array<uint8_t, 12> timing_{};  // parameters 0x10-0x1B

    uint8_t spiClock_ = 0x20;  // 1 MHz
    uint8_t spiConfig_ = 0x00;
    uint8_t spiShift_ = 0x00;  // the loopback shift register on the SPI bus

    uint8_t p8Config_ = 0x00;
    std::array<uint8_t, 256> p8_{};
};

}  // namespace vkit
