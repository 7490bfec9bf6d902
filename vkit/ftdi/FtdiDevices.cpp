/*
 * Turns a DeviceSpec into one virtual device. DescribeFtdiDevice builds the listed identity from
 * the kind table and the spec's options, and MakeFtdiChip builds the board of that kind behind an
 * FtdiChip. LoadEeprom and SaveEeprom keep the identity in a per-device key=value file. Strings
 * are saved through Escape and read back with DeviceSpec's own getters, so both directions share
 * one encoding. CheckIdentity limits string lengths for identities from options and from the file.
 */
#include "ftdi/FtdiDevices.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "common/Boards.h"
#include "ftdi/TestBoards.h"

namespace vkit {

namespace {

struct KindDefaults {
    const char* kind;
    uint16_t vid, pid;
    const char* description;
    char serialLetter;
};

// The interface module enumerates as a plain FTDI part; the JTAG adapters carry
// the identity the programmer writes into their EEPROM by default.
const KindDefaults kKinds[] = {
    {"module", 0x0403, 0x6001, "Orvane KELPUSB interface module", 'M'},
    {"tolva1", 0x0B6A, 0x434D, "Orvane ZIZUVIR Command Module", 'J'},
    {"tolvb2", 0x0B6A, 0x434D, "Orvane ZIZUVIR Command Module", 'J'},
    {"loopback", 0x0403, 0x6001, "vkit loopback", 'L'},
    {"pinloop", 0x0403, 0x6001, "vkit pin loop", 'P'},
};

const KindDefaults* FindKind(const std::string& kind) {
    for (const auto& k : kKinds)
        if (kind == k.kind) return &k;
    return nullptr;
}

// An absent key leaves `value` at the caller's default and succeeds. A present key must read as
// 0..max, so anything GetInt gives below 0 (its fallback is -1) or above max fails with a message
// and leaves `value` untouched.
bool NumberOption(const DeviceSpec& spec, const char* key, long max, long& value,
                  std::string& error) {
    if (!spec.Has(key)) return true;
    long v = spec.GetInt(key, -1);
    if (v < 0 || v > max) {
        error = std::string(key) + "='" + spec.Get(key) + "' is not a number from 0 to " +
                std::to_string(max);
        return false;
    }
    value = v;
    return true;
}

// Bytes outside printable ASCII, and the backslash, as \xHH (what the option
// and file readers decode).
std::string Escape(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        // For example, a newline becomes \x0a and a backslash becomes \x5c, so a saved backslash
        // never starts an escape the reader would misdecode.
        if (c < 0x20 || c >= 0x7F || c == '\\') {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

}  // namespace

std::string CheckIdentity(const UsbIdentity& id) {
    auto tooLong = [](const char* what, const std::string& s, size_t max) {
        return std::string(what) + " '" + s + "' is longer than " + std::to_string(max) +
               " characters";
    };
    // Fields are checked in this order and only the first overlong one is reported; a 16-character
    // serial, for example, gives "serial '…' is longer than 15 characters".
    if (id.serial.size() > kMaxSerial) return tooLong("serial", id.serial, kMaxSerial);
    if (id.description.size() > kMaxDescription)
        return tooLong("description", id.description, kMaxDescription);
    if (id.manufacturer.size() > kMaxManufacturer)
        return tooLong("manufacturer", id.manufacturer, kMaxManufacturer);
    if (id.manufacturerId.size() > kMaxManufacturerId)
        return tooLong("manufacturer id", id.manufacturerId, kMaxManufacturerId);
    return "";
}

bool DescribeFtdiDevice(const DeviceSpec& spec, FtdiDeviceInfo& info, std::string& error) {
    const KindDefaults* k = FindKind(spec.kind);
    // A negative index is treated as 0. The location id is 0x11 plus the index, so index 3 gives
    // 0x14.
    int index = spec.index < 0 ? 0 : spec.index;
    info = FtdiDeviceInfo();
    info.locId = 0x11 + static_cast<uint32_t>(index);
    UsbIdentity& id = info.identity;
    char serial[16];
    // The serial is the kind letter plus the index as five digits, wrapped at 100000: a module at
    // index 3 gets VKM00003 and an unknown kind VKX00003. It is set before the kind check so that
    // even a failed description has a serial.
    std::snprintf(serial, sizeof serial, "VK%c%05d", k ? k->serialLetter : 'X', index % 100000);
    id.serial = serial;
    if (k) {
        id.vid = k->vid;
        id.pid = k->pid;
        id.description = k->description;
    } else {
        id.description = "vkit unknown device";
        error = "unknown kind '" + spec.kind + "' (module, tolva1, tolvb2, loopback, pinloop)";
        return false;
    }
    // Options are parsed into longs seeded with the kind's values, so an absent vid=, pid= or
    // type= keeps the default. The first malformed option stops with its error before any of the
    // three is stored.
    long vid = id.vid, pid = id.pid, type = info.type;
    if (!NumberOption(spec, "vid", 0xFFFF, vid, error) ||
        !NumberOption(spec, "pid", 0xFFFF, pid, error) ||
        !NumberOption(spec, "type", 0xFF, type, error))
        return false;
    id.vid = static_cast<uint16_t>(vid);
    id.pid = static_cast<uint16_t>(pid);
    info.type = static_cast<uint32_t>(type);
    id.description = spec.GetEscaped("desc", id.description);
    id.serial = spec.GetEscaped("serial", id.serial);
    id.manufacturer = spec.GetEscaped("manufacturer", id.manufacturer);
    // Overrides can make strings longer than the EEPROM takes; CheckIdentity's message becomes the
    // error, and an empty message means success.
    error = CheckIdentity(id);
    return error.empty();
}

std::unique_ptr<FtdiChip> MakeFtdiChip(const DeviceSpec& spec, uint32_t latencyMs,
                                       std::string& error) {
    long latency = latencyMs;
    if (!NumberOption(spec, "latency", 60000, latency, error)) return nullptr;
    std::unique_ptr<UartBoard> uart;
    std::unique_ptr<BitBangTarget> target;
    if (spec.kind == "module")
        uart = MakeModuleBoard(spec, /*servedOnPty=*/false, error);
    else if (spec.kind == "tolva1" || spec.kind == "tolvb2")
        target = MakeTolvTarget(spec, error);
    else if (spec.kind == "loopback")
        uart = MakeLoopbackBoard(spec, error);
    else if (spec.kind == "pinloop")
        target = MakePinLoopTarget(spec, error);
    else
        error = "unknown kind '" + spec.kind + "'";
    // A builder that fails may leave `error` empty, so a generic message ensures a null return
    // always comes with a reason.
    if (!uart && !target) {
        if (error.empty()) error = "the " + spec.kind + " model could not be built";
        return nullptr;
    }
    LinkFaults faults;
    // Link-fault options are parsed after the board is built, so a bad fault option discards the
    // board and returns null.
    if (!faults.Configure(spec, error)) return nullptr;
    return std::make_unique<FtdiChip>(std::move(uart), std::move(target),
                                      static_cast<uint32_t>(latency), std::move(faults));
}

std::string EepromPath(const std::string& stateDir, int index) {
    return stateDir + "/dev" + std::to_string(index) + "-eeprom.ini";
}

bool LoadEeprom(const std::string& path, UsbIdentity& id) {
    std::ifstream in(path);
    if (!in) return false;
    // key=value lines read as device options, so values decode like options do.
    DeviceSpec values;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Blank lines, ; and # comments and [section] headers are skipped. Lines without '=' are
        // ignored, and a repeated key keeps its last value.
        if (line.empty() || line[0] == ';' || line[0] == '#' || line[0] == '[') continue;
        auto eq = line.find('=');
        if (eq != std::string::npos) values.options[line.substr(0, eq)] = line.substr(eq + 1);
    }
    // A numeric field changes only when its key reads as 0..0xFFFF; otherwise it keeps the value
    // it came in with.
    auto word = [&](const char* key, uint16_t& field) {
        long v = values.GetInt(key, -1);
        if (v >= 0 && v <= 0xFFFF) field = static_cast<uint16_t>(v);
    };
    word("vid", id.vid);
    word("pid", id.pid);
    word("max_power", id.maxPower);
    word("pnp", id.pnp);
    word("self_powered", id.selfPowered);
    word("remote_wakeup", id.remoteWakeup);
    // Two hex digits per byte; a malformed or oversized value is ignored.
    const std::string hex = values.Get("chip_fields");
    // For example, "0aFF" becomes the bytes 0x0a and 0xff and replaces the whole chipFields
    // string. An odd length, a non-hex digit or more than kMaxChipFields bytes leaves chipFields
    // as it was.
    if (values.Has("chip_fields") && hex.size() % 2 == 0 && hex.size() <= 2 * kMaxChipFields &&
        hex.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos) {
        id.chipFields.clear();
        for (size_t i = 0; i < hex.size(); i += 2)
            id.chipFields.push_back(static_cast<char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    // The four strings are staged in a copy and committed together, so one overlong string keeps
    // all four old ones. The numbers and chip fields above are already in `id` either way, and the
    // function still returns true.
    UsbIdentity loaded = id;
    loaded.manufacturer = values.GetEscaped("manufacturer", id.manufacturer);
    loaded.manufacturerId = values.GetEscaped("manufacturer_id", id.manufacturerId);
    loaded.description = values.GetEscaped("description", id.description);
    loaded.serial = values.GetEscaped("serial", id.serial);
    if (CheckIdentity(loaded).empty()) id = loaded;  // an edited file never overruns a buffer
    return true;
}

bool SaveEeprom(const std::string& path, const UsbIdentity& id, std::string& error) {
    std::ostringstream text;
    char buf[64];
    text << "; EEPROM of a virtual FTDI device (libvkit_ftd2xx.so)\n[eeprom]\n";
    std::snprintf(buf, sizeof buf, "vid=0x%04x\npid=0x%04x\n", id.vid, id.pid);
    text << buf;
    text << "manufacturer=" << Escape(id.manufacturer) << "\n";
    text << "manufacturer_id=" << Escape(id.manufacturerId) << "\n";
    text << "description=" << Escape(id.description) << "\n";
    text << "serial=" << Escape(id.serial) << "\n";
    text << "max_power=" << id.maxPower << "\npnp=" << id.pnp << "\nself_powered=" << id.selfPowered
         << "\nremote_wakeup=" << id.remoteWakeup << "\n";
    // With no chip fields the key is left out, so a later LoadEeprom keeps whatever chipFields it
    // starts with.
    if (!id.chipFields.empty()) {
        text << "chip_fields=";
        for (unsigned char c : id.chipFields) {
            std::snprintf(buf, sizeof buf, "%02x", c);
            text << buf;
        }
        text << "\n";
    }
    // The text goes to a temporary file named with the process id and is then renamed over `path`,
    // so a reader sees either the old file or the complete new one; on any failure the temporary
    // file is removed.
    std::string tmp = path + ".tmp" + std::to_string(::getpid());
    {
        std::ofstream out(tmp, std::ios::trunc);
        out << text.str();
        out.flush();
        if (!out) {
            error = "cannot write " + tmp;
            std::remove(tmp.c_str());
            return false;
        }
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        error = "cannot replace " + path;
        std::remove(tmp.c_str());
        return false;
    }
    return true;
}

}  // namespace vkit
