// The D2XX application binary interface as libvkit_ftd2xx.so implements it:
// status codes, flags and the records passed by pointer. Written from FTDI's
// published programmer's guide (Linux flavour: DWORD and FT_STATUS are unsigned
// 32-bit, FT_HANDLE is a pointer); the virtual kit needs no vendor header.
#pragma once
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

// FT_EE_Program / FT_EE_Read record in the early layout: it begins with the
// vendor id. Only the fields up to RemoteWakeup are read or written.
struct ProgramDataEarly {
    uint16_t VendorId;
    uint16_t ProductId;
    char* Manufacturer;
    char* ManufacturerId;
    char* Description;
    char* SerialNumber;
    uint16_t MaxPower;
    uint16_t PnP;
    uint16_t SelfPowered;
    uint16_t RemoteWakeup;
};

// The later layout puts two signature words and a version ahead of the same
// fields; Signature1 0x00000000 and Signature2 0xFFFFFFFF mark it.
struct ProgramDataSigned {
    Dword Signature1;
    Dword Signature2;
    Dword Version;
    uint16_t VendorId;
    uint16_t ProductId;
    char* Manufacturer;
    char* ManufacturerId;
    char* Description;
    char* SerialNumber;
    uint16_t MaxPower;
    uint16_t PnP;
    uint16_t SelfPowered;
    uint16_t RemoteWakeup;
};

}  // namespace d2xx
}  // namespace vkit
