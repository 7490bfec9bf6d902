// The open-source backend: libtarn_ftdi.so on the system's libftdi1, which
// this suite's environment binds to the virtual USB bus (build/lib/vkit-usb
// first in LD_LIBRARY_PATH). No TARN_FTD2XX_LIBRARY: the binding chooses the
// backend itself, as it does for users without FTDI's library.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "FTDI_DLL.h"
#include "Log.h"
#include "TARNCOMM.h"
#include "TARNCOMM_Bus.h"
#include "TestSupport.h"
#include "platform/DynLib.h"

namespace {

constexpr uint8_t kChip = 0x2A;
const std::string kOpenLibrary = std::string(TARN_LIB_DIR) + "/libtarn_ftdi.so";

std::string g_trace;
void Collect(const std::string& text) {
    g_trace += text;
}

bool Traced(const std::string& text) {
    return g_trace.find(text) != std::string::npos;
}

class OpenBackend : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(tmp_.Ok());
        // FTDI's own library, where installed, would be chosen first.
        platform::LibHandle d2xx = platform::LoadLibrary("libftd2xx.so");
        if (d2xx) {
            platform::FreeLibrary(d2xx);
            GTEST_SKIP() << "libftd2xx.so is installed here: the binding would choose it";
        }
        unsetenv("TARN_FTD2XX_LIBRARY");
        setenv("VKIT_STATE_DIR", tmp_.Path().c_str(), 1);
        g_trace.clear();
        tarn::DebugLog().SetListener(Collect);
        tarn::SetTraceToDebugFile(true);
    }
    // The devices on the virtual bus (read when libusb is first initialised).
    void Attach(const char* devices) { setenv("VKIT_DEVICES", devices, 1); }
    FTDI_DLL& Dll() {
        FTDI_DLL* dll = CreateTheFTDIdll();
        EXPECT_TRUE(dll->Loaded()) << g_trace;
        return *dll;
    }

    testsupport::TempDir tmp_{"tarn-open-ftdi"};
};

std::string Banner() {
    char buf[300] = {};
    return TarnBoardGetBanner(buf, sizeof buf) ? buf : "";
}

TEST_F(OpenBackend, ChosenWithoutFtdiLibraryAndTheModuleAnswersThroughTheCApi) {
    Attach("module");
    ASSERT_TRUE(TarnBoardConnect()) << g_trace;
    EXPECT_TRUE(Traced("FTDI backend: open-source libftdi1 (")) << g_trace;
    EXPECT_EQ(Banner(), "Orvane KELPUSB interface module firmware v1.6.0\r\n");
    uint16_t vid = 0, pid = 0;
    char serial[96] = {}, description[96] = {};
    ASSERT_TRUE(TarnBoardGetUSBDeviceInfo(&vid, &pid, serial, description));
    EXPECT_EQ(vid, 0x0403);
    EXPECT_EQ(pid, 0x6001);
    EXPECT_STREQ(serial, "VKM00000");
    EXPECT_STREQ(description, "Orvane KELPUSB interface module");
    EXPECT_TRUE(TarnSetUSB_Latency(1));

    // Every register, then a write read back: the byte stream survives the
    // status bytes of every USB packet.
    uint8_t v = 0;
    for (unsigned reg = 0x00; reg <= 0x2E; ++reg)
        ASSERT_TRUE(TarnSMBusReadByte(kChip, static_cast<uint8_t>(reg), &v)) << "reg " << reg;
    ASSERT_TRUE(TarnSMBusReadByte(kChip, 0x00, &v));
    EXPECT_EQ(v, 0x61);
    ASSERT_TRUE(TarnSMBusWriteByte(kChip, 0x05, 0xA5));
    ASSERT_TRUE(TarnSMBusReadByte(kChip, 0x05, &v));
    EXPECT_EQ(v, 0xA5);
    EXPECT_TRUE(TarnBoardConnected());
}

TEST_F(OpenBackend, NoDeviceListsZeroAndOpenFailsCleanly) {
    setenv("TARN_FTD2XX_LIBRARY", kOpenLibrary.c_str(), 1);  // loaded by name
    Attach("");
    FTDI_DLL& dll = Dll();
    FT_DWORD n = 99;
    EXPECT_EQ(dll.FT_ListDevices(&n, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
    EXPECT_EQ(n, 0u);
    FT_HANDLE h = reinterpret_cast<FT_HANDLE>(0x1234);
    EXPECT_EQ(dll.FT_Open(0, &h), FT_DEVICE_NOT_FOUND);
    EXPECT_EQ(h, reinterpret_cast<FT_HANDLE>(0x1234));
    // A stale or invented handle is refused, never followed.
    FT_DWORD rx = 0, tx = 0, ev = 0;
    EXPECT_EQ(dll.FT_GetStatus(h, &rx, &tx, &ev), FT_INVALID_HANDLE);
    EXPECT_EQ(dll.FT_Close(h), FT_INVALID_HANDLE);
    EXPECT_FALSE(TarnBoardConnectAnyUSB());
}

// The FTDI vendor's parts are always listed; another pair only once named,
// and in bus order either way.
TEST_F(OpenBackend, OtherVendorPairsAreListedOnlyAfterSetVidPid) {
    Attach("tolva1,module,tolvb2:serial=VKJ99");
    FTDI_DLL& dll = Dll();
    FT_DWORD n = 0;
    ASSERT_EQ(dll.FT_ListDevices(&n, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
    EXPECT_EQ(n, 1u);
    ASSERT_EQ(dll.FT_SetVIDPID(0x0B6A, 0x434D), FT_OK);
    ASSERT_EQ(dll.FT_ListDevices(&n, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
    ASSERT_EQ(n, 3u);
    const char* expected[] = {"VKJ00000", "VKM00001", "VKJ99"};
    for (FT_DWORD i = 0; i < n; ++i) {
        char serial[64] = {};
        ASSERT_EQ(
            dll.FT_ListDevices(reinterpret_cast<void*>(uintptr_t{i}), serial, 0x40000000u | 1u),
            FT_OK);
        EXPECT_STREQ(serial, expected[i]);
    }
    FT_HANDLE h = nullptr;
    ASSERT_EQ(dll.FT_Open(2, &h), FT_OK);
    FT_DWORD type = 0, id = 0;
    char serial[96] = {}, description[96] = {};
    ASSERT_EQ(dll.FT_GetDeviceInfo(h, &type, &id, serial, description, nullptr), FT_OK);
    EXPECT_EQ(type, 5u);  // FT232R
    EXPECT_EQ(id, 0x0B6A434Du);
    EXPECT_STREQ(serial, "VKJ99");
    EXPECT_STREQ(description, "Orvane ZIZUVIR Command Module");
    // The same device cannot be opened twice.
    FT_HANDLE again = nullptr;
    EXPECT_EQ(dll.FT_Open(2, &again), FT_DEVICE_NOT_OPENED);
    EXPECT_EQ(dll.FT_Close(h), FT_OK);
}

// D2XX read semantics the transport relies on: a read time-out is FT_OK with
// what came, the status call counts what reached the host, bit-bang pins are
// the instantaneous byte.
TEST_F(OpenBackend, ReadTimeOutsQueueCountsAndPins) {
    Attach("loopback,pinloop");
    FTDI_DLL& dll = Dll();
    FT_HANDLE h = nullptr;
    ASSERT_EQ(dll.FT_Open(0, &h), FT_OK);
    ASSERT_EQ(dll.FT_SetBaudRate(h, 115200), FT_OK);
    ASSERT_EQ(dll.FT_SetTimeouts(h, 300, 300), FT_OK);
    uint8_t buf[16] = {};
    FT_DWORD got = 99;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(dll.FT_Read(h, buf, 4, &got), FT_OK);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(got, 0u);
    EXPECT_GE(waited, std::chrono::milliseconds(250));

    const uint8_t out[3] = {0x11, 0x22, 0x33};
    FT_DWORD put = 0;
    ASSERT_EQ(dll.FT_Write(h, out, 3, &put), FT_OK);
    EXPECT_EQ(put, 3u);
    FT_DWORD rx = 0, tx = 0, ev = 0;
    for (int i = 0; i < 100 && rx < 3; ++i) ASSERT_EQ(dll.FT_GetStatus(h, &rx, &tx, &ev), FT_OK);
    EXPECT_EQ(rx, 3u);
    ASSERT_EQ(dll.FT_Read(h, buf, 8, &got), FT_OK);  // 3 come, then the time-out
    ASSERT_EQ(got, 3u);
    EXPECT_EQ(std::memcmp(buf, out, 3), 0);
    // A reply longer than one USB packet arrives whole and in order.
    uint8_t longOut[200], longIn[200] = {};
    for (size_t i = 0; i < sizeof longOut; ++i) longOut[i] = static_cast<uint8_t>(i * 7 + 1);
    ASSERT_EQ(dll.FT_Write(h, longOut, sizeof longOut, &put), FT_OK);
    ASSERT_EQ(dll.FT_Read(h, longIn, sizeof longIn, &got), FT_OK);
    ASSERT_EQ(got, sizeof longIn);
    EXPECT_EQ(std::memcmp(longIn, longOut, sizeof longIn), 0);
    EXPECT_EQ(dll.FT_Purge(h, FT_PURGE_RX | FT_PURGE_TX), FT_OK);
    EXPECT_EQ(dll.FT_Close(h), FT_OK);

    // The pin loop ties TDI (bit 6) to TDO (bit 7).
    ASSERT_EQ(dll.FT_Open(1, &h), FT_OK);
    ASSERT_EQ(dll.FT_SetBitMode(h, 0x74, FT_BITMODE_ASYNC_BITBANG), FT_OK);
    for (uint8_t pins : {uint8_t{0x40}, uint8_t{0x00}}) {
        ASSERT_EQ(dll.FT_Write(h, &pins, 1, &put), FT_OK);
        uint8_t read = 0;
        ASSERT_EQ(dll.FT_GetBitMode(h, &read), FT_OK);
        EXPECT_EQ(read & 0xF4, pins | (pins ? 0x80 : 0x00)) << int(read);
    }
    EXPECT_EQ(dll.FT_Close(h), FT_OK);
}

TEST_F(OpenBackend, UnpluggedModuleGivesIoErrorWithTheReasonInTheTrace) {
    Attach("module:unplug_after=3");
    ASSERT_TRUE(TarnBoardConnect()) << g_trace;
    uint8_t v = 0;
    for (int i = 0; i < 5; ++i) TarnSMBusReadByte(kChip, 0x00, &v);
    EXPECT_FALSE(TarnBoardConnected());
    EXPECT_TRUE(
        Traced("FT_Write: FT_IO_ERROR: FT_Write: libftdi: usb bulk write failed; the "
               "device is gone"))
        << g_trace;
    EXPECT_FALSE(TarnSMBusReadByte(kChip, 0x00, &v));
}

TEST_F(OpenBackend, AccessDeniedIsDeviceNotOpenedWithLibusbsReason) {
    Attach("module:access=denied");
    EXPECT_FALSE(TarnBoardConnect());
    EXPECT_TRUE(Traced("FT_Open: FT_DEVICE_NOT_OPENED: FT_Open(0): libftdi: ")) << g_trace;
    EXPECT_TRUE(Traced("LIBUSB_ERROR_ACCESS: Access denied (insufficient permissions)")) << g_trace;
    EXPECT_TRUE(Traced("udev rule")) << g_trace;
}

}  // namespace
