// Binding of FTDI's D2XX driver library, loaded by name at run time so that the
// programs start, and serial ports work, without it.
//
// Linux: loads "libftd2xx.so", or the file named by TARN_FTD2XX_LIBRARY (the
// virtual kit's libvkit_ftd2xx.so, say). Every call looks its function up again
// by name; with no library, or a missing name, the call is skipped and yields 0
// (FT_OK) without writing any out-parameter.
#pragma once
#include <cstdint>
#include <string>

#include "platform/DynLib.h"

typedef void* FT_HANDLE;
typedef uint32_t FT_STATUS;
typedef uint32_t FT_DWORD;

enum : FT_STATUS {
    FT_OK = 0,
    FT_INVALID_HANDLE = 1,
    FT_DEVICE_NOT_FOUND = 2,
    FT_DEVICE_NOT_OPENED = 3,
    FT_IO_ERROR = 4,
    FT_INSUFFICIENT_RESOURCES = 5,
    FT_INVALID_PARAMETER = 6,
    FT_INVALID_BAUD_RATE = 7,
    FT_DEVICE_NOT_OPENED_FOR_ERASE = 8,
    FT_DEVICE_NOT_OPENED_FOR_WRITE = 9,
    FT_FAILED_TO_WRITE_DEVICE = 10,
    FT_EEPROM_READ_FAILED = 11,
    FT_EEPROM_WRITE_FAILED = 12,
    FT_EEPROM_ERASE_FAILED = 13,
    FT_EEPROM_NOT_PRESENT = 14,
    FT_EEPROM_NOT_PROGRAMMED = 15,
    FT_INVALID_ARGS = 16,
    FT_NOT_SUPPORTED = 17,
    FT_OTHER_ERROR = 18,
};

// FT_ListDevices flag: return the number of devices only.
constexpr FT_DWORD FT_LIST_NUMBER_ONLY = 0x80000000u;
constexpr FT_DWORD FT_PURGE_RX = 1;
constexpr FT_DWORD FT_PURGE_TX = 2;
constexpr uint16_t FT_FLOW_RTS_CTS = 0x0100;
constexpr uint8_t FT_BITS_8 = 8;
constexpr uint8_t FT_STOP_BITS_2 = 2;
constexpr uint8_t FT_PARITY_NONE = 0;
constexpr uint8_t FT_BITMODE_RESET = 0x00;
constexpr uint8_t FT_BITMODE_ASYNC_BITBANG = 0x01;
// Device types reported by FT_GetDeviceInfo.
constexpr FT_DWORD FT_DEVICE_BM = 0, FT_DEVICE_AM = 1, FT_DEVICE_100AX = 2;

// The early EEPROM program-data layout: it begins directly with the vendor id
// (no signature or version words ahead of it). Strings are C strings owned by
// the caller.
struct FT_PROGRAM_DATA_EARLY {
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
    uint8_t Rev4;
    uint8_t IsoIn;
    uint8_t IsoOut;
    uint8_t PullDownEnable;
    uint8_t SerNumEnable;
    uint8_t USBVersionEnable;
    uint16_t USBVersion;
};

// Name of an FT_STATUS for messages: "FT_OK" ... "FT_NOT_SUPPORTED", else "FT_OTHER_ERROR".
const char* FT_StatusName(FT_STATUS status);

// A library bound at run time by name.
class Dynamic_Link {
public:
    explicit Dynamic_Link(const char* libraryName);
    virtual ~Dynamic_Link();
    Dynamic_Link(const Dynamic_Link&) = delete;
    Dynamic_Link& operator=(const Dynamic_Link&) = delete;

    bool Loaded() const { return module_ != nullptr; }
    const char* LibraryName() const { return name_.c_str(); }
    // Looks `function` up by its exact name; traces "GetProcAddress(%s, %s) failed"
    // and returns null when the library or the name is missing.
    void* Proc(const char* function) const;

private:
    std::string name_;  // a path from the environment may be long: never cut it
    platform::LibHandle module_ = nullptr;
};

class FTDI_DLL : public Dynamic_Link {
public:
    FTDI_DLL();

    FT_STATUS FT_ListDevices(void* arg1, void* arg2, FT_DWORD flags);
    FT_STATUS FT_Open(int deviceIndex, FT_HANDLE* handle);
    FT_STATUS FT_Close(FT_HANDLE handle);
    FT_STATUS FT_GetDeviceInfo(FT_HANDLE handle, FT_DWORD* type, FT_DWORD* id, char* serial,
                               char* description, void* dummy);
    FT_STATUS FT_SetBaudRate(FT_HANDLE handle, FT_DWORD baud);
    FT_STATUS FT_SetDataCharacteristics(FT_HANDLE handle, uint8_t wordLength, uint8_t stopBits,
                                        uint8_t parity);
    FT_STATUS FT_SetFlowControl(FT_HANDLE handle, uint16_t flow, uint8_t xon, uint8_t xoff);
    FT_STATUS FT_SetTimeouts(FT_HANDLE handle, FT_DWORD readMs, FT_DWORD writeMs);
    FT_STATUS FT_Purge(FT_HANDLE handle, FT_DWORD mask);
    FT_STATUS FT_SetLatencyTimer(FT_HANDLE handle, uint8_t ms);
    FT_STATUS FT_SetDtr(FT_HANDLE handle);
    FT_STATUS FT_ClrDtr(FT_HANDLE handle);
    FT_STATUS FT_SetRts(FT_HANDLE handle);
    FT_STATUS FT_ClrRts(FT_HANDLE handle);
    FT_STATUS FT_GetModemStatus(FT_HANDLE handle, FT_DWORD* status);
    FT_STATUS FT_GetStatus(FT_HANDLE handle, FT_DWORD* rxBytes, FT_DWORD* txBytes,
                           FT_DWORD* eventStatus);
    FT_STATUS FT_Read(FT_HANDLE handle, void* buffer, FT_DWORD count, FT_DWORD* got);
    FT_STATUS FT_Write(FT_HANDLE handle, const void* buffer, FT_DWORD count, FT_DWORD* written);
    FT_STATUS FT_SetBitMode(FT_HANDLE handle, uint8_t mask, uint8_t mode);
    FT_STATUS FT_GetBitMode(FT_HANDLE handle, uint8_t* pins);
    FT_STATUS FT_EE_Program(FT_HANDLE handle, FT_PROGRAM_DATA_EARLY* data);
};

// Created by the library initialisation (and by the programmer at start) before
// any USB operation; null until then.
extern FTDI_DLL* TheFTDIdll;
// Creates TheFTDIdll once (tracing "\nconstructing new FTDI_DLL():" and
// "\nconstructed FTDI_DLL().") and returns it.
FTDI_DLL* CreateTheFTDIdll();
