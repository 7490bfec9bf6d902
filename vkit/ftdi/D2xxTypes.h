// The D2XX application binary interface as libvkit_ftd2xx.so implements it:
// status codes, flags and the records passed by pointer. Written from FTDI's
// published programmer's guide (Linux flavour: DWORD and FT_STATUS are unsigned
// 32-bit, FT_HANDLE is a pointer); the virtual kit needs no vendor header.
#pragma once
#include <cstddef>
#include <cstdint>

namespace vkit {
namespace d2xx {

using Status = uint32_t;
using Dword = uint32_t;

constexpr Status kOk = 0;
constexpr Status kInvalidHandle = 1;
constexpr Status kDeviceNotFound = 2;
constexpr Status kDeviceNotOpened = 3;
constexpr Status kIoError = 4;
constexpr Status kInsufficientResources = 5;
constexpr Status kInvalidParameter = 6;
constexpr Status kInvalidBaudRate = 7;
constexpr Status kEepromWriteFailed = 12;
constexpr Status kEepromNotPresent = 14;
constexpr Status kInvalidArgs = 16;
constexpr Status kNotSupported = 17;

// Status names, as programs print them.
const char* StatusName(Status s);

// FT_ListDevices / FT_OpenEx flags.
constexpr Dword kListNumberOnly = 0x80000000u;
constexpr Dword kListByIndex = 0x40000000u;
constexpr Dword kListAll = 0x20000000u;
constexpr Dword kOpenBySerialNumber = 1;
constexpr Dword kOpenByDescription = 2;
constexpr Dword kOpenByLocation = 4;

constexpr Dword kPurgeRx = 1;
constexpr Dword kPurgeTx = 2;

constexpr uint16_t kFlowNone = 0x0000;
constexpr uint16_t kFlowRtsCts = 0x0100;
constexpr uint16_t kFlowDtrDsr = 0x0200;
constexpr uint16_t kFlowXonXoff = 0x0400;

constexpr uint8_t kBitModeReset = 0x00;
constexpr uint8_t kBitModeAsyncBitBang = 0x01;
constexpr uint8_t kBitModeSyncBitBang = 0x04;

// FT_GetStatus event bits.
constexpr Dword kEventRxChar = 1;
constexpr Dword kEventModemStatus = 2;

// Modem status bits (low byte of FT_GetModemStatus) and line status (second byte).
constexpr uint8_t kModemCts = 0x10, kModemDsr = 0x20, kModemRi = 0x40, kModemDcd = 0x80;
constexpr uint8_t kLineOverrun = 0x02;

// Buffer sizes of the strings D2XX hands out (terminating NUL included).
constexpr unsigned kSerialBuffer = 16;
constexpr unsigned kDescriptionBuffer = 64;
constexpr unsigned kManufacturerBuffer = 32;
constexpr unsigned kManufacturerIdBuffer = 16;

// FT_EE_Program / FT_EE_Read record (FTDI's FT_PROGRAM_DATA), read and written by
// byte offset. Signature1 0x00000000, Signature2 0xFFFFFFFF and Version open it;
// the identity follows at the same place in every version; each version then
// appends the fields of one more chip family (all bytes but one word in version 0):
//   0 FT232B  1 FT2232  2 FT232R  3 FT2232H  4 FT4232H  5 FT232H.
// Natural alignment; the four string pointers take the machine's pointer size.
namespace program_data {
constexpr Dword kSignature1 = 0x00000000u;
constexpr Dword kSignature2 = 0xFFFFFFFFu;
constexpr Dword kLatestVersion = 5;
constexpr size_t kPointer = sizeof(void*);
constexpr size_t kSignature1At = 0, kSignature2At = 4, kVersionAt = 8;
constexpr size_t kVendorIdAt = 12, kProductIdAt = 14;
constexpr size_t kManufacturerAt = 16, kManufacturerIdAt = 16 + kPointer,
                 kDescriptionAt = 16 + 2 * kPointer, kSerialNumberAt = 16 + 3 * kPointer;
constexpr size_t kMaxPowerAt = 16 + 4 * kPointer, kPnPAt = kMaxPowerAt + 2,
                 kSelfPoweredAt = kMaxPowerAt + 4, kRemoteWakeupAt = kMaxPowerAt + 6;
// The chip families' fields start here (Rev4 of version 0).
constexpr size_t kChipFieldsAt = kMaxPowerAt + 8;
// Bytes of chip fields each version holds: version 0 Rev4 ... USBVersion (8);
// 1 adds Rev5 ... BIsVCP (20); 2 UseExtOsc ... RIsD2XX (19); 3 PullDownEnable7 ...
// PowerSaveEnable (23); 4 PullDownEnable8 ... DIsVCP8 (22); 5 PullDownEnableH ...
// PowerSaveEnableH (27).
constexpr size_t kChipFieldBytes[kLatestVersion + 1] = {8, 28, 47, 70, 92, 119};
// One past the record's last field for `version` (padding after it is not the
// library's to touch).
constexpr size_t End(Dword version) {
    return kChipFieldsAt + kChipFieldBytes[version];
}
static_assert(kPointer != 8 ||
                  (kManufacturerAt == 16 && kSerialNumberAt == 40 && kMaxPowerAt == 48 &&
                   kRemoteWakeupAt == 54 && kChipFieldsAt == 56 && End(0) == 64 && End(1) == 84 &&
                   End(2) == 103 && End(3) == 126 && End(4) == 148 && End(5) == 175),
              "FT_PROGRAM_DATA offsets on LP64 machines (x86-64, aarch64)");
// FTDI: the manufacturer and description strings together hold at most 40 characters.
constexpr size_t kManufacturerPlusDescription = 40;
}  // namespace program_data

}  // namespace d2xx
}  // namespace vkit
