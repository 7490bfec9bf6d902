/*
 * Presents one configured FTDI serial chip to the fake USB library as a device. Vendor control
 * requests are decoded into FtdiChip calls, bulk reads are cut into packets that each start with
 * two status bytes, and the EEPROM is kept as a word array. One owner at a time may claim the
 * device: the chip is made on the first successful Claim and opened only when the device goes from
 * unowned to owned. mu_ guards owner_ and chip_. The EEPROM image is built from the identity at
 * construction; rewriting it through its last word parses it back and saves it.
 */
#include "usb/FtdiUsbDevice.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace vkit {

namespace {

// libusb's error codes, as the fake library hands them on.
constexpr int kErrIo = -1, kErrNoDevice = -4, kErrPipe = -9;

// FTDI serial-engine vendor requests (bRequest).
enum : uint8_t {
    kReqReset = 0x00,
    kReqModemCtrl = 0x01,
    kReqFlowCtrl = 0x02,
    kReqBaudRate = 0x03,
    kReqData = 0x04,
    kReqPollModemStatus = 0x05,
    kReqEventChar = 0x06,
    kReqErrorChar = 0x07,
    kReqSetLatency = 0x09,
    kReqGetLatency = 0x0A,
    kReqSetBitMode = 0x0B,
    kReqReadPins = 0x0C,
    kReqReadEeprom = 0x90,
    kReqWriteEeprom = 0x91,
    kReqEraseEeprom = 0x92,
};
constexpr uint8_t kVendorOut = 0x40, kVendorIn = 0xC0;

// Line status bits of the second status byte that an idle transmitter shows.
constexpr uint8_t kLineThre = 0x20, kLineTemt = 0x40;

// Baud divisor: 14 integer bits over a 3 MHz clock and a 3-bit code for the
// eighths (bits 14-16 of the value/index pair); 0 means 3 MBd, 1 means 2 MBd.
uint32_t DecodeBaud(uint16_t value, uint16_t index) {
    static const uint32_t kEighths[8] = {0, 4, 2, 1, 3, 5, 6, 7};
    // Bit 16 comes from the low bit of index. Example: value 26, index 0 gives code 0 and 208
    // eighths, so (24000000 + 104) / 208 = 115385 baud, rounded to nearest.
    const uint32_t encoded = value | (uint32_t{index & 0x01u} << 16);
    const uint32_t whole = encoded & 0x3FFF;
    const uint32_t eighths = whole * 8 + kEighths[(encoded >> 14) & 7];
    if (eighths == 0) return 3000000;
    // A divisor of exactly 8 eighths (whole 1, code 0) is the 2 MBd special case rather than 3
    // MBd.
    if (eighths == 8) return 2000000;
    return static_cast<uint32_t>((24000000ull + eighths / 2) / eighths);
}

// FT_GetDeviceInfo chip types and the bcdDevice of each.
uint16_t BcdOfType(uint32_t type) {
    switch (type) {
        case 0:
            return 0x0400;  // FT232BM
        case 1:
            return 0x0200;  // FT232AM
        case 4:
            return 0x0500;  // FT2232C
        case 6:
            return 0x0700;  // FT2232H
        case 7:
            return 0x0800;  // FT4232H
        case 8:
            return 0x0900;  // FT232H
        case 9:
            return 0x1000;  // X series
        default:
            return 0x0600;  // FT232R
    }
}

uint16_t Checksum(const uint16_t* words, int count) {
    // Start value 0xAAAA; each word is XORed in and the sum rotated left by one bit. BuildEeprom
    // stores the result in the last word, and CommitEeprom accepts an image only when it matches.
    uint16_t sum = 0xAAAA;
    for (int i = 0; i < count; ++i) {
        sum ^= words[i];
        sum = static_cast<uint16_t>((sum << 1) | (sum >> 15));
    }
    return sum;
}

}  // namespace

FtdiUsbDevice::FtdiUsbDevice(const DeviceSpec& spec, uint32_t latencyMs,
                             const std::string& stateDir)
    : spec_(spec), latencyMs_(latencyMs), stateDir_(stateDir) {
    // A description error is kept rather than thrown, so the device can still be listed; Claim
    // hands it back as the error.
    if (!DescribeFtdiDevice(spec_, info_, describeError_))
        describeError_ = "VKIT_DEVICES: " + describeError_;
    // Type 5 has no case in BcdOfType, so it takes the default bcdDevice 0x0600.
    if (!spec_.Has("type")) info_.type = 5;  // an FT232R unless told otherwise
    // A saved identity, if any, is loaded into info_.identity before the image is built, so the
    // EEPROM shows what an earlier commit stored.
    if (!stateDir_.empty()) LoadEeprom(EepromPath(stateDir_, spec_.index), info_.identity);
    BuildEeprom();
}

uint16_t FtdiUsbDevice::BcdDevice() const {
    return BcdOfType(info_.type);
}

bool FtdiUsbDevice::AccessDenied() const {
    return spec_.Get("access") == "denied";
}

bool FtdiUsbDevice::Gone() {
    std::lock_guard<std::mutex> lock(mu_);
    // Both report false until a Claim has made the chip.
    return chip_ && chip_->Gone();
}

bool FtdiUsbDevice::BackAgain() {
    std::lock_guard<std::mutex> lock(mu_);
    return chip_ && chip_->BackAgain();
}

bool FtdiUsbDevice::Claim(const void* owner, std::string& error) {
    std::lock_guard<std::mutex> lock(mu_);
    // Claiming again with the same owner succeeds without reopening the chip.
    if (owner_ && owner_ != owner) {
        error = "busy";
        return false;
    }
    if (!describeError_.empty()) {
        error = describeError_;
        return false;
    }
    // If making the chip fails, chip_ stays null and the next Claim tries again.
    if (!chip_) chip_ = MakeFtdiChip(spec_, latencyMs_, error);
    if (!chip_) return false;
    if (!owner_) chip_->Open();
    owner_ = owner;
    return true;
}

void FtdiUsbDevice::Release(const void* owner) {
    std::lock_guard<std::mutex> lock(mu_);
    // Only the current owner can release; other callers are ignored and the chip stays open.
    if (owner_ != owner) return;
    owner_ = nullptr;
    if (chip_) chip_->Close();
}

bool FtdiUsbDevice::ClaimedBy(const void* owner) const {
    std::lock_guard<std::mutex> lock(mu_);
    return owner_ && owner_ == owner;
}

uint8_t FtdiUsbDevice::ModemByte(uint32_t modem) const {
    // Bits 0-3 read 1 on FT232R parts; CTS, DSR, RI, DCD above them.
    return static_cast<uint8_t>((modem & 0xF0) | 0x01);
}

int FtdiUsbDevice::Control(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                           uint8_t* data, uint16_t length) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!chip_) return kErrIo;
    if (chip_->Gone()) return kErrNoDevice;
    // Maps a chip status to 0 on success and to a stalled pipe otherwise.
    auto ok = [](d2xx::Status st) { return st == d2xx::kOk ? 0 : kErrPipe; };
    if (requestType == kVendorOut) {
        switch (request) {
            case kReqReset:
                // Value 0 is a full reset of the chip; values above 2 are refused with a stall.
                if (value == 0) {
                    chip_->Reset();
                    return 0;
                }
                // 1 clears what the host sent and the chip still holds, 2 what
                // the chip received and the host has not fetched yet.
                if (value == 1) return ok(chip_->Purge(d2xx::kPurgeTx));
                if (value == 2) return ok(chip_->Purge(d2xx::kPurgeRx));
                return kErrPipe;
            case kReqModemCtrl:
                // The high byte says which lines to change: 0x0100 enables the DTR bit and 0x0200
                // the RTS bit, so a request can set one line and leave the other.
                if (value & 0x0100) chip_->SetDtr(value & 0x01);
                if (value & 0x0200) chip_->SetRts(value & 0x02);
                return 0;
            case kReqFlowCtrl:
                // The high byte of index and the low and high bytes of value are passed in that
                // order.
                return ok(chip_->SetFlowControl(static_cast<uint16_t>(index & 0xFF00),
                                                static_cast<uint8_t>(value & 0xFF),
                                                static_cast<uint8_t>(value >> 8)));
            case kReqBaudRate:
                return ok(chip_->SetBaudRate(DecodeBaud(value, index)));
            case kReqData: {
                // Bit 14 sets break; the low byte, bits 11-12 and bits 8-10 are passed as the
                // three data characteristics.
                chip_->SetBreak((value >> 14) & 1);
                return ok(chip_->SetDataCharacteristics(static_cast<uint8_t>(value & 0xFF),
                                                        static_cast<uint8_t>((value >> 11) & 3),
                                                        static_cast<uint8_t>((value >> 8) & 7)));
            }
            case kReqEventChar:
                return 0;  // event and error characters change nothing the boards see
            case kReqErrorChar:
                return 0;
            case kReqSetLatency:
                return ok(chip_->SetLatencyTimer(static_cast<uint8_t>(value & 0xFF)));
            case kReqSetBitMode:
                return ok(chip_->SetBitMode(static_cast<uint8_t>(value & 0xFF),
                                            static_cast<uint8_t>(value >> 8)));
            case kReqWriteEeprom:
                // Each write stores one word; writing the last (checksum) word is what triggers
                // CommitEeprom, so a host must write that word last.
                if (index >= kEepromWords) return kErrPipe;
                eeprom_[index] = value;
                if (index == kEepromWords - 1) CommitEeprom();
                return 0;
            case kReqEraseEeprom:
                // Erase only clears the image; nothing is saved until a later commit finds a valid
                // checksum.
                std::fill(std::begin(eeprom_), std::end(eeprom_), uint16_t{0xFFFF});
                return 0;
            default:
                return kErrPipe;
        }
    }
    if (requestType == kVendorIn) {
        switch (request) {
            case kReqPollModemStatus: {
                if (length < 2) return kErrPipe;
                const uint32_t st = chip_->ModemStatus();
                data[0] = ModemByte(st);
                // The line byte takes bits 9-12 of the modem status and always shows the
                // transmitter idle, since nothing here queues output.
                data[1] = static_cast<uint8_t>(((st >> 8) & 0x1E) | kLineThre | kLineTemt);
                return 2;
            }
            case kReqGetLatency:
                if (length < 1) return kErrPipe;
                data[0] = chip_->LatencyTimer();
                return 1;
            case kReqReadPins:
                if (length < 1) return kErrPipe;
                data[0] = chip_->Pins();
                return 1;
            case kReqReadEeprom: {
                if (length < 2) return kErrPipe;
                // The FT232R's 64 words repeat through the 93C56 address range.
                const uint16_t w = eeprom_[index % kEepromWords];
                data[0] = static_cast<uint8_t>(w & 0xFF);
                data[1] = static_cast<uint8_t>(w >> 8);
                return 2;
            }
            default:
                return kErrPipe;
        }
    }
    return kErrPipe;
}

int FtdiUsbDevice::BulkOut(const uint8_t* data, int length) {
    FtdiChip* chip;
    {
        // The chip pointer is taken under mu_ and the write runs without it, so a slow write does
        // not hold up Control or the claim calls.
        std::lock_guard<std::mutex> lock(mu_);
        if (!chip_) return kErrIo;
        chip = chip_.get();
    }
    uint32_t written = 0;
    const d2xx::Status st = chip->Write(data, static_cast<uint32_t>(length), written);
    if (st == d2xx::kIoError) return kErrNoDevice;
    if (st != d2xx::kOk) return kErrIo;
    return static_cast<int>(written);
}

int FtdiUsbDevice::BulkIn(uint8_t* data, int length) {
    FtdiChip* chip;
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (!chip_) return kErrIo;
        chip = chip_.get();
    }
    // Every packet begins with two status bytes, so a buffer smaller than that cannot hold a
    // reply.
    if (length < 2) return kErrPipe;
    if (chip->Gone()) return kErrNoDevice;
    // The chip sends what it holds when its latency timer runs out; a wait
    // for the first byte up to that long stands for it.
    const int packets = std::max(1, length / kPacketSize);
    const size_t room = static_cast<size_t>(packets) * (kPacketSize - 2);
    std::vector<uint8_t> bytes(room);
    uint32_t got = 0;
    // A read of one byte with the latency timer as timeout stands for the chip holding data until
    // the timer runs out; once a byte arrives, whatever is already queued is taken without
    // waiting, up to the room left.
    chip->SetTimeouts(chip->LatencyTimer(), 0);
    if (chip->Read(bytes.data(), 1, got) != d2xx::kOk) return kErrNoDevice;
    if (got == 1) {
        const uint32_t more =
            std::min<uint32_t>(chip->QueueStatus(), static_cast<uint32_t>(room - 1));
        uint32_t extra = 0;
        if (more > 0 && chip->Read(bytes.data() + 1, more, extra) != d2xx::kOk) return kErrNoDevice;
        got += extra;
    }
    const uint32_t st = chip->ModemStatus();
    const uint8_t status[2] = {ModemByte(st),
                               static_cast<uint8_t>(((st >> 8) & 0x1E) | kLineThre | kLineTemt)};
    int out = 0;
    size_t taken = 0;
    // The do-while emits a status pair even when no data came, so an idle read returns exactly 2
    // bytes; each further pass starts a new packet with the same status pair.
    do {
        const int rest = length - out;
        if (rest < 2) break;
        data[out++] = status[0];
        data[out++] = status[1];
        const size_t n = std::min<size_t>(
            {got - taken, static_cast<size_t>(kPacketSize - 2), static_cast<size_t>(rest - 2)});
        std::memcpy(data + out, bytes.data() + taken, n);
        out += static_cast<int>(n);
        taken += n;
    } while (taken < got);
    return out;
}

// ---- EEPROM (93C46 layout of the FT232R) ----

void FtdiUsbDevice::BuildEeprom() {
    const UsbIdentity& id = info_.identity;
    // Bytes not set below stay zero.
    uint8_t b[kEepromWords * 2] = {};
    b[0x02] = static_cast<uint8_t>(id.vid);
    b[0x03] = static_cast<uint8_t>(id.vid >> 8);
    b[0x04] = static_cast<uint8_t>(id.pid);
    b[0x05] = static_cast<uint8_t>(id.pid >> 8);
    const uint16_t bcd = BcdDevice();
    b[0x06] = static_cast<uint8_t>(bcd);
    b[0x07] = static_cast<uint8_t>(bcd >> 8);
    b[0x08] =
        static_cast<uint8_t>(0x80 | (id.selfPowered ? 0x40 : 0) | (id.remoteWakeup ? 0x20 : 0));
    // Power is stored in 2 mA units and capped at 0xFF: 100 becomes 50, 600 becomes 255 and reads
    // back as 510.
    b[0x09] = static_cast<uint8_t>(std::min<unsigned>(id.maxPower / 2, 0xFF));
    b[0x01] = 0x40;                             // 64-byte bulk endpoints
    b[0x0A] = id.serial.empty() ? 0x00 : 0x08;  // serial number enabled
    b[0x0C] = 0x00;
    b[0x0D] = 0x02;  // USB 2.0
    // The strings as USB string descriptors from 0x18 on, cut to what fits
    // ahead of the checksum word.
    size_t at = 0x18;
    // The last word is kept free for the checksum.
    const size_t end = kEepromWords * 2 - 2;
    const std::string* strings[3] = {&id.manufacturer, &id.description, &id.serial};
    for (int i = 0; i < 3; ++i) {
        const std::string& s = *strings[i];
        // Example: with "ABC" at 0x18, chars is 3, the pointer byte is 0x98 (offset with bit 7),
        // the length byte 8, and the next string starts at 0x20. A string that no longer fits gets
        // 0 characters, and once at + 2 passes end its pointer is written but no descriptor.
        size_t chars = std::min(s.size(), at + 2 <= end ? (end - at - 2) / 2 : 0);
        b[0x0E + 2 * i] = static_cast<uint8_t>(at | 0x80);
        b[0x0F + 2 * i] = static_cast<uint8_t>(2 + 2 * chars);
        if (at + 2 > end) continue;
        b[at] = static_cast<uint8_t>(2 + 2 * chars);
        b[at + 1] = 0x03;
        for (size_t c = 0; c < chars; ++c) b[at + 2 + 2 * c] = static_cast<uint8_t>(s[c]);
        at += 2 + 2 * chars;
    }
    for (int w = 0; w < kEepromWords; ++w)
        eeprom_[w] = static_cast<uint16_t>(b[2 * w] | (b[2 * w + 1] << 8));
    eeprom_[kEepromWords - 1] = Checksum(eeprom_, kEepromWords - 1);
}

void FtdiUsbDevice::CommitEeprom() {
    // An image whose checksum word does not match is left in eeprom_ but changes no identity and
    // saves nothing.
    if (Checksum(eeprom_, kEepromWords - 1) != eeprom_[kEepromWords - 1]) return;
    uint8_t b[kEepromWords * 2];
    for (int w = 0; w < kEepromWords; ++w) {
        b[2 * w] = static_cast<uint8_t>(eeprom_[w]);
        b[2 * w + 1] = static_cast<uint8_t>(eeprom_[w] >> 8);
    }
    UsbIdentity id = info_.identity;
    id.vid = static_cast<uint16_t>(b[0x02] | (b[0x03] << 8));
    id.pid = static_cast<uint16_t>(b[0x04] | (b[0x05] << 8));
    id.selfPowered = (b[0x08] & 0x40) ? 1 : 0;
    id.remoteWakeup = (b[0x08] & 0x20) ? 1 : 0;
    // The power byte is doubled back, so an odd maxPower loses its low bit through a commit.
    id.maxPower = static_cast<uint16_t>(b[0x09] * 2);
    std::string* strings[3] = {&id.manufacturer, &id.description, &id.serial};
    for (int i = 0; i < 3; ++i) {
        // Bit 7 of the pointer byte is masked off to get the byte offset that BuildEeprom marked.
        const size_t at = b[0x0E + 2 * i] & 0x7F;
        const size_t len = b[0x0F + 2 * i];
        if (len < 2 || at + len > kEepromWords * 2 - 2 || b[at] != len || b[at + 1] != 0x03)
            return;  // not a string descriptor: the image stays unused
        strings[i]->clear();
        for (size_t c = at + 2; c + 1 < at + len; c += 2)
            strings[i]->push_back(static_cast<char>(b[c]));
    }
    // The identity is saved only when CheckIdentity reports no problem and a state directory is
    // set; a save error is only printed, and info_.identity is not updated here.
    if (!CheckIdentity(id).empty() || stateDir_.empty()) return;
    std::string error;
    if (!SaveEeprom(EepromPath(stateDir_, spec_.index), id, error))
        std::fprintf(stderr, "vkit_usb: device %d: %s\n", spec_.index, error.c_str());
}

}  // namespace vkit
