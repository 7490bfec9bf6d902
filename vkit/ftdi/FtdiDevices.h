// The devices of the virtual D2XX library: the USB identity each kind of
// device presents, the chip with its board, and the EEPROM identity kept in
// the state directory.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "common/Options.h"
#include "ftdi/FtdiChip.h"

namespace vkit {

// What the adapter's EEPROM holds (and the USB bus sees after plug-in).
struct UsbIdentity {
    uint16_t vid = 0x0403;
    uint16_t pid = 0x6001;
    std::string manufacturer = "FTDI";
    std::string manufacturerId = "FT";
    std::string description;
    std::string serial;
    uint16_t maxPower = 100;  // mA
    uint16_t pnp = 1;
    uint16_t selfPowered = 0;
    uint16_t remoteWakeup = 0;
    // The chip families' settings of the program-data record, bytes as last
    // programmed from its chip fields on (zero until then; see D2xxTypes.h).
    std::string chipFields;
};

// Longest strings the EEPROM and the D2XX string buffers take.
constexpr size_t kMaxSerial = 15, kMaxDescription = 63, kMaxManufacturer = 31,
                 kMaxManufacturerId = 15;
// Chip-field bytes of the latest program-data record.
constexpr size_t kMaxChipFields =
    d2xx::program_data::kChipFieldBytes[d2xx::program_data::kLatestVersion];
// Empty when the identity fits, else what is wrong with it.
std::string CheckIdentity(const UsbIdentity& id);

struct FtdiDeviceInfo {
    uint32_t type = 0;  // FT_GetDeviceInfo chip type (0 FT232BM)
    uint32_t locId = 0;
    UsbIdentity identity;
};

// The identity and chip type of a device of spec.kind at D2XX index spec.index,
// with the options vid= pid= type= desc= serial= manufacturer= applied. False
// with `error` for an unknown kind or a malformed option; `info` then still
// holds a usable identity so that the device can be listed.
bool DescribeFtdiDevice(const DeviceSpec& spec, FtdiDeviceInfo& info, std::string& error);

// The chip with the board of spec.kind behind it ("module", "tolva1", "tolvb2",
// "loopback", "pinloop"); null with `error` when the board cannot be built.
// The option latency= overrides `latencyMs`.
std::unique_ptr<FtdiChip> MakeFtdiChip(const DeviceSpec& spec, uint32_t latencyMs,
                                       std::string& error);

// <stateDir>/dev<index>-eeprom.ini
std::string EepromPath(const std::string& stateDir, int index);
// Reads a saved identity over `id` (fields the file lacks keep their value);
// false when there is no readable file.
bool LoadEeprom(const std::string& path, UsbIdentity& id);
// Writes the identity (replacing the file in one step); false with `error`.
bool SaveEeprom(const std::string& path, const UsbIdentity& id, std::string& error);

}  // namespace vkit
