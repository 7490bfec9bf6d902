/*
 * Emulates the bridge board's serial firmware. Receive feeds each incoming byte either to the
 * text-line parser or, after the switch line, to the packet assembler, and every reply is appended
 * to the caller's out buffer. Text lines are split into a letter and decimal fields and sent to
 * the version, I2C speed, scan, bus and GPIO handlers. Packets are length-prefixed and dispatched
 * on their code byte. Both modes reach the attached chip through I2cTransfer on one shared bus and
 * share the GPIO latches, modes and I2C speed, and Poll must be called with a running clock for
 * stale partial packets to be dropped.
 */
#include "bridge/WrenBoard.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/Boards.h"

namespace vkit {

namespace {

// Read as a packet, this line's leading '!' (33) is the length byte and '/' is the code, so Packet
// can recognise it by its first 33 bytes.
const char kSwitchLine[] = "!/_switchtobinary_switchtobinary_";

constexpr uint8_t kOk = 0x00;
constexpr uint8_t kFail = 0xFF;
// Replies carry a signed length byte: status, the echoed request code and at
// most 125 data bytes.
constexpr size_t kMaxReplyData = 125;

// Byte 0 counts the bytes after it, so two data bytes give {4, status, code, d0, d1}; callers keep
// data within kMaxReplyData so the count stays in range.
Bytes Reply(uint8_t status, uint8_t code, const Bytes& data = {}) {
    Bytes r(3 + data.size());
    r[0] = static_cast<uint8_t>(2 + data.size());
    r[1] = status;
    r[2] = code;
    std::copy(data.begin(), data.end(), r.begin() + 3);
    return r;
}

// Little-endian: 0x40 0x42 0x0F 0x00 gives 1000000; only the top byte is widened before its shift
// so it cannot land in the sign bit of int.
uint32_t Le32(const Bytes& p, size_t at) {
    return p[at] | (p[at + 1] << 8) | (p[at + 2] << 16) | (static_cast<uint32_t>(p[at + 3]) << 24);
}

// "/i/43/1/5" → {43, 1, 5} after the letter; false when a field is not a
// plain decimal number.
bool ParseNumbers(const std::string& line, std::string& letter, std::vector<unsigned long>& n) {
    n.clear();
    if (line.size() < 2 || line[0] != '/') return false;
    size_t pos = line.find('/', 1);
    letter = line.substr(1, pos == std::string::npos ? std::string::npos : pos - 1);
    while (pos != std::string::npos) {
        size_t next = line.find('/', pos + 1);
        std::string f = line.substr(pos + 1, next == std::string::npos ? next : next - pos - 1);
        // Empty fields fail, so "/v/" or "/i//5" answer "[-1]", as do signs, hex and fields over
        // ten digits.
        if (f.empty() || f.size() > 10 || f.find_first_not_of("0123456789") != std::string::npos)
            return false;
        n.push_back(std::strtoul(f.c_str(), nullptr, 10));
        pos = next;
    }
    return true;
}

// Gives "[0x08,0x1A]" for two bytes and "[]" for none; the 8-byte buffer holds ",0xFF" and its
// terminator.
std::string HexList(const Bytes& data) {
    std::string s = "[";
    char b[8];
    for (size_t i = 0; i < data.size(); ++i) {
        std::snprintf(b, sizeof b, "%s0x%02X", i ? "," : "", data[i]);
        s += b;
    }
    return s + "]";
}

}  // namespace

WrenBoard::WrenBoard(bool packetCapable, std::string version, std::string name, bool listsCommands)
    : packetCapable_(packetCapable),
      version_(std::move(version)),
      name_(std::move(name)),
      listsCommands_(listsCommands) {
    // The chip is attached at its own 7-bit address; I2cTransfer reaches it only through bus_.
    bus_.Attach(Vx7100::kAddress7, &chip_);
}

// The mode is checked per byte, so bytes after a switch line in the same buffer are already
// treated as packet bytes.
void WrenBoard::Receive(const uint8_t* data, size_t len, Bytes& out) {
    for (size_t i = 0; i < len; ++i) {
        if (binary_)
            PacketByte(data[i], out);
        else
            TextByte(data[i], out);
    }
}

void WrenBoard::Poll(uint32_t nowMs, Bytes&) {
    if (packet_.empty()) return;
    if (packet_.size() != packetSizeSeen_) {
        packetSizeSeen_ = packet_.size();
        packetSinceMs_ = nowMs;
    } else if (nowMs - packetSinceMs_ > kPacketGapMs) {
        packet_.clear();
        packetSizeSeen_ = 0;
    }
}

bool WrenBoard::I2cTransfer(uint8_t addr7, const Bytes& write, bool read, size_t count,
                            Bytes& data) {
    data.clear();
    // A write phase runs when there is data to write or no read at all, so an empty write with
    // read false is a bare address probe.
    const uint8_t a8 = static_cast<uint8_t>(addr7 << 1);
    bool ok = true;
    if (!write.empty() || !read) {
        ok = bus_.Start(a8);
        for (size_t i = 0; ok && i < write.size(); ++i) ok = bus_.WriteByte(write[i]);
    }
    if (ok && read) {
        ok = bus_.Start(a8 | 1);
        // Each byte but the last is acknowledged, so the device sees the read end after `count`
        // bytes.
        for (size_t i = 0; ok && i < count; ++i) data.push_back(bus_.ReadByte(i + 1 < count));
    }
    bus_.Stop();
    // On a NACK, partial read data is discarded and only the failure is reported.
    if (!ok) data.clear();
    return ok;
}

// ---- text mode -------------------------------------------------------------

void WrenBoard::TextByte(uint8_t b, Bytes& out) {
    // Characters past 255 are dropped and the line is marked; its terminator then answers a single
    // "[-1]". An empty line, such as the LF of a CRLF pair, gets no reply.
    if (b != '\r' && b != '\n') {
        if (line_.size() < kMaxLine)
            line_.push_back(static_cast<char>(b));
        else
            lineTooLong_ = true;
        return;
    }
    std::string line;
    line.swap(line_);
    if (lineTooLong_) {
        lineTooLong_ = false;
        const char err[] = "[-1]\n";
        out.insert(out.end(), err, err + sizeof err - 1);
        return;
    }
    if (!line.empty()) TextLine(line, out);
}

void WrenBoard::EnterBinary(Bytes& out) {
    binary_ = true;
    // Discards any leftover bytes so the first packet starts with its length byte.
    packet_.clear();
    // The text line is answered first, then the switch is acknowledged by
    // echoing its request code '/'.
    Bytes notice{0x03, kOk, '!', 0x01};
    Bytes ack = Reply(kOk, '/');
    out.insert(out.end(), notice.begin(), notice.end());
    out.insert(out.end(), ack.begin(), ack.end());
}

void WrenBoard::TextLine(const std::string& line, Bytes& out) {
    // A board that is not packet-capable fails to parse this line (no leading '/') and answers
    // "[-1]".
    if (line == kSwitchLine && packetCapable_) {
        EnterBinary(out);
        return;
    }
    // This error reply stands for any line that fails to parse or matches no command.
    std::string letter, reply = "[-1]";
    std::vector<unsigned long> n;
    if (ParseNumbers(line, letter, n)) {
        if (letter == "v" && n.empty()) {
            reply = listsCommands_ ? "!commands: /v /j/1/<hz> /j/2 /i/<addr>/... /d/<pin>[/<v>]"
                                   : "!version: " + version_;
        } else if (letter == "j" && n.size() == 2 && n[0] == 1) {
            // Speeds from 10 kHz to 1 MHz are kept; "[0]" leaves the previous speed in place.
            bool ok = n[1] >= 10000 && n[1] <= 1000000;
            if (ok) i2cSpeedHz_ = static_cast<uint32_t>(n[1]);
            reply = ok ? "[1]" : "[0]";
        } else if (letter == "j" && n.size() == 1 && n[0] == 2) {
            Bytes found, none;
            for (uint8_t a7 = 0x08; a7 <= 0x77; ++a7)
                if (I2cTransfer(a7, {}, false, 0, none)) found.push_back(a7 << 1);
            reply = HexList(found);
        } else if (letter == "i") {
            reply = TextBus(n);
        } else if (letter == "d") {
            reply = TextGpio(n);
        }
    }
    reply += "\n";
    out.insert(out.end(), reply.begin(), reply.end());
}

// /i/<odd addr>/<count>[/<byte>...]: write the bytes, then read count bytes.
// /i/<even addr>/<byte>...: write the bytes. A NACK answers "[-1]".
std::string WrenBoard::TextBus(const std::vector<unsigned long>& n) {
    // "/i/43/1/5" is a read (43 is odd) of one byte from 7-bit address 21 after writing 5, and
    // replies with a hex list. "/i/42/5/6" writes two bytes and replies "[2]".
    if (n.empty() || n[0] > 0xFF) return "[-1]";
    const bool read = n[0] & 1;
    if (read && (n.size() < 2 || n[1] > kMaxReplyData)) return "[-1]";
    Bytes write, data;
    for (size_t i = read ? 2 : 1; i < n.size(); ++i) {
        if (n[i] > 0xFF) return "[-1]";
        write.push_back(static_cast<uint8_t>(n[i]));
    }
    uint8_t addr7 = static_cast<uint8_t>(n[0] >> 1);
    if (!I2cTransfer(addr7, write, read, read ? n[1] : 0, data)) return "[-1]";
    return read ? HexList(data) : "[" + std::to_string(write.size()) + "]";
}

// The FLTB object reads the VX7100's fault line unless the host drives it (text
// mode 1, packet mode 2); every other pin reads its latch.
uint8_t WrenBoard::GpioLevel(size_t obj) const {
    const bool driven = gpioMode_[obj] == 1 || gpioMode_[obj] == 2;
    if (obj == kFaultObject && !driven) return chip_.FaultLineHigh() ? 1 : 0;
    return gpioLevel_[obj];
}

// /d/<pin>/<0|1> drives the pin, /d/<pin>/4 makes it an input, /d/<pin> reads it.
std::string WrenBoard::TextGpio(const std::vector<unsigned long>& n) {
    // Text pins 0-7 are packet objects 1-8, so text pin 4 is object 5, the fault line. The reply
    // echoes the value written.
    if (n.empty() || n.size() > 2 || n[0] > 7) return "[-1]";
    const size_t obj = n[0] + 1;
    if (n.size() == 1) return "[" + std::to_string(GpioLevel(obj)) + "]";
    if (n[1] == 4) {
        gpioMode_[obj] = 0;
    } else if (n[1] <= 1) {
        gpioMode_[obj] = 1;
        gpioLevel_[obj] = static_cast<uint8_t>(n[1]);
    } else {
        return "[-1]";
    }
    return "[" + std::to_string(n[1]) + "]";
}

// ---- packet mode -----------------------------------------------------------

void WrenBoard::PacketByte(uint8_t b, Bytes& out) {
    packet_.push_back(b);
    // Byte 0 counts the bytes that follow, so a packet is complete at p[0]+1 bytes.
    if (packet_.size() < static_cast<size_t>(packet_[0]) + 1) return;
    Bytes p;
    p.swap(packet_);
    // Resets Poll's silence timer for the next packet.
    packetSizeSeen_ = 0;
    if (p[0] == 0) return;  // an empty packet asks nothing
    Packet(p, out);
}

// Re-creating an existing object answers failure but still marks it created, and a GPIO object
// takes the new pin code. Any other type or length fails.
Bytes WrenBoard::CreateObject(const Bytes& p) {
    const uint8_t L = p[0];
    const uint8_t type = L >= 2 ? p[2] : 0xFF;
    if (type == 0 && L == 3 && p[3] == 0) {  // I2C port 0
        bool existed = i2cObject_;
        i2cObject_ = true;
        return Reply(existed ? kFail : kOk, 0x01);
    }
    if (type == 2 && L == 4 && p[3] >= 1 && p[3] <= kGpioObjects) {  // GPIO object n, pin code
        bool existed = gpioObject_[p[3]];
        gpioObject_[p[3]] = true;
        gpioCode_[p[3]] = p[4];
        return Reply(existed ? kFail : kOk, 0x01);
    }
    if (type == 1 && L == 7 && p[3] == 0) {  // SPI port 0: SCK, MOSI, MISO, CS pins
        bool existed = spiObject_;
        spiObject_ = true;
        // The last of the four pins, chip select, is the only one kept.
        spiCsPin_ = p[7];
        return Reply(existed ? kFail : kOk, 0x01);
    }
    return Reply(kFail, 0x01);
}

void WrenBoard::Packet(const Bytes& p, Bytes& out) {
    const uint8_t L = p[0];
    const uint8_t code = p[1];
    // Failure echoing the code is the default, so unknown codes, wrong lengths and ports other
    // than 0 answer {2, 0xFF, code}.
    Bytes reply = Reply(kFail, code);
    // True only for objects 1-9 that have been created.
    auto gpio = [&](uint8_t obj) { return obj >= 1 && obj <= kGpioObjects && gpioObject_[obj]; };
    switch (code) {
        case '/':  // the switch line, read as a packet: already in binary mode
            if (L == 33 && std::memcmp(p.data(), kSwitchLine, 33) == 0) {
                EnterBinary(out);
                return;
            }
            break;
        case 0x01:
            reply = CreateObject(p);
            break;
        case 0x02:
            if (L == 1) {
                std::string text = name_ + "\n" + version_ + "\n";
                // Name and version, each newline-terminated, are cut to fit one reply.
                if (text.size() > kMaxReplyData) text.resize(kMaxReplyData);
                reply = Reply(kOk, code, Bytes(text.begin(), text.end()));
            }
            break;
        case 0x04:  // delete an object: type, port
            // Only SPI port 0 can be deleted; the reply tells whether it existed, and it is
            // cleared either way.
            if (L == 3 && p[2] == 1 && p[3] == 0) {
                reply = Reply(spiObject_ ? kOk : kFail, code);
                spiObject_ = false;
            }
            break;
        case 0x20:
            if (L == 6 && p[2] == 0 && i2cObject_) {
                uint32_t hz = Le32(p, 3);
                bool ok = hz >= 10000 && hz <= 1000000;
                if (ok) i2cSpeedHz_ = hz;
                reply = Reply(ok ? kOk : kFail, code);
            }
            break;
        case 0x21:  // read k bytes, after writing a register pointer when given
            // p[3] is a 7-bit address, p[4] the read count (at most 125), and p[5], when present,
            // a register pointer written first.
            if ((L == 4 || L == 5) && p[2] == 0 && i2cObject_ && p[4] <= kMaxReplyData) {
                Bytes data, pointer;
                if (L == 5) pointer.push_back(p[5]);
                if (I2cTransfer(p[3], pointer, true, p[4], data)) reply = Reply(kOk, code, data);
            }
            break;
        case 0x22:
            // With L == 3 there are no data bytes, so this becomes an address probe.
            if (L >= 3 && p[2] == 0 && i2cObject_) {
                Bytes data;
                if (I2cTransfer(p[3], Bytes(p.begin() + 4, p.end()), false, 0, data))
                    reply = Reply(kOk, code);
            }
            break;
        case 0x24:
        case 0x25:  // bare START / STOP: nothing is addressed, the bus is left idle
            if (L == 2 && p[2] == 0 && i2cObject_) {
                bus_.Stop();
                reply = Reply(kOk, code);
            }
            break;
        case 0x26:  // send byte: one byte written to a device
            if (L == 4 && p[2] == 0 && i2cObject_) {
                Bytes data;
                if (I2cTransfer(p[3], Bytes{p[4]}, false, 0, data)) reply = Reply(kOk, code);
            }
            break;
        case 0x40:
            if (L == 2 && gpio(p[2])) reply = Reply(kOk, code, Bytes{GpioLevel(p[2])});
            break;
        case 0x41:
            if (L == 3 && gpio(p[2])) {
                // Any nonzero value latches 1.
                gpioLevel_[p[2]] = p[3] ? 1 : 0;
                reply = Reply(kOk, code);
            }
            break;
        case 0x42:  // configure the pin with this pin code
            if (L == 3) {
                for (int obj = 1; obj <= kGpioObjects; ++obj)
                    if (gpioObject_[obj] && gpioCode_[obj] == p[2]) reply = Reply(kOk, code);
            }
            break;
        case 0x43:
            if (L == 3 && gpio(p[2])) {
                // The mode is stored as given; modes 1 and 2 make the fault object read its latch
                // in place of the chip's line.
                gpioMode_[p[2]] = p[3];
                reply = Reply(kOk, code);
            }
            break;
        case 0x10:  // configuration (04 10 s 08 mode) or chip select (03 10 s on)
        case 0x11:  // clock
            // Accepted without keeping any state.
            if ((L == 3 || L == 4 || L == 6) && p[2] == 0) reply = Reply(kOk, code);
            break;
        case 0x12:  // transfer: nothing drives MISO, so every byte reads 0xFF
            if (L >= 2 && p[2] == 0 && L - 2u <= kMaxReplyData)
                reply = Reply(kOk, code, Bytes(L - 2u, 0xFF));
            break;
        default:
            break;
    }
    out.insert(out.end(), reply.begin(), reply.end());
}

std::unique_ptr<UartBoard> MakeWrenBoard(const DeviceSpec& spec, bool packetCapable,
                                         std::string& error) {
    // When options are not given, version "2.1.0" and name "unknown" are used, and a nonzero
    // cmdlist makes "/v" list the commands in place of the version.
    auto board =
        std::make_unique<WrenBoard>(packetCapable, spec.Get("fw", "2.1.0"),
                                    spec.Get("name", "unknown"), spec.GetInt("cmdlist", 0) != 0);
    // Malformed chip options give null, with `error` describing them.
    if (!board->Chip().ApplyOptions(spec, &error)) return nullptr;
    return board;
}

}  // namespace vkit
