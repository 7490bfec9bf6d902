/*
 * Implements the loop-back test boards and the factories that build them from a device spec. The
 * UART board copies every received byte into the reply buffer, optionally only at one baud rate,
 * and reports a modem status that is either fixed or derived from the last DTR and RTS levels. The
 * pin target keeps one bit, the level last driven on pin 6, and shows it on pin 7. Both factories
 * read their byte options through ByteOption and return null with error set when an option is out
 * of range.
 */
#include "ftdi/TestBoards.h"

namespace vkit {

namespace {

class LoopbackBoard : public UartBoard {
  public:
    LoopbackBoard(uint8_t modem, bool follow, uint32_t onlyBaud)
        : modem_(modem), follow_(follow), onlyBaud_(onlyBaud) {}

    void Receive(const uint8_t* data, size_t len, Bytes& out) override {
        // onlyBaud_ of 0 means echo at every rate; baud_ starts at 0, so a board with baud= set
        // stays silent until the host sets exactly that rate.
        if (onlyBaud_ && baud_ != onlyBaud_) return;
        out.insert(out.end(), data, data + len);
    }
    void SetControlLines(bool dtr, bool rts, Bytes&) override {
        dtr_ = dtr;
        rts_ = rts;
    }
    uint8_t ModemStatus() const override {
        if (!follow_) return modem_;
        uint8_t ms = modem_ & 0x40;  // RI stays as configured
        if (rts_) ms |= 0x10;
        // Example with follow=1, modem=0x30, DTR set and RTS clear: 0x30 & 0x40 keeps nothing,
        // then DTR adds DSR and DCD, giving 0xA0.
        if (dtr_) ms |= 0x20 | 0x80;
        return ms;
    }
    void SetBaudRate(uint32_t baud) override { baud_ = baud; }

  private:
    uint8_t modem_;
    bool follow_;
    uint32_t onlyBaud_;
    uint32_t baud_ = 0;
    bool dtr_ = false, rts_ = false;
};

class PinLoopTarget : public BitBangTarget {
  public:
    explicit PinLoopTarget(uint8_t inputs) : inputs_(inputs) {}
    void Drive(uint8_t pins, uint8_t outputMask) override {
        // Only a drive that makes pin 6 an output updates the looped level; tdo_ starts true, so
        // pin 7 reads high before any such drive.
        if (outputMask & 0x40) tdo_ = (pins & 0x40) != 0;
    }
    uint8_t Inputs() const override {
        // The low seven input bits come from inputs=, and bit 7 is always replaced by the looped
        // level.
        return static_cast<uint8_t>((inputs_ & 0x7F) | (tdo_ ? 0x80 : 0));
    }

  private:
    uint8_t inputs_;
    bool tdo_ = true;
};

bool ByteOption(const DeviceSpec& spec, const char* key, long def, uint8_t& value,
                std::string& error) {
    long v = spec.GetInt(key, -1);
    // An absent key takes the default; a present value outside 0..0xFF is refused, with its text
    // quoted in error.
    if (!spec.Has(key)) v = def;
    if (v < 0 || v > 0xFF) {
        error = std::string(key) + "= wants a byte value, got '" + spec.Get(key) + "'";
        return false;
    }
    value = static_cast<uint8_t>(v);
    return true;
}

}  // namespace

std::unique_ptr<UartBoard> MakeLoopbackBoard(const DeviceSpec& spec, std::string& error) {
    uint8_t modem;
    if (!ByteOption(spec, "modem", 0x30, modem, error)) return nullptr;
    long baud = spec.GetInt("baud", 0);
    // baud=0, the default, puts no rate condition on the echo.
    if (baud < 0) {
        error = "baud= wants a positive rate";
        return nullptr;
    }
    return std::make_unique<LoopbackBoard>(modem, spec.GetInt("follow", 0) != 0,
                                           static_cast<uint32_t>(baud));
}

std::unique_ptr<BitBangTarget> MakePinLoopTarget(const DeviceSpec& spec, std::string& error) {
    uint8_t inputs;
    if (!ByteOption(spec, "inputs", 0xFF, inputs, error)) return nullptr;
    return std::make_unique<PinLoopTarget>(inputs);
}

}  // namespace vkit
