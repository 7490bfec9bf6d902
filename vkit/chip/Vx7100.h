// The VX7100 LED driver as seen from its I2C/SMBus interface: 47 byte registers
// (0x00-0x2E), SMBus PEC, status and measurement registers derived from the
// settings and from injected faults, and the open-drain FLTB fault output.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/I2c.h"
#include "common/Options.h"

namespace vkit {

class Vx7100 : public I2cDevice {
  public:
    static constexpr uint8_t kAddress7 = 0x15;  // 8-bit 0x2A
    static constexpr int kRegisterCount = 0x2F;
    static constexpr int kChannels = 6;

    Vx7100();

    // Fault injection and other model options taken from a device spec
    // (documented in docs/virtual-kit.md). Keys the chip does not know are left
    // to the board. False, with a message in `error` when given, if a chip option
    // is malformed; that option is then not applied.
    bool ApplyOptions(const DeviceSpec& spec, std::string* error = nullptr);

    // Injected faults; channel 1 to 6 (others ignored). A fault shows in the
    // fault registers only while its channel is enabled.
    void SetLedOpen(int channel, bool on);
    void SetLedShort(int channel, bool on);  // a shorted LED in the string
    void SetShortToGround(int channel, bool on);
    // Over-temperature shutdown: OT and OTW set, boost and outputs off.
    void SetOverTemperature(bool on);
    // The share of the set current string n draws, 0-100 % (a weak string).
    void SetLoad(int channel, int percent);

    // Conditions changed while the chip runs: a file of chip options
    // (`open=3 load2=50 ot=1`, separated by blanks, newlines or ':'; `#` starts
    // a comment). The chip looks at it at the start of every bus transaction
    // and, when it changed, takes the device options it started with
    // overridden by the file's. A missing or empty file means the device
    // options alone; a malformed one is reported on stderr and ignored.
    // Empty path: none. Set by the `control=` option or VKIT_CHIP_CONTROL.
    void SetControlFile(const std::string& path);

    // I2cDevice
    bool Start(bool read) override;
    bool WriteByte(uint8_t b) override;
    uint8_t ReadByte(bool ack) override;
    void Stop() override;

    // Direct access for tests and board models, bypassing the bus: no PEC, no
    // read-only rule, no clear-on-read. A poked status or measurement value
    // stays until the chip next derives that register (after a settings change
    // or a fault injection); poking a setting derives them at once.
    uint8_t Peek(uint8_t reg) const;
    void Poke(uint8_t reg, uint8_t value);
    // Level of the open-drain FLTB fault output: true = high (no fault).
    bool FaultLineHigh() const;

    // Registers whose bus writes are ignored (identity, status, measurements,
    // and the addresses past 0x2E).
    static bool IsReadOnly(uint8_t reg);

  private:
    enum class Phase { Idle, Command, WriteData, Read };

    void WriteRegister(uint8_t reg, uint8_t value);
    uint8_t ReadRegister(uint8_t reg);
    void EndWritePhase(bool pecFollows);
    void Derive();
    void PollControlFile();

    // What fault injection and the loads set; the device options give the
    // conditions the control file starts from.
    struct Conditions {
        uint8_t open = 0, ledShort = 0, shortGnd = 0;
        bool overTemp = false;
        std::array<uint8_t, kChannels> load{100, 100, 100, 100, 100, 100};
    };
    static bool ParseConditions(const DeviceSpec& spec, Conditions& c, std::string* error);
    Conditions Current() const;
    void SetConditions(const Conditions& c);

    std::array<uint8_t, kRegisterCount> regs_{};
    // Injected faults, bit n-1 for channel n.
    uint8_t open_ = 0;
    uint8_t ledShort_ = 0;
    uint8_t shortGnd_ = 0;
    bool overTemp_ = false;
    bool pecError_ = false;  // latched until 0x1D is read over the bus
    std::array<uint8_t, kChannels> load_{100, 100, 100, 100, 100, 100};
    Conditions base_;
    std::string controlPath_;
    std::string controlStamp_;  // what the file looked like when last read

    // The transaction in progress.
    Phase phase_ = Phase::Idle;
    bool pecMode_ = false;  // 0x02 bit 5 at the first START
    uint8_t pointer_ = 0;
    uint8_t command_ = 0;
    uint8_t crc_ = 0;            // PEC over every byte of the message so far
    uint8_t crcBeforeLast_ = 0;  // ... and without the last byte written
    std::vector<uint8_t> pending_;
    int readCount_ = 0;
    bool readEnded_ = false;
};

}  // namespace vkit
