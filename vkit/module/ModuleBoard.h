// The interface module's firmware: a command stream parser with a command
// table, the reset-and-banner behaviour, the version query and the pins, and a
// VX7100 on the module's I2C bus.
//
// Options (device spec, colon-separated after "module"):
//   fw=major.minor.build  firmware version reported to 0xC2 0x01 (default 1.6.0)
//   banner=TEXT           banner printed after reset, \xHH escapes allowed
//                         (default "Orvane KELPUSB interface module firmware vM.m.b\r\n")
//   reset=low|high        DTR pin level that holds the module in reset (default low:
//                         DTR asserted, which is the library's first polarity)
//   baud=N                the only line rate the module speaks (default 921600);
//                         ignored on a pseudo-terminal, which has no rate
// plus the VX7100 model's options.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "chip/Vx7100.h"
#include "common/I2c.h"
#include "common/Options.h"
#include "common/UartBoard.h"
#include "module/BusEngine.h"

namespace vkit {

class ModuleBoard : public UartBoard {
  public:
    // Runs the command at the start of `in` once it is complete, appending the
    // reply to `out`; returns the bytes consumed, 0 while the command is incomplete.
    using Executor = std::function<size_t(const uint8_t* in, size_t len, Bytes& out)>;
    // A fixed-length command: `cmd` holds all of its `length` bytes.
    using Handler = std::function<void(const uint8_t* cmd, Bytes& out)>;

    static constexpr uint32_t kDefaultBaud = 921600;
    static constexpr size_t kPinCount = 16;
    static constexpr size_t kFaultPin = 3;  // reads the VX7100's FLTB line

    explicit ModuleBoard(bool servedOnPty);
    bool ApplyOptions(const DeviceSpec& spec, std::string& error);

    // The command table, keyed by the first byte. Codes without an entry are
    // ignored one byte at a time, as the firmware does.
    void SetCommand(uint8_t code, size_t length, Handler handler);
    void SetExecutor(uint8_t code, Executor executor);

    // UartBoard
    void Receive(const uint8_t* data, size_t len, Bytes& out) override;
    void SetControlLines(bool dtr, bool rts, Bytes& out) override;
    void SetBaudRate(uint32_t baud) override { hostBaud_ = baud; }

    I2cBus& Bus() { return bus_; }
    Vx7100& Chip() { return chip_; }
    // major << 16 | minor << 8 | build
    uint32_t FirmwareVersion() const { return fw_; }
    bool InReset() const { return inReset_; }
    bool PinLevel(size_t pin) const;

  private:
    void InstallCommands();
    bool SpeaksHostRate() const;
    void PrintBanner(Bytes& out);

    const bool servedOnPty_;
    I2cBus bus_;
    Vx7100 chip_;
    BusEngine engine_{bus_};  // the bus commands 0xA0-0xAF
    std::array<Executor, 256> table_{};
    Bytes pending_;  // a command still waiting for its arguments

    uint32_t fw_ = (1u << 16) | (6u << 8) | 0u;
    std::string banner_;
    bool bannerSet_ = false;
    bool resetOnDtrPinHigh_ = false;
    uint32_t baud_ = kDefaultBaud;
    uint32_t hostBaud_ = 0;  // 0: the host never set a rate
    bool dtrAsserted_ = false;
    bool inReset_ = false;
    std::array<bool, kPinCount> pins_{};
};

}  // namespace vkit
