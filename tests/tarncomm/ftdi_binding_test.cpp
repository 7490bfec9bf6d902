// The D2XX binding: loading by name, missing library or functions, the device
// list and identities the virtual kit's library presents, the status names.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "FTDI_DLL.h"
#include "FtdiTestSupport.h"
#include "Log.h"
#include "TestSupport.h"
#include "ftdi/D2xxTypes.h"
#include "platform/DynLib.h"

namespace {

using ftdi_test::VirtualKit;

// FT_PROGRAM_DATA at the offsets FTDI's documented layout gives on x86-64: the
// header, the identity, and the first and last field each version adds.
#if UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
static_assert(offsetof(FT_PROGRAM_DATA, Version) == 8);
// These checks are compiled only where pointers are 64 bits wide, so a layout mismatch stops the
// build instead of failing a test at run time.
static_assert(offsetof(FT_PROGRAM_DATA, VendorId) == 12);
static_assert(offsetof(FT_PROGRAM_DATA, Manufacturer) == 16);
static_assert(offsetof(FT_PROGRAM_DATA, SerialNumber) == 40);
static_assert(offsetof(FT_PROGRAM_DATA, MaxPower) == 48);
static_assert(offsetof(FT_PROGRAM_DATA, RemoteWakeup) == 54);
static_assert(offsetof(FT_PROGRAM_DATA, Rev4) == 56);
static_assert(offsetof(FT_PROGRAM_DATA, USBVersion) == 62);
static_assert(offsetof(FT_PROGRAM_DATA, Rev5) == 64);
static_assert(offsetof(FT_PROGRAM_DATA, BIsVCP) == 83);
static_assert(offsetof(FT_PROGRAM_DATA, UseExtOsc) == 84);
static_assert(offsetof(FT_PROGRAM_DATA, RIsD2XX) == 102);
static_assert(offsetof(FT_PROGRAM_DATA, PullDownEnable7) == 103);
static_assert(offsetof(FT_PROGRAM_DATA, PowerSaveEnable) == 125);
static_assert(offsetof(FT_PROGRAM_DATA, PullDownEnable8) == 126);
static_assert(offsetof(FT_PROGRAM_DATA, DIsVCP8) == 147);
static_assert(offsetof(FT_PROGRAM_DATA, PullDownEnableH) == 148);
static_assert(offsetof(FT_PROGRAM_DATA, PowerSaveEnableH) == 174);
static_assert(sizeof(FT_PROGRAM_DATA) == 176);
#endif

// Holds everything the debug listener receives since the last CaptureTrace; tests search it as one
// string.
std::string g_trace;
// Appends each piece of trace text as it arrives, with no separator added, so searches must match
// text exactly as the library emits it.
void Collect(const std::string& text) {
    g_trace += text;
}

// Routes the library's debug trace into g_trace.
void CaptureTrace() {
    // Clearing first keeps a match from an earlier test from satisfying this one.
    g_trace.clear();
    tarn::DebugLog().SetListener(Collect);
    tarn::SetTraceToDebugFile(true);
}

// Matches the trace prefix immediately followed by `line`, anywhere in the collected text, so
// `line` may be just the start of a traced line.
bool Traced(const std::string& line) {
    return g_trace.find(TARNCOMM_TRACE_PREFIX + line) != std::string::npos;
}

// With the library variable naming a path that cannot load, every binding call must return 0 and
// leave each output argument exactly as it was given.
TEST(FtdiBinding, MissingLibrarySkipsEveryCallWithoutTouchingOutParameters) {
    const std::string lib = "/nonexistent/libftd2xx-missing.so";
    // The last argument 1 overwrites any value an earlier test left in the environment.
    setenv("TARN_FTD2XX_LIBRARY", lib.c_str(), 1);
    CaptureTrace();
    // CreateTheFTDIdll builds the shared instance and stores it in TheFTDIdll; the second call
    // below must hand back the same pointer, not build another.
    FTDI_DLL* dll = CreateTheFTDIdll();
    ASSERT_EQ(dll, TheFTDIdll);
    EXPECT_EQ(CreateTheFTDIdll(), dll);  // created once
    EXPECT_FALSE(dll->Loaded());
    EXPECT_STREQ(dll->LibraryName(), lib.c_str());
    // The construction messages are searched as raw text, without the trace prefix that Traced
    // adds.
    EXPECT_NE(g_trace.find("\nconstructing new FTDI_DLL():"), std::string::npos);
    EXPECT_NE(g_trace.find("\nconstructed FTDI_DLL()."), std::string::npos);
    EXPECT_TRUE(Traced("Dynamic_Link missing " + lib));

    // Every output argument starts at this value so that any write by a failed call shows up in
    // the checks at the end.
    const FT_DWORD kSentinel = 0xA5A5A5A5u;
    FT_DWORD count = kSentinel, type = kSentinel, id = kSentinel, modem = kSentinel;
    FT_DWORD rx = kSentinel, tx = kSentinel, ev = kSentinel, got = kSentinel, put = kSentinel;
    // An arbitrary non-null handle; each call below is only expected to return 0 with it.
    FT_HANDLE h = reinterpret_cast<FT_HANDLE>(0x1234);
    FT_HANDLE opened = h;
    char serial[96] = "untouched", desc[96] = "untouched";
    uint8_t buf[4] = {1, 2, 3, 4}, pins = 0x5A;
    FT_PROGRAM_DATA data{};
    // A nonzero field gives FT_EE_Program real data to pass through, though the call is still
    // expected to do nothing.
    data.VendorId = 0x0403;

    EXPECT_EQ(dll->FT_ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY), 0u);
    EXPECT_EQ(dll->FT_Open(0, &opened), 0u);
    EXPECT_EQ(dll->FT_GetDeviceInfo(h, &type, &id, serial, desc, nullptr), 0u);
    EXPECT_EQ(dll->FT_SetBaudRate(h, 921600), 0u);
    EXPECT_EQ(dll->FT_SetDataCharacteristics(h, FT_BITS_8, FT_STOP_BITS_2, FT_PARITY_NONE), 0u);
    EXPECT_EQ(dll->FT_SetFlowControl(h, FT_FLOW_RTS_CTS, 0, 0), 0u);
    EXPECT_EQ(dll->FT_SetTimeouts(h, 300, 300), 0u);
    EXPECT_EQ(dll->FT_Purge(h, FT_PURGE_RX | FT_PURGE_TX), 0u);
    EXPECT_EQ(dll->FT_SetLatencyTimer(h, 1), 0u);
    EXPECT_EQ(dll->FT_SetDtr(h), 0u);
    EXPECT_EQ(dll->FT_ClrDtr(h), 0u);
    EXPECT_EQ(dll->FT_SetRts(h), 0u);
    EXPECT_EQ(dll->FT_ClrRts(h), 0u);
    EXPECT_EQ(dll->FT_GetModemStatus(h, &modem), 0u);
    EXPECT_EQ(dll->FT_GetStatus(h, &rx, &tx, &ev), 0u);
    EXPECT_EQ(dll->FT_Read(h, buf, sizeof buf, &got), 0u);
    EXPECT_EQ(dll->FT_Write(h, buf, sizeof buf, &put), 0u);
    EXPECT_EQ(dll->FT_SetBitMode(h, 0x74, FT_BITMODE_ASYNC_BITBANG), 0u);
    EXPECT_EQ(dll->FT_GetBitMode(h, &pins), 0u);
    EXPECT_EQ(dll->FT_EE_Program(h, &data), 0u);
    EXPECT_EQ(dll->FT_Close(h), 0u);

    // Each integer output must still hold the sentinel, proving no call wrote to it.
    for (FT_DWORD v : {count, type, id, modem, rx, tx, ev, got, put}) EXPECT_EQ(v, kSentinel);
    EXPECT_EQ(opened, h);
    EXPECT_STREQ(serial, "untouched");
    EXPECT_STREQ(desc, "untouched");
    EXPECT_EQ(buf[0], 1);
    EXPECT_EQ(pins, 0x5A);
    // Each function name must appear in its own failed-lookup trace line naming the configured
    // path, so every entry point tries its lookup even when nothing loaded.
    for (const char* fn : {"FT_ListDevices",
                           "FT_Open",
                           "FT_GetDeviceInfo",
                           "FT_SetBaudRate",
                           "FT_SetDataCharacteristics",
                           "FT_SetFlowControl",
                           "FT_SetTimeouts",
                           "FT_Purge",
                           "FT_SetLatencyTimer",
                           "FT_SetDtr",
                           "FT_ClrDtr",
                           "FT_SetRts",
                           "FT_ClrRts",
                           "FT_GetModemStatus",
                           "FT_GetStatus",
                           "FT_Read",
                           "FT_Write",
                           "FT_SetBitMode",
                           "FT_GetBitMode",
                           "FT_EE_Program",
                           "FT_Close"})
        EXPECT_TRUE(Traced("GetProcAddress(" + lib + ", " + fn + ") failed")) << fn;
}

// libm loads as a shared library but exports no D2XX functions, which separates a missing function
// from a missing library.
TEST(FtdiBinding, LoadedLibraryWithoutTheFunctionYieldsZero) {
    setenv("TARN_FTD2XX_LIBRARY", "libm.so.6", 1);
    CaptureTrace();
    FTDI_DLL* dll = CreateTheFTDIdll();
    EXPECT_TRUE(dll->Loaded());
    EXPECT_TRUE(Traced("Dynamic_Link LoadLibrary(libm.so.6) = 0x"));
    FT_HANDLE h = nullptr;
    EXPECT_EQ(dll->FT_Open(0, &h), 0u);
    // The failed lookup leaves the handle as given, here null.
    EXPECT_EQ(h, nullptr);
    EXPECT_TRUE(Traced("GetProcAddress(libm.so.6, FT_Open) failed"));
    // Looked up again at every call, so every call traces again.
    EXPECT_EQ(dll->FT_Open(0, &h), 0u);
    // A second occurrence after the first proves that the repeated call traced its failed lookup
    // again.
    size_t first = g_trace.find("FT_Open) failed");
    EXPECT_NE(g_trace.find("FT_Open) failed", first + 1), std::string::npos);
}

// A probe load decides which default to expect. The handle is freed at once, and only whether it
// was non-null matters afterwards.
TEST(FtdiBinding, LoadsFtdisLibraryElseTheOpenBackendUnlessTheEnvironmentNamesAnother) {
    // Without the variable: FTDI's library where installed, else libtarn_ftdi.so
    // (found here beside the build's programs), else nothing.
    platform::LibHandle d2xx = platform::LoadLibrary("libftd2xx.so");
    platform::FreeLibrary(d2xx);
    // Null means the variable is removed and the empty string means it is set but empty; both must
    // fall back to the same default choice.
    for (const char* unset : {static_cast<const char*>(nullptr), ""}) {
        if (unset)
            setenv("TARN_FTD2XX_LIBRARY", unset, 1);
        else
            unsetenv("TARN_FTD2XX_LIBRARY");
        // A directly constructed FTDI_DLL, apart from the shared instance, so each environment
        // setting gets a fresh choice of library.
        FTDI_DLL chosen;
        const std::string name = chosen.LibraryName();
        if (d2xx) {
            EXPECT_EQ(name, "libftd2xx.so");
            EXPECT_EQ(chosen.Backend(), "FTDI D2XX (libftd2xx.so)");
        } else {
#ifdef TARN_HAVE_OPEN_FTDI
            // The open backend is found by full path, so only the last 17 characters, the file
            // name, are compared.
            EXPECT_EQ(name.substr(name.size() - 17), "libtarn_ftdi.so.1");
            EXPECT_TRUE(chosen.Loaded());
            EXPECT_EQ(chosen.Backend(), "open-source libftdi1 (" + name + ")");
#else
            EXPECT_EQ(name, "libftd2xx.so");
            EXPECT_FALSE(chosen.Loaded());
            // rfind with position 0 tests only that the text starts with "none (".
            EXPECT_EQ(chosen.Backend().rfind("none (", 0), 0u);
#endif
        }
    }
    // An explicit path to the virtual kit's library must be used as given and must load.
    setenv("TARN_FTD2XX_LIBRARY", ftdi_test::kVkitLibrary, 1);
    FTDI_DLL dll;
    EXPECT_STREQ(dll.LibraryName(), ftdi_test::kVkitLibrary);
    EXPECT_TRUE(dll.Loaded());

    // A long path from the environment is used whole, never cut short.
    testsupport::TempDir dir;
    std::string deep = dir.Path();
    // Each folder name adds 26 characters, so the loop stops once the directory path reaches at
    // least 300 characters, and each mkdir must succeed.
    while (deep.size() < 300) {
        deep += "/a-rather-long-folder-name";
        ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
    }
    const std::string link = deep + "/libvkit_ftd2xx.so";
    // The link points back at the kit's library, so loading through the long path reaches a real
    // library.
    ASSERT_EQ(symlink(ftdi_test::kVkitLibrary, link.c_str()), 0);
    setenv("TARN_FTD2XX_LIBRARY", link.c_str(), 1);
    FTDI_DLL longPath;
    // The stored name equals the whole link path, every character included.
    EXPECT_EQ(longPath.LibraryName(), link);
    EXPECT_TRUE(longPath.Loaded());
}

TEST(FtdiBinding, StatusNames) {
    const char* expected[] = {"FT_OK",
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
                              "FT_NOT_SUPPORTED"};
    // Codes 0 through 17 index the table directly, and the binding's names and the kit's own
    // StatusName must agree for each of them.
    for (FT_STATUS s = 0; s < 18; ++s) {
        EXPECT_STREQ(FT_StatusName(s), expected[s]);
        EXPECT_STREQ(vkit::d2xx::StatusName(s), expected[s]);
    }
    // Any code past the table, up to the largest 32-bit value, maps to one catch-all name in the
    // binding.
    for (FT_STATUS s : {18u, 19u, 255u, 0xFFFFFFFFu})
        EXPECT_STREQ(FT_StatusName(s), "FT_OTHER_ERROR");
}

// ---- the virtual kit's library, loaded by name ----

using DeviceInfoDetail = FT_STATUS (*)(FT_DWORD, FT_DWORD*, FT_DWORD*, FT_DWORD*, FT_DWORD*, void*,
                                       void*, FT_HANDLE*);

// Four comma-separated devices, some written with a leading space: a loopback with its own pid,
// description, serial and type, a module, and two further boards.
TEST_F(VirtualKit, ListsTheDevicesWithTheirTypesAndIdentities) {
    FTDI_DLL& dll = Load(
        "loopback:pid=0x5678:desc=Bench\\x3a A:serial=SN1:type=5, module, tolva1,"
        "tolvb2:serial=JT2");
    ASSERT_EQ(dll.FT_SetVIDPID(0x0B6A, 0x434D), FT_OK);  // the adapters' vendor id
    FT_DWORD count = 0;
    // The count must include all four named devices.
    ASSERT_EQ(dll.FT_ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
    EXPECT_EQ(count, 4u);

    FT_HANDLE h = Open(dll, 0);
    // Type is preset to a value the device is not given, so the 5 read back must have been written
    // by the call.
    FT_DWORD type = 99, id = 0;
    char serial[96], desc[96];
    ASSERT_EQ(dll.FT_GetDeviceInfo(h, &type, &id, serial, desc, nullptr), FT_OK);
    EXPECT_EQ(type, 5u);
    // Worked example: vendor 0x0403 in the high 16 bits and pid=0x5678 in the low 16 give
    // 0x04035678.
    EXPECT_EQ(id, 0x04035678u);
    EXPECT_STREQ(serial, "SN1");
    // The escape in the desc option reaches the description as the expected text.
    EXPECT_STREQ(desc, "Bench: A");

    // The others by the listing calls, which need no model behind the device.
    struct Expected {
        FT_DWORD id;
        const char* serial;
        // Only a substring of the description is required, since the full text is checked through
        // the trace below.
        const char* descPart;
    } expected[] = {{0x04036001, "VKM00001", "Orvane"},
                    {0x0B6A434D, "VKJ00002", "Orvane"},
                    {0x0B6A434D, "JT2", "Orvane"}};
    // The detail function is fetched by name through the fixture's Extra and called directly with
    // the signature declared above.
    auto detail = Extra<DeviceInfoDetail>(dll, "FT_GetDeviceInfoDetail");
    // Indices 1 to 3 map to expected[i - 1]; device 0 was already checked through its open handle.
    for (FT_DWORD i = 1; i <= 3; ++i) {
        const Expected& e = expected[i - 1];
        // Each output is preset to a nonzero value, so the zeros expected below must have been
        // written by the call.
        FT_DWORD flags = 9, t = 9, vidPid = 0, loc = 0;
        char s[16], d[64];
        // The handle is preset to a non-null address, so the null expected for these unopened
        // devices must be written by the call.
        FT_HANDLE dh = &count;
        ASSERT_EQ(detail(i, &flags, &t, &vidPid, &loc, s, d, &dh), FT_OK);
        EXPECT_EQ(flags, 0u);
        EXPECT_EQ(t, FT_DEVICE_BM);
        EXPECT_EQ(vidPid, e.id) << i;
        EXPECT_STREQ(s, e.serial);
        EXPECT_NE(std::strstr(d, e.descPart), nullptr) << d;
        EXPECT_EQ(dh, nullptr);
        char listed[64];
        // The device index travels in the pointer argument itself; the description listed this way
        // must equal the one the detail call returned.
        ASSERT_EQ(dll.FT_ListDevices(reinterpret_cast<void*>(uintptr_t{i}), listed,
                                     0x40000000u | 2u /* by index, description */),
                  FT_OK);
        EXPECT_STREQ(listed, d);
    }
    // Calls with no device trace "dev=-", and the others trace their device index.
    EXPECT_TRUE(TraceHas("dev=- FT_ListDevices 4"));
    EXPECT_TRUE(TraceHas("dev=0 FT_Open"));
    EXPECT_TRUE(TraceHas(
        "dev=0 FT_GetDeviceInfo type=5 id=04035678 serial=\"SN1\" description=\"Bench: A\""));
    EXPECT_TRUE(
        TraceHas("dev=3 FT_GetDeviceInfoDetail flags=0 type=0 id=0b6a434d loc=20 "
                 "serial=\"JT2\" description=\"Orvane ZIZUVIR Command Module\""));
}

// An empty device list gives a count of zero and makes opening index 0 fail with "not found".
TEST_F(VirtualKit, NoDevicesWhenNoneAreNamed) {
    FTDI_DLL& dll = Load("");
    // The count is preset to 7, so the zero must be written by the call.
    FT_DWORD count = 7;
    EXPECT_EQ(dll.FT_ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
    EXPECT_EQ(count, 0u);
    FT_HANDLE h = nullptr;
    EXPECT_EQ(dll.FT_Open(0, &h), FT_DEVICE_NOT_FOUND);
    EXPECT_TRUE(TraceHas("dev=0 FT_Open -> FT_DEVICE_NOT_FOUND"));
}

TEST_F(VirtualKit, DeviceWithoutAModelIsListedButDoesNotOpen) {
    // Three devices: an unknown kind, a plain loopback, and a loopback with an unreadable vid.
    // Listing does not check any of them.
    FTDI_DLL& dll = Load("nosuch,loopback,loopback:vid=banana");
    FT_DWORD count = 0;
    dll.FT_ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY);
    EXPECT_EQ(count, 3u);
    FT_HANDLE h = nullptr;
    // Open failures print their reason on standard error, and that output is captured here for the
    // checks below.
    testing::internal::CaptureStderr();
    EXPECT_EQ(dll.FT_Open(0, &h), FT_DEVICE_NOT_OPENED);
    // The same failure a second time returns the same status, but the check below requires its
    // message only once.
    EXPECT_EQ(dll.FT_Open(0, &h), FT_DEVICE_NOT_OPENED);
    EXPECT_EQ(dll.FT_Open(2, &h), FT_DEVICE_NOT_OPENED);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("device 0 (nosuch) cannot be opened: VKIT_DEVICES: unknown kind"),
              std::string::npos)
        << err;
    // A second "device 0" after the first one would mean the reason for device 0 was printed
    // twice.
    EXPECT_EQ(err.find("device 0", err.find("device 0") + 1), std::string::npos) << "once";
    EXPECT_NE(err.find("device 2 (loopback) cannot be opened: VKIT_DEVICES: vid='banana'"),
              std::string::npos)
        << err;
    // None of the failed opens wrote the handle.
    EXPECT_EQ(h, nullptr);

    h = Open(dll, 1);
    FT_HANDLE again = nullptr;
    EXPECT_EQ(dll.FT_Open(1, &again), FT_DEVICE_NOT_OPENED);  // in use
    EXPECT_EQ(dll.FT_Close(h), FT_OK);
    // Closing an already closed handle is refused rather than repeated.
    EXPECT_EQ(dll.FT_Close(h), FT_INVALID_HANDLE);
    FT_DWORD put = 0;
    uint8_t b = 1;
    // A handle value the library never issued.
    EXPECT_EQ(dll.FT_Write(reinterpret_cast<FT_HANDLE>(-1), &b, 1, &put), FT_INVALID_HANDLE);
    EXPECT_TRUE(TraceHas("dev=0 FT_Open -> FT_DEVICE_NOT_OPENED"));
    EXPECT_TRUE(TraceHas("dev=1 FT_Close -> FT_INVALID_HANDLE"));
    // An unknown handle traces as "dev=?", and the bytes of a write appear in hex.
    EXPECT_TRUE(TraceHas("dev=? FT_Write 01 -> FT_INVALID_HANDLE"));
}

}  // namespace
