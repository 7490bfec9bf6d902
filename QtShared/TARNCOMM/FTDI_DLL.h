// Binding of FTDI's D2XX driver library, loaded by name at run time so that the
// programs start, and serial ports work, without it.
//
// Linux: loads the file named by TARN_FTD2XX_LIBRARY (the virtual kit's
// libvkit_ftd2xx.so, say); without it FTDI's "libftd2xx.so" when the loader
// finds it, else the open-source backend libtarn_ftdi.so (on libftdi1), by
// soname or next to this library or program. Every call looks its function up
// again by name; with no library, or a missing name, the call is skipped and
// yields 0 (FT_OK) without writing any out-parameter. A backend that exports
// TARN_FTDI_LastError() has the reason for each failed call in the trace.
#pragma once
#include <cstddef>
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

// FTDI's program-data record of FT_EE_Read and FT_EE_Program, as its D2XX
// documentation lays it out: Signature1 0x00000000, Signature2 0xFFFFFFFF and the
// layout Version ahead of the identity, then the chip families' fields in the order
// they were added. Version 5 (FT232H) is the whole record below. The strings point
// at the caller's buffers (FT_EE_Read fills them: 32, 16, 64 and 16 bytes).
constexpr uint32_t FT_PROGRAM_DATA_SIGNATURE1 = 0x00000000u;
constexpr uint32_t FT_PROGRAM_DATA_SIGNATURE2 = 0xFFFFFFFFu;
constexpr uint32_t FT_PROGRAM_DATA_VERSION = 5;
constexpr size_t FT_EE_MANUFACTURER_BUFFER = 32, FT_EE_MANUFACTURER_ID_BUFFER = 16,
                 FT_EE_DESCRIPTION_BUFFER = 64, FT_EE_SERIAL_BUFFER = 16;
// FTDI: the manufacturer and description strings together hold at most 40 characters.
constexpr size_t FT_EE_MANUFACTURER_PLUS_DESCRIPTION_MAX = 40;
struct FT_PROGRAM_DATA {
    uint32_t Signature1;
    uint32_t Signature2;
    uint32_t Version;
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
    // Version 0 ends here with the FT232B (Rev4) fields.
    uint8_t Rev4, IsoIn, IsoOut, PullDownEnable, SerNumEnable, USBVersionEnable;
    uint16_t USBVersion;
    // 1: FT2232
    uint8_t Rev5, IsoInA, IsoInB, IsoOutA, IsoOutB, PullDownEnable5, SerNumEnable5,
        USBVersionEnable5;
    uint16_t USBVersion5;
    uint8_t AIsHighCurrent, BIsHighCurrent, IFAIsFifo, IFAIsFifoTar, IFAIsFastSer, AIsVCP,
        IFBIsFifo, IFBIsFifoTar, IFBIsFastSer, BIsVCP;
    // 2: FT232R
    uint8_t UseExtOsc, HighDriveIOs, EndpointSize, PullDownEnableR, SerNumEnableR, InvertTXD,
        InvertRXD, InvertRTS, InvertCTS, InvertDTR, InvertDSR, InvertDCD, InvertRI, Cbus0, Cbus1,
        Cbus2, Cbus3, Cbus4, RIsD2XX;
    // 3: FT2232H
    uint8_t PullDownEnable7, SerNumEnable7, ALSlowSlew, ALSchmittInput, ALDriveCurrent, AHSlowSlew,
        AHSchmittInput, AHDriveCurrent, BLSlowSlew, BLSchmittInput, BLDriveCurrent, BHSlowSlew,
        BHSchmittInput, BHDriveCurrent, IFAIsFifo7, IFAIsFifoTar7, IFAIsFastSer7, AIsVCP7,
        IFBIsFifo7, IFBIsFifoTar7, IFBIsFastSer7, BIsVCP7, PowerSaveEnable;
    // 4: FT4232H
    uint8_t PullDownEnable8, SerNumEnable8, ASlowSlew, ASchmittInput, ADriveCurrent, BSlowSlew,
        BSchmittInput, BDriveCurrent, CSlowSlew, CSchmittInput, CDriveCurrent, DSlowSlew,
        DSchmittInput, DDriveCurrent, ARIIsTXDEN, BRIIsTXDEN, CRIIsTXDEN, DRIIsTXDEN, AIsVCP8,
        BIsVCP8, CIsVCP8, DIsVCP8;
    // 5: FT232H
    uint8_t PullDownEnableH, SerNumEnableH, ACSlowSlewH, ACSchmittInputH, ACDriveCurrentH,
        ADSlowSlewH, ADSchmittInputH, ADDriveCurrentH, Cbus0H, Cbus1H, Cbus2H, Cbus3H, Cbus4H,
        Cbus5H, Cbus6H, Cbus7H, Cbus8H, Cbus9H, IsFifoH, IsFifoTarH, IsFastSerH, IsFT1248H,
        FT1248CpolH, FT1248LsbH, FT1248FlowControlH, IsVCPH, PowerSaveEnableH;
};

static_assert(sizeof(void*) != 8 || sizeof(FT_PROGRAM_DATA) == 176,
              "FT_PROGRAM_DATA version 5 is 176 bytes on 64-bit machines");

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
    // The same for a name a library may lack: no trace.
    void* Optional_Proc(const char* function) const;

  private:
    std::string name_;  // a path from the environment may be long: never cut it
    platform::LibHandle module_ = nullptr;
};

class FTDI_DLL : public Dynamic_Link {
  public:
    FTDI_DLL();

    // Which backend is in use, for the trace and the programs' help: "FTDI
    // D2XX (libftd2xx.so)", "open-source libftdi1 (<path>)", the file named by
    // TARN_FTD2XX_LIBRARY, or "none".
    const std::string& Backend() const { return backend_; }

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
    FT_STATUS FT_EE_Program(FT_HANDLE handle, FT_PROGRAM_DATA* data);
    FT_STATUS FT_EE_Read(FT_HANDLE handle, FT_PROGRAM_DATA* data);
    // FTDI's Linux library lists only its own vendor's ids unless told another pair
    // before FT_ListDevices / FT_Open (one pair at a time: each call replaces the last).
    FT_STATUS FT_SetVIDPID(FT_DWORD vid, FT_DWORD pid);

  private:
    struct Choice {
        std::string file, backend;
    };
    explicit FTDI_DLL(const Choice& choice);
    static Choice Choose();
    // Traces the backend's reason for a failed call, when it can tell one.
    FT_STATUS Traced(const char* function, FT_STATUS status) const;

    std::string backend_;
    const char* (*lastError_)() = nullptr;
};

// The library file the binding loads and the backend's description (as
// Backend() gives it), chosen as the header says.
std::string FTDI_Library_Choice(std::string* backend);

// Created by the library initialisation (and by the programmer at start) before
// any USB operation; null until then.
extern FTDI_DLL* TheFTDIdll;
// Creates TheFTDIdll once (tracing "\nconstructing new FTDI_DLL():" and
// "\nconstructed FTDI_DLL().") and returns it.
FTDI_DLL* CreateTheFTDIdll();
