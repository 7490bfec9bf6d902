/*
 * Executes module command frames on an I2C bus and a loop-back SPI shift register. Execute decodes
 * one frame at the start of the input, appends the reply to out and returns how many bytes it
 * used, or 0 when the frame is incomplete or its code is unknown. Code 0xA0 with a function byte
 * above 0x01 goes to Extended, which first fixes the frame length, then checks the function
 * against the mask ApplyOptions set, and either runs it through WriteReadStop, ReadBlock or Option
 * or appends a refusal. State carried between frames includes the address-next flag and the SPI
 * shift byte.
 */
#include "module/BusEngine.h"

namespace vkit {

namespace {
constexpr uint8_t kStatus = 0x10;               // a reply's status byte is the command code + 0x10
constexpr size_t kBlockFrame = 261;             // 0xA0 0x06 frames are sent whole, zero-filled
constexpr uint32_t kFwClockStretch = 0x01052C;  // 1.5.44
constexpr uint32_t kFwTiming = 0x01052D;        // 1.5.45

// Frame length of an SPI payload count byte: 0 stands for 256.
size_t SpiCount(uint8_t n) {
    // Example: a count byte of 0x10 means 16 bytes, 0x00 means 256.
    return n ? n : 256;
}
}  // namespace

// The bus is held by reference, so the I2cBus must outlive the engine.
BusEngine::BusEngine(I2cBus& bus) : bus_(bus) {
    // Plausible bus timing defaults (module clock ticks).
    for (size_t i = 0; i < timing_.size(); ++i) timing_[i] = static_cast<uint8_t>(0x08 + i);
}

bool BusEngine::ApplyOptions(const DeviceSpec& spec, uint32_t fwVersion, std::string& error) {
    // The firmware version is stored even without native=, and it gates Option's parameters.
    fw_ = fwVersion;
    if (!spec.Has("native")) return true;
    long mask = spec.GetInt("native", -1);
    // Bit n of the mask enables extended function n; values outside 0..0xFFFF are refused with
    // error set.
    if (mask < 0 || mask > 0xFFFF) {
        error = "module: native= wants a 16-bit mask, got '" + spec.Get("native") + "'";
        return false;
    }
    native_ = static_cast<uint16_t>(mask);
    return true;
}

bool BusEngine::Handles(uint8_t code) {
    // Codes 0xA4, 0xA5, 0xA7 and 0xA8 are not handled here.
    return (code >= 0xA0 && code <= 0xA3) || code == 0xA6 || (code >= 0xA9 && code <= 0xAF);
}

size_t BusEngine::SpiGroupSize() const {
    const unsigned field = (spiConfig_ >> 3) & 7;  // 001, 011, 101, 111 -> 1-4; else 1
    // Bits 3 to 5 of the configuration: odd values 1, 3, 5, 7 give 1, 2, 3, 4 bytes, even values
    // 1; e.g. 0x28 has field 5 and a group of 3.
    return (field & 1) ? (field + 1) / 2 : 1;
}

void BusEngine::SpiExchange(const uint8_t* mosi, size_t n, Bytes* miso) {
    // The loopback register answers each byte with the one shifted in before it.
    for (size_t i = 0; i < n; ++i) {
        // Example with the register at 0x00: sending 11 22 answers 00 11 and leaves 22 for the
        // next exchange. Without miso the register still advances.
        if (miso) miso->push_back(spiShift_);
        spiShift_ = mosi[i];
    }
}

size_t BusEngine::Execute(const uint8_t* in, size_t len, Bytes& out) {
    // Returning 0 leaves the bytes unconsumed, so the caller can retry once more arrive.
    if (len == 0) return 0;
    const uint8_t code = in[0];
    // Example: 0xA1 answers 0xB1 on success.
    const uint8_t ok = static_cast<uint8_t>(code + kStatus);
    auto need = [len](size_t n) { return len >= n; };
    switch (code) {
        case 0xA0:
            if (!need(2)) return 0;
            if (in[1] <= 0x01) {  // start / repeated start: the next write is the address
                addressNext_ = true;
                out.push_back(ok);
                return 2;
            }
            return Extended(in, len, out);
        case 0xA1: {
            if (!need(2)) return 0;
            // The first write after a start sends the address; later writes send data. A missing
            // acknowledge answers kNack instead of the status byte.
            bool ack = addressNext_ ? bus_.Start(in[1]) : bus_.WriteByte(in[1]);
            addressNext_ = false;
            out.push_back(ack ? ok : kNack);
            return 2;
        }
        case 0xA2:
            if (!need(2)) return 0;
            // The data byte comes before the status byte.
            out.push_back(bus_.ReadByte(in[1] != 0));
            out.push_back(ok);
            return 2;
        case 0xA3:
            if (!need(2)) return 0;
            bus_.Stop();
            addressNext_ = false;
            out.push_back(ok);
            return 2;
        case 0xA6:  // I2C speed: the module echoes the descriptor it runs at
            if (!need(2)) return 0;
            i2cSpeed_ = in[1];
            out.push_back(i2cSpeed_);
            out.push_back(ok);
            return 2;
        case 0xA9:  // script: offset, repeat count, flags; no script memory is modelled
            if (!need(4)) return 0;
            // The first two parameter bytes are echoed back ahead of the status.
            out.push_back(in[1]);
            out.push_back(in[2]);
            out.push_back(ok);
            return 4;
        case 0xAA:
            if (!need(2)) return 0;
            p8Config_ = in[1];
            out.push_back(ok);
            return 2;
        case 0xAB:
            if (!need(3)) return 0;
            p8_[in[1]] = in[2];
            out.push_back(ok);
            return 3;
        case 0xAC:
            if (!need(2)) return 0;
            out.push_back(p8_[in[1]]);
            out.push_back(ok);
            return 2;
        case 0xAD:  // SPI clock: nothing faster than 8 MHz (descriptor 0x11)
            if (!need(2)) return 0;
            // Descriptors below 0x11 are raised to 0x11 and the clamped value is echoed: 0x05
            // answers 0x11.
            spiClock_ = in[1] < 0x11 ? 0x11 : in[1];
            out.push_back(spiClock_);
            out.push_back(ok);
            return 2;
        case 0xAE:
            if (!need(2)) return 0;
            // 0x80 only queries; any other value is stored with bit 7 cleared, so 0xA8 stores and
            // echoes 0x28.
            if (in[1] != 0x80) spiConfig_ = in[1] & 0x7F;
            out.push_back(spiConfig_);
            out.push_back(ok);
            return 2;
        case 0xAF: {  // one chip-select group of the configured size
            size_t k = SpiGroupSize();
            // The group size comes from the current SPI configuration, so a frame's length depends
            // on the last 0xAE.
            if (!need(1 + k)) return 0;
            SpiExchange(in + 1, k, &out);
            out.push_back(ok);
            return 1 + k;
        }
        default:
            // An unknown code returns 0, the same as an incomplete frame.
            return 0;
    }
}

size_t BusEngine::Extended(const uint8_t* in, size_t len, Bytes& out) {
    const uint8_t fn = in[1];
    // Frame length first, so that a refused frame is still consumed whole.
    size_t frame = 2;
    switch (fn) {
        case 0x03:
            frame = 3;
            break;
        case 0x04:
            if (len < 3) return 0;
            // The read form (bit 7 set) has no value byte, so it is one byte shorter.
            frame = (in[2] & 0x80) ? 3 : 4;
            break;
        case 0x05:
        case 0x09:
            if (len < 3) return 0;
            // Five header bytes plus the write count: in[2] = 3 makes an 8-byte frame.
            frame = 5 + in[2];
            break;
        case 0x06:
            // 0xA0, function, address, command and count, then 256 data slots; the count byte
            // decides how many of them are sent.
            frame = kBlockFrame;
            break;
        case 0x07:
        case 0x08:
            frame = 4;
            break;
        case 0x0A:
        case 0x0B:
            if (len < 3) return 0;
            // Example: in[2] = 0 gives 3 + 256 = 259 bytes.
            frame = 3 + SpiCount(in[2]);
            break;
        case 0x0C:
            if (len < 4) return 0;
            frame = 4 + SpiCount(in[3]);
            break;
        default:
            break;
    }
    // Even a frame that will be refused waits until all of it has arrived.
    if (len < frame) return 0;

    // The refusal echoes the function code ahead of kRefused and still consumes the whole frame.
    auto refuse = [&] {
        out.push_back(fn);
        out.push_back(kRefused);
        return frame;
    };
    // Function 0x02 answers whenever any mask bit is set, even if its own bit is clear; the mask
    // goes low byte first.
    if (fn == 0x02) {
        if (native_ == 0) return refuse();
        out.push_back(static_cast<uint8_t>(native_));
        out.push_back(static_cast<uint8_t>(native_ >> 8));
        out.push_back(0xB0);
        return frame;
    }
    // Example: native=0x0420 enables functions 0x05 and 0x0A only.
    if (fn > 0x0F || !(native_ & (1u << fn))) return refuse();

    switch (fn) {
        case 0x03: {  // quick command: the address byte carries the direction
            bool ack = bus_.Start(in[2]);
            // A read-direction quick command reads and discards one byte to finish the transfer.
            if (ack && (in[2] & 1)) bus_.ReadByte(false);
            bus_.Stop();
            // The stop is sent before a not-acknowledged address is refused.
            if (!ack) return refuse();
            out.push_back(0xB0);
            return frame;
        }
        case 0x04:
            if (!Option(in, out)) return refuse();
            return frame;
        case 0x05:
        case 0x09:
            WriteReadStop(in, in[2], in[3], fn == 0x05, out);
            return frame;
        case 0x06: {
            const uint8_t aW = in[2] & 0xFE;
            // The count byte is also sent on the bus as data after the command byte; 0 sends 256
            // bytes.
            size_t n = in[4] ? in[4] : 256;
            // The chain stops at the first missing acknowledge, and Stop is sent either way.
            bool ack = bus_.Start(aW) && bus_.WriteByte(in[3]) && bus_.WriteByte(in[4]);
            for (size_t i = 0; ack && i < n; ++i) ack = bus_.WriteByte(in[5 + i]);
            bus_.Stop();
            if (!ack) return refuse();
            out.push_back(0xB0);
            return frame;
        }
        case 0x07:
        case 0x08:
            ReadBlock(in[2], in[3], fn == 0x08, out);
            return frame;
        case 0x0A:
            SpiExchange(in + 3, SpiCount(in[2]), &out);
            out.push_back(0xB0);
            return frame;
        case 0x0B:
            // A write-only transfer still shifts the register, so the next exchange answers with
            // its last byte.
            SpiExchange(in + 3, SpiCount(in[2]), nullptr);
            out.push_back(0xB0);
            return frame;
        case 0x0C:  // the option byte names another chip-select pin; one SPI device here
            SpiExchange(in + 4, SpiCount(in[3]), &out);
            out.push_back(0xB0);
            return frame;
        default:  // NVMEM and the reserved functions have no behaviour in this model
            return refuse();
    }
}

void BusEngine::WriteReadStop(const uint8_t* in, uint8_t w, uint8_t r, bool stop, Bytes& out) {
    // The address is in[4]; the write part is skipped only for a pure read (w = 0, r > 0), so w =
    // r = 0 probes just the address. A read follows with a repeated start on the read address;
    // without stop (function 0x09) the bus stays held unless a byte is refused.
    const uint8_t aW = in[4] & 0xFE;
    const uint8_t* data = in + 5;
    bool ack = true;
    if (w > 0 || r == 0) {
        ack = bus_.Start(aW);
        for (size_t i = 0; ack && i < w; ++i) ack = bus_.WriteByte(data[i]);
    }
    Bytes got;
    if (ack && r > 0) {
        ack = bus_.Start(aW | 1);
        // Every byte but the last is read with true; the last is read with false.
        for (size_t i = 0; ack && i < r; ++i) got.push_back(bus_.ReadByte(i + 1 < r));
    }
    if (stop || !ack) bus_.Stop();
    // On refusal the bytes already read are dropped and only the function code and kRefused are
    // returned.
    if (!ack) {
        out.push_back(in[1]);
        out.push_back(kRefused);
        return;
    }
    out.insert(out.end(), got.begin(), got.end());
    out.push_back(0xB0);
}

void BusEngine::ReadBlock(uint8_t addr, uint8_t cmd, bool pec, Bytes& out) {
    const uint8_t aW = addr & 0xFE;
    // Writes the command, then issues a repeated start to read; any refusal in that setup sends a
    // stop and echoes the function code.
    if (!bus_.Start(aW) || !bus_.WriteByte(cmd) || !bus_.Start(aW | 1)) {
        bus_.Stop();
        out.push_back(pec ? 0x08 : 0x07);
        out.push_back(kRefused);
        return;
    }
    // The first byte read is the block length; 0 stands for 256 bytes.
    uint8_t n = bus_.ReadByte(true);
    out.push_back(n);
    size_t count = n ? n : 256;
    // With PEC every data byte is read with true, and the checksum byte that follows is the one
    // read with false.
    for (size_t i = 0; i < count; ++i) out.push_back(bus_.ReadByte(pec || i + 1 < count));
    if (pec) out.push_back(bus_.ReadByte(false));
    bus_.Stop();
    out.push_back(0xB0);
}

bool BusEngine::Option(const uint8_t* in, Bytes& out) {
    // Bit 7 selects a read and the low seven bits name the parameter; a false return makes
    // Extended refuse the frame.
    const bool read = in[2] & 0x80;
    const uint8_t p = in[2] & 0x7F;
    uint8_t* slot = nullptr;
    if (p == 0x01) {
        // Parameter 0x01 needs firmware at least kFwClockStretch, the timing slots from 0x10 up
        // need kFwTiming.
        if (fw_ < kFwClockStretch) return false;
        slot = &clockStretchOpt_;
    } else if (p >= 0x10 && p < 0x10 + timing_.size()) {
        if (fw_ < kFwTiming) return false;
        slot = &timing_[p - 0x10];
    } else {
        return false;
    }
    // A read returns the stored value unchanged; a write stores in[3] and echoes it back.
    if (!read) *slot = in[3];
    out.push_back(*slot);
    out.push_back(0xB0);
    return true;
}

}  // namespace vkit
