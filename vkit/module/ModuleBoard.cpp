/*
 * Models the module's firmware as a byte-stream parser. Receive appends host bytes to a pending
 * buffer and dispatches each command through a 256-entry table keyed by its first byte; each
 * executor reports how many bytes it consumed, or 0 to wait for more. The constructor attaches the
 * VX7100 to the I2C bus and fills the table with the version query, the pin commands and the bus
 * commands forwarded to BusEngine. ApplyOptions sets version, banner, reset polarity and baud
 * before passing options to the chip and engine. SetControlLines follows DTR in and out of reset,
 * dropping buffered bytes and printing the banner on release.
 */
#include "module/ModuleBoard.h"

#include <cstdio>
#include <cstdlib>

#include "common/Boards.h"

namespace vkit {

namespace {

// The %c conversion catches trailing text, so "1.6.0x" scans 4 fields and "1.6" scans 2, and both
// fail. Each part must fit one byte: "1.5.44" packs to 0x01052C.
bool ParseVersion(const std::string& text, uint32_t& version) {
    unsigned major = 0, minor = 0, build = 0;
    char tail = 0;
    if (std::sscanf(text.c_str(), "%u.%u.%u%c", &major, &minor, &build, &tail) != 3) return false;
    if (major > 255 || minor > 255 || build > 255) return false;
    version = (major << 16) | (minor << 8) | build;
    return true;
}

}  // namespace

ModuleBoard::ModuleBoard(bool servedOnPty) : servedOnPty_(servedOnPty) {
    bus_.Attach(Vx7100::kAddress7, &chip_);
    InstallCommands();
}

bool ModuleBoard::ApplyOptions(const DeviceSpec& spec, std::string& error) {
    if (spec.Has("fw") && !ParseVersion(spec.Get("fw"), fw_)) {
        error = "module: fw= wants major.minor.build (each 0-255), got '" + spec.Get("fw") + "'";
        return false;
    }
    if (spec.Has("banner")) {
        banner_ = spec.GetEscaped("banner");
        bannerSet_ = true;
    }
    const std::string reset = spec.Get("reset", "low");
    if (reset != "low" && reset != "high") {
        error = "module: reset= wants low or high, got '" + reset + "'";
        return false;
    }
    resetOnDtrPinHigh_ = reset == "high";
    if (spec.Has("baud")) {
        const long b = spec.GetInt("baud", -1);
        if (b <= 0) {
            error = "module: baud= wants a positive rate, got '" + spec.Get("baud") + "'";
            return false;
        }
        baud_ = static_cast<uint32_t>(b);
    }
    if (!chip_.ApplyOptions(spec, &error)) return false;
    // The engine gets fw_ only after fw= is parsed, so the version given in the same spec is the
    // one that gates its I2C options.
    if (!engine_.ApplyOptions(spec, fw_, error)) return false;
    // The DTR pin idles high (not asserted): with reset=high the module starts held.
    inReset_ = !servedOnPty_ && resetOnDtrPinHigh_ && !dtrAsserted_;
    return true;
}

void ModuleBoard::SetCommand(uint8_t code, size_t length, Handler handler) {
    // The wrapper returns 0 until all `length` bytes are buffered, so a lone 0xC2 waits in
    // pending_. Once complete, the handler sees the whole command and the wrapper reports `length`
    // consumed.
    table_[code] = [length, handler](const uint8_t* in, size_t len, Bytes& out) -> size_t {
        if (len < length) return 0;
        handler(in, out);
        return length;
    };
}

void ModuleBoard::SetExecutor(uint8_t code, Executor executor) {
    // An executor replaces any earlier entry and decides for itself how many bytes a command
    // takes, for commands of variable length.
    table_[code] = std::move(executor);
}

void ModuleBoard::InstallCommands() {
    // Firmware version: 0xC2 0x01 -> major, minor, build, 0xD2. Other selectors
    // are not known to this firmware and get no reply.
    SetCommand(0xC2, 2, [this](const uint8_t* cmd, Bytes& out) {
        // An unknown selector still consumes both bytes but sends no reply.
        if (cmd[1] != 0x01) return;
        // With the default 0x010600 this sends 1, 6, 0 and then 0xD2.
        out.push_back(static_cast<uint8_t>(fw_ >> 16));
        out.push_back(static_cast<uint8_t>(fw_ >> 8));
        out.push_back(static_cast<uint8_t>(fw_));
        out.push_back(0xD2);
    });
    // Sixteen pins give read codes 0xE0-0xEF and write codes 0xF0-0xFF.
    for (unsigned pin = 0; pin < kPinCount; ++pin) {
        // Read pin: 0xE0+id 0x00 -> level.
        SetCommand(static_cast<uint8_t>(0xE0 + pin), 2, [this, pin](const uint8_t*, Bytes& out) {
            // Reads go through PinLevel, so pin 3 reports the chip's fault line rather than the
            // stored level.
            out.push_back(PinLevel(pin) ? 1 : 0);
        });
        // Write pin: 0xF0+id value -> the level now driven.
        SetCommand(static_cast<uint8_t>(0xF0 + pin), 2,
                   [this, pin](const uint8_t* cmd, Bytes& out) {
                       // Any non-zero byte drives the pin high. The reply echoes the stored value,
                       // so a write to pin 3 echoes what was written even though reads of pin 3
                       // come from the chip.
                       pins_[pin] = cmd[1] != 0;
                       out.push_back(pins_[pin] ? 1 : 0);
                   });
    }
    // Only codes BusEngine claims get an entry. The rest stay empty and are skipped one byte at a
    // time.
    for (unsigned code = 0xA0; code <= 0xAF; ++code) {
        if (!BusEngine::Handles(static_cast<uint8_t>(code))) continue;
        SetExecutor(static_cast<uint8_t>(code), [this](const uint8_t* in, size_t len, Bytes& out) {
            return engine_.Execute(in, len, out);
        });
    }
    // On a pseudo-terminal there is no DTR: the firmware's banner comes on a
    // carriage return instead.
    if (servedOnPty_) SetCommand(0x0D, 1, [this](const uint8_t*, Bytes& out) { PrintBanner(out); });
}

bool ModuleBoard::PinLevel(size_t pin) const {
    // The fault pin is checked before the range test, so it never reads the pins_ slot.
    if (pin == kFaultPin) return chip_.FaultLineHigh();
    // Pins past the array read low.
    return pin < kPinCount && pins_[pin];
}

// A UART only makes sense of bytes sent at (nearly) its own rate.
bool ModuleBoard::SpeaksHostRate() const {
    // With no rate set by the host, the rates are taken to match.
    if (servedOnPty_ || hostBaud_ == 0) return true;
    // The tolerance is ±3%. A host at 115200 against the default 921600 gives a ratio of 0.125, so
    // everything it sends is dropped.
    const double ratio = static_cast<double>(hostBaud_) / baud_;
    return ratio > 0.97 && ratio < 1.03;
}

void ModuleBoard::PrintBanner(Bytes& out) {
    std::string text = banner_;
    // The default text is built from fw_ at print time, so it follows fw=.
    if (!bannerSet_) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "Orvane KELPUSB interface module firmware v%u.%u.%u\r\n",
                      fw_ >> 16, (fw_ >> 8) & 0xFF, fw_ & 0xFF);
        text = buf;
    }
    out.insert(out.end(), text.begin(), text.end());
}

void ModuleBoard::SetControlLines(bool dtr, bool, Bytes& out) {
    dtrAsserted_ = dtr;
    // DTR asserted drives the pin low.
    const bool held = servedOnPty_ ? false : (resetOnDtrPinHigh_ ? !dtr : dtr);
    // Only a change of state acts, so repeating the same DTR level keeps any partial command.
    if (held == inReset_) return;
    inReset_ = held;
    // A partial command from before the change is discarded.
    pending_.clear();
    // The banner comes only on release from reset, and only when the line rate matches.
    if (!held && SpeaksHostRate()) PrintBanner(out);
}

void ModuleBoard::Receive(const uint8_t* data, size_t len, Bytes& out) {
    // Bytes that arrive during reset or at a mismatched rate are dropped, not buffered.
    if (inReset_ || !SpeaksHostRate()) return;
    pending_.insert(pending_.end(), data, data + len);
    size_t pos = 0;
    while (pos < pending_.size()) {
        const Executor& run = table_[pending_[pos]];
        if (!run) {
            ++pos;  // unknown command byte: ignored
            continue;
        }
        const size_t used = run(pending_.data() + pos, pending_.size() - pos, out);
        // The incomplete command and the bytes after it stay at the front of pending_ until more
        // data arrives.
        if (used == 0) break;  // wait for the rest of the command
        pos += used;
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(pos));
}

std::unique_ptr<UartBoard> MakeModuleBoard(const DeviceSpec& spec, bool servedOnPty,
                                           std::string& error) {
    // Returns null with `error` set when any option is rejected.
    auto board = std::make_unique<ModuleBoard>(servedOnPty);
    if (!board->ApplyOptions(spec, error)) return nullptr;
    return board;
}

}  // namespace vkit
