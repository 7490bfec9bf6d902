#include "chip/Vx7100.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "chip/Pec.h"

namespace vkit {

namespace {

enum Reg : uint8_t {
    kDevId = 0x00,
    kRevId = 0x01,
    kConfig = 0x02,  // bit 1 ENA, bit 5 PEC_EN
    kIset = 0x04,
    kDisable = 0x14,  // bits 0-4: OUT2-OUT6 disable
    kLowDim = 0x16,
    kOpen = 0x17,
    kShortGnd = 0x18,
    kShortLed = 0x19,
    kMask1 = 0x1A,
    kMask2 = 0x1B,
    kDiag1 = 0x1C,
    kDiag2 = 0x1D,
    kCurrentMismatch = 0x1E,
    kTonMismatch = 0x1F,
    kVbstMon = 0x21,
    kIout1 = 0x22,
    kVsense = 0x28,
};

constexpr uint8_t kEna = 0x02;
constexpr uint8_t kPecEn = 0x20;
constexpr uint8_t kOt = 0x01, kOtw = 0x02, kBstUv = 0x10;  // 0x1C
constexpr uint8_t kBattUv = 0x20, kPecErr = 0x40;          // 0x1D
constexpr uint8_t kAllChannels = 0x3F;

// The board around the chip, for the measured values.
constexpr double kVinMv = 12000;  // supply, the boost output's floor
constexpr int kLedsPerString = 8;
constexpr double kLedVfMv = 2700;           // forward voltage at zero current...
constexpr double kLedVfMvPerMa = 2;         // ...rising with the current
constexpr double kHeadroomMv = 800;         // current sink regulation margin
constexpr double kVbstFullScaleMv = 40000;  // VBSTMON code 255
constexpr double kSenseMilliohm = 20;       // input current sense resistor
constexpr double kEfficiency = 0.9;
constexpr double kVsenseMvPerCode = 0.98;

uint8_t Code(double v) {
    return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L));
}

// Channels 1-6 as a bit set; digits joined by '+' (',' separates devices in
// VKIT_DEVICES, though an escaped \x2c is accepted too).
bool ParseChannels(const std::string& text, uint8_t& mask) {
    mask = 0;
    for (char c : text) {
        if (c >= '1' && c <= '6')
            mask |= 1u << (c - '1');
        else if (c != '+' && c != ',')
            return false;
    }
    return true;
}

void SetBit(uint8_t& set, int channel, bool on) {
    if (channel < 1 || channel > Vx7100::kChannels) return;
    const uint8_t bit = 1u << (channel - 1);
    set = on ? (set | bit) : (set & ~bit);
}

}  // namespace

Vx7100::Vx7100() {
    // Power-on values, as the GUI's demo mode shows them.
    regs_.fill(0x00);
    regs_[kDevId] = 0x61;
    regs_[kRevId] = 0x01;
    regs_[kConfig] = 0x01;
    regs_[0x03] = 0x08;
    regs_[kIset] = 0x08;
    for (int r = 0x05; r <= 0x11; ++r) regs_[r] = 0xFF;
    regs_[0x12] = 0x0F;
    regs_[0x13] = 0x10;
    regs_[kMask1] = 0x02;
    Derive();
}

bool Vx7100::ParseConditions(const DeviceSpec& spec, Conditions& c, std::string* error) {
    bool ok = true;
    auto fail = [&](const std::string& key) {
        if (error) *error = "VX7100 option " + key + "=" + spec.Get(key) + " is malformed";
        ok = false;
    };
    struct ChannelOption {
        const char* key;
        uint8_t* set;
    };
    for (const ChannelOption& o :
         {ChannelOption{"open", &c.open}, ChannelOption{"short", &c.ledShort},
          ChannelOption{"shortgnd", &c.shortGnd}}) {
        if (!spec.Has(o.key)) continue;
        uint8_t mask = 0;
        if (ParseChannels(spec.GetEscaped(o.key), mask))
            *o.set = mask;
        else
            fail(o.key);
    }
    if (spec.Has("ot")) {
        const long v = spec.GetInt("ot", -1);
        if (v == 0 || v == 1)
            c.overTemp = v == 1;
        else
            fail("ot");
    }
    for (int ch = 1; ch <= kChannels; ++ch) {
        const std::string key = "load" + std::to_string(ch);
        if (!spec.Has(key)) continue;
        const long v = spec.GetInt(key, -1);
        if (v >= 0 && v <= 100)
            c.load[ch - 1] = static_cast<uint8_t>(v);
        else
            fail(key);
    }
    return ok;
}

Vx7100::Conditions Vx7100::Current() const {
    Conditions c;
    c.open = open_;
    c.ledShort = ledShort_;
    c.shortGnd = shortGnd_;
    c.overTemp = overTemp_;
    c.load = load_;
    return c;
}

void Vx7100::SetConditions(const Conditions& c) {
    open_ = c.open;
    ledShort_ = c.ledShort;
    shortGnd_ = c.shortGnd;
    overTemp_ = c.overTemp;
    load_ = c.load;
    Derive();
}

bool Vx7100::ApplyOptions(const DeviceSpec& spec, std::string* error) {
    Conditions c = Current();
    const bool ok = ParseConditions(spec, c, error);
    bool pec = (regs_[kConfig] & kPecEn) != 0;
    bool pecOk = true;
    if (spec.Has("pec")) {
        const long v = spec.GetInt("pec", -1);
        if (v == 0 || v == 1) {
            pec = v == 1;
        } else {
            if (error) *error = "VX7100 option pec=" + spec.Get("pec") + " is malformed";
            pecOk = false;
        }
    }
    regs_[kConfig] = pec ? (regs_[kConfig] | kPecEn) : (regs_[kConfig] & ~kPecEn);
    SetConditions(c);
    base_ = c;
    if (spec.Has("control")) {
        SetControlFile(spec.GetEscaped("control"));
    } else if (controlPath_.empty()) {
        const char* env = std::getenv("VKIT_CHIP_CONTROL");
        if (env && *env) SetControlFile(env);
    }
    return ok && pecOk;
}

void Vx7100::SetControlFile(const std::string& path) {
    controlPath_ = path;
    controlStamp_.clear();
    PollControlFile();
}

// One stat per transaction; the file is read only when its identity, size or
// time stamp moved (an editor's rename counts as a change too).
void Vx7100::PollControlFile() {
    if (controlPath_.empty()) return;
    struct stat st {};
    std::string stamp = "missing";
    if (::stat(controlPath_.c_str(), &st) == 0) {
        stamp = std::to_string(st.st_ino) + "/" + std::to_string(st.st_size) + "/" +
                std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
    }
    if (stamp == controlStamp_) return;
    controlStamp_ = stamp;
    std::string text;
    if (stamp != "missing") {
        // A device, FIFO or directory would block or never end; a control file
        // holds a line or two of options.
        constexpr off_t kMaxControlFile = 64 * 1024;
        if (!S_ISREG(st.st_mode) || st.st_size > kMaxControlFile) {
            std::fprintf(stderr, "vkit: %s: %s, file ignored\n", controlPath_.c_str(),
                         S_ISREG(st.st_mode) ? "larger than 64 KiB" : "not a regular file");
            return;
        }
        std::ifstream in(controlPath_);
        if (!in) return;  // looked at again when it next changes
        std::ostringstream all;
        all << in.rdbuf();
        text = all.str();
        if (text.size() > static_cast<size_t>(kMaxControlFile)) {  // grew meanwhile
            std::fprintf(stderr, "vkit: %s: larger than 64 KiB, file ignored\n",
                         controlPath_.c_str());
            return;
        }
    }
    // Comments out, then every blank, newline or ':' separates options.
    std::string options;
    bool comment = false;
    for (char ch : text) {
        if (ch == '#') comment = true;
        if (ch == '\n') comment = false;
        if (comment) continue;
        options.push_back(ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n' ? ':' : ch);
    }
    const DeviceSpec spec = ParseDeviceSpec("chip:" + options);
    for (const auto& kv : spec.options) {
        const std::string& k = kv.first;
        const bool known = k == "open" || k == "short" || k == "shortgnd" || k == "ot" ||
                           (k.size() == 5 && k.compare(0, 4, "load") == 0 && k[4] >= '1' &&
                            k[4] <= '6');
        if (!known) {
            std::fprintf(stderr, "vkit: %s: unknown chip option '%s', file ignored\n",
                         controlPath_.c_str(), k.c_str());
            return;
        }
    }
    Conditions c = base_;
    std::string error;
    if (!ParseConditions(spec, c, &error)) {
        std::fprintf(stderr, "vkit: %s: %s, file ignored\n", controlPath_.c_str(), error.c_str());
        return;
    }
    SetConditions(c);
}

void Vx7100::SetLedOpen(int channel, bool on) {
    SetBit(open_, channel, on);
    Derive();
}

void Vx7100::SetLedShort(int channel, bool on) {
    SetBit(ledShort_, channel, on);
    Derive();
}

void Vx7100::SetShortToGround(int channel, bool on) {
    SetBit(shortGnd_, channel, on);
    Derive();
}

void Vx7100::SetOverTemperature(bool on) {
    overTemp_ = on;
    Derive();
}

void Vx7100::SetLoad(int channel, int percent) {
    if (channel < 1 || channel > kChannels) return;
    load_[channel - 1] = static_cast<uint8_t>(std::clamp(percent, 0, 100));
    Derive();
}

bool Vx7100::IsReadOnly(uint8_t reg) {
    switch (reg) {
        case kDevId:
        case kRevId:
        case kLowDim:
        case kOpen:
        case kShortGnd:
        case kShortLed:
        case kDiag1:
        case kDiag2:
        case kCurrentMismatch:
        case kTonMismatch:
            return true;
        default:
            return reg >= kVbstMon;  // measurements 0x21-0x2E, and nothing past them
    }
}

// The PEC mode is latched at the first START, so a write that turns PEC on or
// off takes effect with the next transaction. A repeated START ends a write
// phase without a PEC (as in an SMBus process call); the PEC of a message is
// always its last byte.
bool Vx7100::Start(bool read) {
    const uint8_t addr = static_cast<uint8_t>((kAddress7 << 1) | (read ? 1 : 0));
    if (phase_ == Phase::Idle) {
        PollControlFile();
        pecMode_ = (regs_[kConfig] & kPecEn) != 0;
        crc_ = 0;
    } else if (phase_ == Phase::WriteData) {
        EndWritePhase(false);
    }
    crc_ = PecUpdate(crc_, addr);
    pending_.clear();
    if (read) {
        phase_ = Phase::Read;
        readCount_ = 0;
        readEnded_ = false;
    } else {
        phase_ = Phase::Command;
    }
    return true;
}

// Every byte of a write phase is acknowledged: which one is the PEC is known
// only at the STOP, so the write is checked and carried out there.
bool Vx7100::WriteByte(uint8_t b) {
    if (phase_ == Phase::Command) {
        command_ = pointer_ = b;
        crc_ = PecUpdate(crc_, b);
        phase_ = Phase::WriteData;
        return true;
    }
    if (phase_ == Phase::WriteData) {
        crcBeforeLast_ = crc_;
        crc_ = PecUpdate(crc_, b);
        pending_.push_back(b);
        return true;
    }
    return false;  // not addressed for writing
}

// Without PEC the register pointer runs on through consecutive registers. With
// PEC each read carries one register: the data byte, then the PEC when the
// master reads on, then nothing driven.
uint8_t Vx7100::ReadByte(bool ack) {
    if (phase_ != Phase::Read || readEnded_) return 0xFF;
    readEnded_ = !ack;
    const int n = readCount_++;
    if (pecMode_ && n == 1) return crc_;
    if (pecMode_ && n > 1) return 0xFF;
    uint8_t v = ReadRegister(pointer_++);
    crc_ = PecUpdate(crc_, v);
    return v;
}

void Vx7100::Stop() {
    if (phase_ == Phase::WriteData) EndWritePhase(pecMode_);
    phase_ = Phase::Idle;
    pending_.clear();
}

void Vx7100::EndWritePhase(bool pecFollows) {
    // The command byte alone only sets the pointer (also with PEC: an I2C-style
    // pointer write before a read is no PEC error).
    if (pending_.empty()) return;
    if (pecFollows) {
        const uint8_t pec = pending_.back();
        pending_.pop_back();
        if (pec != crcBeforeLast_) {
            pecError_ = true;
            pointer_ = command_;
            pending_.clear();
            Derive();
            return;
        }
    }
    bool settingChanged = false;
    for (uint8_t b : pending_) {
        if (!IsReadOnly(pointer_)) {
            WriteRegister(pointer_, b);
            settingChanged = true;
        }
        ++pointer_;
    }
    pending_.clear();
    if (settingChanged) Derive();
}

void Vx7100::WriteRegister(uint8_t reg, uint8_t value) {
    if (reg >= kRegisterCount) return;
    regs_[reg] = reg == kIset ? (value & 0x7F) : value;
}

uint8_t Vx7100::ReadRegister(uint8_t reg) {
    if (reg >= kRegisterCount) return 0x00;
    const uint8_t v = regs_[reg];
    if (reg == kDiag2 && pecError_) {
        pecError_ = false;
        Derive();
    }
    return v;
}

uint8_t Vx7100::Peek(uint8_t reg) const {
    return reg < kRegisterCount ? regs_[reg] : 0x00;
}

void Vx7100::Poke(uint8_t reg, uint8_t value) {
    if (reg >= kRegisterCount) return;
    regs_[reg] = value;
    if (reg == kDiag2) pecError_ = (value & kPecErr) != 0;
    if (!IsReadOnly(reg)) Derive();
}

// Status and measurements from the settings and the injected faults. The
// measurement converter runs only while the boost converter does, so with ENA
// clear (the power-on state) every measurement reads 0.
void Vx7100::Derive() {
    const uint8_t enabled = static_cast<uint8_t>(0x01 | ((~regs_[kDisable] & 0x1F) << 1));
    regs_[kOpen] = open_ & enabled;
    regs_[kShortGnd] = shortGnd_ & enabled;
    regs_[kShortLed] = ledShort_ & enabled;
    regs_[kDiag1] = (regs_[kDiag1] & ~(kOt | kOtw)) | (overTemp_ ? (kOt | kOtw) : 0);
    regs_[kDiag2] = (regs_[kDiag2] & ~kPecErr) | (pecError_ ? kPecErr : 0);

    const bool running = (regs_[kConfig] & kEna) && !overTemp_;
    const uint8_t lit = running ? (enabled & ~(open_ | shortGnd_) & kAllChannels) : 0;
    const int iMa = (69 + 3 * (regs_[kIset] & 0x7F)) / 2;  // 34.5 mA + 1.5 mA per ISET code
    double vbstMv = kVinMv;
    int totalMa = 0;
    for (int ch = 0; ch < kChannels; ++ch) {
        const bool on = (lit >> ch) & 1;
        const int stringMa = iMa * load_[ch] / 100;
        regs_[kIout1 + ch] = on ? static_cast<uint8_t>(stringMa) : 0;
        if (!on) continue;
        totalMa += stringMa;
        const int leds = kLedsPerString - ((ledShort_ >> ch) & 1);
        vbstMv = std::max(vbstMv, leds * (kLedVfMv + kLedVfMvPerMa * stringMa) + kHeadroomMv);
    }
    if (!running) {
        regs_[kVbstMon] = 0;
        regs_[kVsense] = 0;
        return;
    }
    regs_[kVbstMon] = Code(vbstMv * 255 / kVbstFullScaleMv);
    const double inputMa = vbstMv * totalMa / (kVinMv * kEfficiency);
    regs_[kVsense] = Code(inputMa * kSenseMilliohm / 1000 / kVsenseMvPerCode);
}

// FLTB is pulled low by any fault its mask bit lets through; over-temperature
// has no mask.
bool Vx7100::FaultLineHigh() const {
    const uint8_t m1 = regs_[kMask1], m2 = regs_[kMask2];
    struct Source {
        bool active;
        bool masked;
    };
    const Source sources[] = {
        {(regs_[kDiag1] & kOt) != 0, false},
        {(regs_[kShortLed] & kAllChannels) != 0, (m1 & 0x01) != 0},
        {(regs_[kDiag1] & kOtw) != 0, (m1 & 0x02) != 0},
        {(regs_[kShortGnd] & kAllChannels) != 0, (m1 & 0x04) != 0},
        {(regs_[kOpen] & kAllChannels) != 0, (m1 & 0x08) != 0},
        {(regs_[kDiag1] & kBstUv) != 0, (m1 & 0x10) != 0},
        {(regs_[kCurrentMismatch] & kAllChannels) != 0, (m2 & 0x10) != 0},
        {(regs_[kDiag2] & kBattUv) != 0, (m2 & 0x20) != 0},
        {(regs_[kDiag2] & kPecErr) != 0, (m2 & 0x40) != 0},
        {(regs_[kTonMismatch] & kAllChannels) != 0, (m2 & 0x80) != 0},
    };
    for (const Source& s : sources)
        if (s.active && !s.masked) return false;
    return true;
}

}  // namespace vkit
