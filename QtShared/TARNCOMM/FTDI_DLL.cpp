/*
 * Loads FTDI's D2XX functions at run time. FTDI_Library_Choice picks the file: the environment
 * variable, else libftd2xx.so if it loads, else the first loadable libtarn_ftdi.so.1 candidate.
 * Dynamic_Link holds the loaded module and resolves symbols from it. Each FTDI_DLL wrapper looks
 * its function up by name on every call, and Traced adds the backend's error text on failure.
 * CreateTheFTDIdll builds the single instance kept in TheFTDIdll.
 */
#include "FTDI_DLL.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Log.h"

// Stays null until CreateTheFTDIdll runs.
FTDI_DLL* TheFTDIdll = nullptr;

namespace {

// FTDI's Linux library has no calling-convention decoration; DWORD, ULONG and
// FT_STATUS are 32 bits wide there.
extern "C" {
// Each typedef must match the library's prototype exactly, because calls go through
// reinterpret_cast with no type check.
typedef FT_STATUS (*PFN_ListDevices)(void*, void*, FT_DWORD);
typedef FT_STATUS (*PFN_Open)(int, FT_HANDLE*);
typedef FT_STATUS (*PFN_Handle)(FT_HANDLE);
typedef FT_STATUS (*PFN_GetDeviceInfo)(FT_HANDLE, FT_DWORD*, FT_DWORD*, char*, char*, void*);
typedef FT_STATUS (*PFN_HandleDword)(FT_HANDLE, FT_DWORD);
typedef FT_STATUS (*PFN_HandleDwordDword)(FT_HANDLE, FT_DWORD, FT_DWORD);
typedef FT_STATUS (*PFN_SetDataCharacteristics)(FT_HANDLE, uint8_t, uint8_t, uint8_t);
typedef FT_STATUS (*PFN_SetFlowControl)(FT_HANDLE, uint16_t, uint8_t, uint8_t);
typedef FT_STATUS (*PFN_HandleByte)(FT_HANDLE, uint8_t);
typedef FT_STATUS (*PFN_HandleDwordPtr)(FT_HANDLE, FT_DWORD*);
typedef FT_STATUS (*PFN_GetStatus)(FT_HANDLE, FT_DWORD*, FT_DWORD*, FT_DWORD*);
typedef FT_STATUS (*PFN_ReadWrite)(FT_HANDLE, void*, FT_DWORD, FT_DWORD*);
typedef FT_STATUS (*PFN_SetBitMode)(FT_HANDLE, uint8_t, uint8_t);
typedef FT_STATUS (*PFN_GetBitMode)(FT_HANDLE, uint8_t*);
typedef FT_STATUS (*PFN_EE_Record)(FT_HANDLE, FT_PROGRAM_DATA*);
typedef FT_STATUS (*PFN_SetVIDPID)(FT_DWORD, FT_DWORD);
}

constexpr const char* kFtdiLibrary = "libftd2xx.so";
constexpr const char* kOpenLibrary = "libtarn_ftdi.so.1";

// Loads the file only to test it, then frees it. True means the loader could open it, dependencies
// included. Dynamic_Link loads the chosen file again later.
bool Loads(const std::string& file) {
    platform::LibHandle h = platform::LoadLibrary(file);
    platform::FreeLibrary(h);
    return h != nullptr;
}

}  // namespace

// With backend null the description goes to a local and is dropped. A name from the environment is
// returned without a test load, so a bad path shows up only as Dynamic_Link's "missing" trace.
std::string FTDI_Library_Choice(std::string* backend) {
    std::string unused;
    std::string& what = backend ? *backend : unused;
    const char* named = std::getenv("TARN_FTD2XX_LIBRARY");
    if (named && *named) {
        what = std::string("TARN_FTD2XX_LIBRARY=") + named;
        return named;
    }
    if (Loads(kFtdiLibrary)) {
        what = std::string("FTDI D2XX (") + kFtdiLibrary + ")";
        return kFtdiLibrary;
    }
    // The open-source backend: by soname (system folders, LD_LIBRARY_PATH, the
    // caller's run path), else beside this library or under the program's
    // ../lib folders (an installed or unpacked tree, the build tree).
    std::vector<std::string> candidates{kOpenLibrary};
    // The address of a function in this library is used to find the directory the library was
    // loaded from.
    const std::string here =
        platform::ModuleDirectory(reinterpret_cast<const void*>(&CreateTheFTDIdll));
    if (!here.empty()) {
        candidates.push_back(here + "/" + kOpenLibrary);
        // TARN_INSTALL_LIBDIR is a string literal joined to its neighbours at compile time.
        candidates.push_back(here + "/../" TARN_INSTALL_LIBDIR "/" + kOpenLibrary);
        candidates.push_back(here + "/../lib/" + kOpenLibrary);
    }
    for (const auto& file : candidates) {
        if (!Loads(file)) continue;
        what = "open-source libftdi1 (" + file + ")";
        return file;
    }
    // The fallback name does not load either, so every wrapper call is skipped and yields 0.
    what = std::string("none (neither ") + kFtdiLibrary + " nor libtarn_ftdi.so found)";
    return kFtdiLibrary;
}

// Looks the function up by its exact name at every call; a missing library or
// name skips the call and yields 0, leaving every out-parameter as it was.
#define FTDI_CALL(type, name, ...)                                \
    do {                                                          \
        auto fn = reinterpret_cast<type>(Proc(name));             \
        return fn ? Traced(name, fn(__VA_ARGS__)) : FT_STATUS{0}; \
    } while (0)

// Indexed by value: 4 gives "FT_IO_ERROR". 18 (FT_OTHER_ERROR) and above fall past the table to
// "FT_OTHER_ERROR".
const char* FT_StatusName(FT_STATUS status) {
    static const char* const kNames[] = {
        "FT_OK",
        "FT_INVALID_HANDLE",
        "FT_DEVICE_NOT_FOUND",
        "FT_DEVICE_NOT_OPENED",
        "FT_IO_ERROR",
        "FT_INSUFFICIENT_RESOURCES",
        "FT_INVALID_PARAMETER",
        "FT_INVALID_BAUD_RATE",
        "FT_DEVICE_NOT_OPENED_FOR_ERASE",
        "FT_DEVICE_NOT_OPENED_FOR_WRITE",
        "FT_FAILED_TO_WRITE_DEVICE",
        "FT_EEPROM_READ_FAILED",
        "FT_EEPROM_WRITE_FAILED",
        "FT_EEPROM_ERASE_FAILED",
        "FT_EEPROM_NOT_PRESENT",
        "FT_EEPROM_NOT_PROGRAMMED",
        "FT_INVALID_ARGS",
        "FT_NOT_SUPPORTED",
    };
    return status < sizeof kNames / sizeof kNames[0] ? kNames[status] : "FT_OTHER_ERROR";
}

// ---- Dynamic_Link ----

Dynamic_Link::Dynamic_Link(const char* libraryName) {
    // A null name is kept as an empty string, so LibraryName() and the traces have a string to
    // print.
    name_ = libraryName ? libraryName : "";
    module_ = platform::LoadLibrary(name_);
    if (module_) {
        // The handle is a pointer here; the trace keeps its low bits.
        debug_printf(TARNCOMM_TRACE_PREFIX "Dynamic_Link LoadLibrary(%s) = 0x%4.4x", name_.c_str(),
                     static_cast<unsigned>(reinterpret_cast<uintptr_t>(module_)));
    } else {
        debug_printf(TARNCOMM_TRACE_PREFIX "Dynamic_Link missing %s", name_.c_str());
        // The loader's reason tells a missing file from an unusable one.
        std::string why = platform::LastLoadError();
        if (!why.empty()) debug_printf(TARNCOMM_TRACE_PREFIX "Dynamic_Link %s", why.c_str());
    }
}

Dynamic_Link::~Dynamic_Link() {
    platform::FreeLibrary(module_);
}

void* Dynamic_Link::Proc(const char* function) const {
    void* p = platform::GetSymbol(module_, function);
    if (!p)
        debug_printf(TARNCOMM_TRACE_PREFIX "GetProcAddress(%s, %s) failed", name_.c_str(),
                     function ? function : "(null)");
    return p;
}

// For names a backend may lack, where a miss is expected and so is not traced.
void* Dynamic_Link::Optional_Proc(const char* function) const {
    return platform::GetSymbol(module_, function);
}

// ---- FTDI_DLL ----

FTDI_DLL::Choice FTDI_DLL::Choose() {
    // Static, so it runs before the Dynamic_Link base is built. The delegating constructor hands
    // the chosen file to the base, which loads it.
    Choice c;
    c.file = FTDI_Library_Choice(&c.backend);
    return c;
}

FTDI_DLL::FTDI_DLL() : FTDI_DLL(Choose()) {}

FTDI_DLL::FTDI_DLL(const Choice& choice)
    : Dynamic_Link(choice.file.c_str()), backend_(choice.backend) {
    debug_printf(TARNCOMM_TRACE_PREFIX "FTDI backend: %s", backend_.c_str());
    // Looked up once, without a trace, because only some backends export this hook.
    lastError_ = reinterpret_cast<const char* (*)()>(Optional_Proc("TARN_FTDI_LastError"));
}

// Passes the status through unchanged. It traces only on failure and only when the hook returns
// non-empty text.
FT_STATUS FTDI_DLL::Traced(const char* function, FT_STATUS status) const {
    if (status != FT_OK && lastError_) {
        const char* why = lastError_();
        if (why && *why)
            debug_printf(TARNCOMM_TRACE_PREFIX "%s: %s: %s", function, FT_StatusName(status), why);
    }
    return status;
}

// Like every wrapper here, this expands FTDI_CALL: it resolves the name, casts it to the typedef,
// calls it, and passes the status through Traced. Arguments pass through uninterpreted.
FT_STATUS FTDI_DLL::FT_ListDevices(void* arg1, void* arg2, FT_DWORD flags) {
    FTDI_CALL(PFN_ListDevices, "FT_ListDevices", arg1, arg2, flags);
}

FT_STATUS FTDI_DLL::FT_Open(int deviceIndex, FT_HANDLE* handle) {
    FTDI_CALL(PFN_Open, "FT_Open", deviceIndex, handle);
}

FT_STATUS FTDI_DLL::FT_Close(FT_HANDLE handle) {
    FTDI_CALL(PFN_Handle, "FT_Close", handle);
}

FT_STATUS FTDI_DLL::FT_GetDeviceInfo(FT_HANDLE handle, FT_DWORD* type, FT_DWORD* id, char* serial,
                                     char* description, void* dummy) {
    FTDI_CALL(PFN_GetDeviceInfo, "FT_GetDeviceInfo", handle, type, id, serial, description, dummy);
}

FT_STATUS FTDI_DLL::FT_SetBaudRate(FT_HANDLE handle, FT_DWORD baud) {
    FTDI_CALL(PFN_HandleDword, "FT_SetBaudRate", handle, baud);
}

FT_STATUS FTDI_DLL::FT_SetDataCharacteristics(FT_HANDLE handle, uint8_t wordLength,
                                              uint8_t stopBits, uint8_t parity) {
    FTDI_CALL(PFN_SetDataCharacteristics, "FT_SetDataCharacteristics", handle, wordLength, stopBits,
              parity);
}

FT_STATUS FTDI_DLL::FT_SetFlowControl(FT_HANDLE handle, uint16_t flow, uint8_t xon, uint8_t xoff) {
    FTDI_CALL(PFN_SetFlowControl, "FT_SetFlowControl", handle, flow, xon, xoff);
}

FT_STATUS FTDI_DLL::FT_SetTimeouts(FT_HANDLE handle, FT_DWORD readMs, FT_DWORD writeMs) {
    FTDI_CALL(PFN_HandleDwordDword, "FT_SetTimeouts", handle, readMs, writeMs);
}

FT_STATUS FTDI_DLL::FT_Purge(FT_HANDLE handle, FT_DWORD mask) {
    FTDI_CALL(PFN_HandleDword, "FT_Purge", handle, mask);
}

FT_STATUS FTDI_DLL::FT_SetLatencyTimer(FT_HANDLE handle, uint8_t ms) {
    FTDI_CALL(PFN_HandleByte, "FT_SetLatencyTimer", handle, ms);
}

FT_STATUS FTDI_DLL::FT_SetDtr(FT_HANDLE handle) {
    FTDI_CALL(PFN_Handle, "FT_SetDtr", handle);
}

FT_STATUS FTDI_DLL::FT_ClrDtr(FT_HANDLE handle) {
    FTDI_CALL(PFN_Handle, "FT_ClrDtr", handle);
}

FT_STATUS FTDI_DLL::FT_SetRts(FT_HANDLE handle) {
    FTDI_CALL(PFN_Handle, "FT_SetRts", handle);
}

FT_STATUS FTDI_DLL::FT_ClrRts(FT_HANDLE handle) {
    FTDI_CALL(PFN_Handle, "FT_ClrRts", handle);
}

FT_STATUS FTDI_DLL::FT_GetModemStatus(FT_HANDLE handle, FT_DWORD* status) {
    FTDI_CALL(PFN_HandleDwordPtr, "FT_GetModemStatus", handle, status);
}

FT_STATUS FTDI_DLL::FT_GetStatus(FT_HANDLE handle, FT_DWORD* rxBytes, FT_DWORD* txBytes,
                                 FT_DWORD* eventStatus) {
    FTDI_CALL(PFN_GetStatus, "FT_GetStatus", handle, rxBytes, txBytes, eventStatus);
}

FT_STATUS FTDI_DLL::FT_Read(FT_HANDLE handle, void* buffer, FT_DWORD count, FT_DWORD* got) {
    FTDI_CALL(PFN_ReadWrite, "FT_Read", handle, buffer, count, got);
}

FT_STATUS FTDI_DLL::FT_Write(FT_HANDLE handle, const void* buffer, FT_DWORD count,
                             FT_DWORD* written) {
    // The driver's prototype takes a non-const buffer but only reads it.
    FTDI_CALL(PFN_ReadWrite, "FT_Write", handle, const_cast<void*>(buffer), count, written);
}

FT_STATUS FTDI_DLL::FT_SetBitMode(FT_HANDLE handle, uint8_t mask, uint8_t mode) {
    FTDI_CALL(PFN_SetBitMode, "FT_SetBitMode", handle, mask, mode);
}

FT_STATUS FTDI_DLL::FT_GetBitMode(FT_HANDLE handle, uint8_t* pins) {
    FTDI_CALL(PFN_GetBitMode, "FT_GetBitMode", handle, pins);
}

FT_STATUS FTDI_DLL::FT_EE_Program(FT_HANDLE handle, FT_PROGRAM_DATA* data) {
    FTDI_CALL(PFN_EE_Record, "FT_EE_Program", handle, data);
}

FT_STATUS FTDI_DLL::FT_EE_Read(FT_HANDLE handle, FT_PROGRAM_DATA* data) {
    FTDI_CALL(PFN_EE_Record, "FT_EE_Read", handle, data);
}

// This takes no handle, so per the header it must come before FT_ListDevices or FT_Open to take
// effect.
FT_STATUS FTDI_DLL::FT_SetVIDPID(FT_DWORD vid, FT_DWORD pid) {
    FTDI_CALL(PFN_SetVIDPID, "FT_SetVIDPID", vid, pid);
}

#undef FTDI_CALL

// The first call constructs the instance, which loads the library. Later calls return the same
// pointer.
FTDI_DLL* CreateTheFTDIdll() {
    if (!TheFTDIdll) {
        debug_printf("\nconstructing new FTDI_DLL():");
        TheFTDIdll = new FTDI_DLL();
        debug_printf("\nconstructed FTDI_DLL().");
    }
    return TheFTDIdll;
}
