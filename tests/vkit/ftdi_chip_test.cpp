// The FTDI chip model behind libvkit_ftd2xx.so, driven through the library
// loaded by name: UART mode against the loop-back board, bit-bang mode against
// the pin loop, the trace file, and the EEPROM identity across processes.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "FTDI_DLL.h"
#include "FtdiTestSupport.h"

namespace {

using Clock = std::chrono::steady_clock;

long MsSince(Clock::time_point t0) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
}

class FtdiChip : public ftdi_test::VirtualKit {
  protected:
    FT_DWORD Queued(FT_HANDLE h) {
        FT_DWORD rx = 0, tx = 0, ev = 0;
        EXPECT_EQ(dll_->FT_GetStatus(h, &rx, &tx, &ev), FT_OK);
        return rx;
    }
    FT_DWORD Held(FT_HANDLE h) {
        FT_DWORD rx = 0, tx = 0, ev = 0;
        EXPECT_EQ(dll_->FT_GetStatus(h, &rx, &tx, &ev), FT_OK);
        return tx;
    }
    void Write(FT_HANDLE h, std::vector<uint8_t> bytes) {
        FT_DWORD put = 0;
        ASSERT_EQ(dll_->FT_Write(h, bytes.data(), static_cast<FT_DWORD>(bytes.size()), &put),
                  FT_OK);
        EXPECT_EQ(put, bytes.size());
    }
    std::vector<uint8_t> Read(FT_HANDLE h, FT_DWORD count) {
        std::vector<uint8_t> buf(count);
        FT_DWORD got = 0;
        EXPECT_EQ(dll_->FT_Read(h, buf.data(), count, &got), FT_OK);
        buf.resize(got);
        return buf;
    }
    uint8_t Modem(FT_HANDLE h) {
        FT_DWORD status = 0;
        EXPECT_EQ(dll_->FT_GetModemStatus(h, &status), FT_OK);
        return static_cast<uint8_t>(status);
    }
    uint8_t PinByte(FT_HANDLE h) {
        uint8_t pins = 0;
        EXPECT_EQ(dll_->FT_GetBitMode(h, &pins), FT_OK);
        return pins;
    }
    FT_HANDLE Attach(const char* devices, int index = 0) {
        dll_ = &Load(devices);
        return Open(*dll_, index);
    }
    FTDI_DLL* dll_ = nullptr;
};

using Bytes = std::vector<uint8_t>;

// The connection layer's opening sequence, one exchange and the trace it leaves.
TEST_F(FtdiChip, UartExchangeAndItsTrace) {
    FT_HANDLE h = Attach("loopback");
    FTDI_DLL& dll = *dll_;
    ASSERT_EQ(dll.FT_SetBaudRate(h, 921600), FT_OK);
    ASSERT_EQ(dll.FT_SetDataCharacteristics(h, FT_BITS_8, FT_STOP_BITS_2, FT_PARITY_NONE), FT_OK);
    ASSERT_EQ(dll.FT_SetFlowControl(h, FT_FLOW_RTS_CTS, 0, 0), FT_OK);
    ASSERT_EQ(dll.FT_SetTimeouts(h, 300, 300), FT_OK);
    ASSERT_EQ(dll.FT_Purge(h, FT_PURGE_RX | FT_PURGE_TX), FT_OK);
    ASSERT_EQ(dll.FT_SetLatencyTimer(h, 1), FT_OK);
    ASSERT_EQ(dll.FT_SetDtr(h), FT_OK);
    ASSERT_EQ(dll.FT_ClrDtr(h), FT_OK);
    EXPECT_EQ(Modem(h), 0x30);
    Write(h, {0x04, 0x24, 0x04});
    EXPECT_EQ(Queued(h), 3u);
    EXPECT_EQ(Read(h, 2), (Bytes{0x04, 0x24}));
    EXPECT_EQ(Read(h, 1), (Bytes{0x04}));
    ASSERT_EQ(dll.FT_Close(h), FT_OK);

    std::vector<std::string> expected = {
        "dev=0 FT_Open",
        "dev=0 FT_SetBaudRate 921600",
        "dev=0 FT_SetDataCharacteristics 08 02 00",
        "dev=0 FT_SetFlowControl 0100 00 00",
        "dev=0 FT_SetTimeouts 300 300",
        "dev=0 FT_Purge 3",
        "dev=0 FT_SetLatencyTimer 01",
        "dev=0 FT_SetDtr",
        "dev=0 FT_ClrDtr",
        "dev=0 FT_GetModemStatus 30",
        "dev=0 FT_Write 04 24 04",
        "dev=0 FT_GetStatus 3 0 1",
        "dev=0 FT_Read 04 24",
        "dev=0 FT_Read 04",
        "dev=0 FT_Close",
    };
    EXPECT_EQ(TraceLines(), expected);
}

TEST_F(FtdiChip, ControlLinesReachTheBoardAndItsModemStatusComesBack) {
    // follow=1 wires CTS to RTS and DSR+DCD to DTR; RI comes from modem=.
    FT_HANDLE h = Attach("loopback:follow=1:modem=0x40,loopback:modem=0x90", 0);
    EXPECT_EQ(Modem(h), 0x40);
    auto step = [&](FT_STATUS st, uint8_t modem) {
        EXPECT_EQ(st, FT_OK);
        EXPECT_EQ(Modem(h), modem);
    };
    step(dll_->FT_SetRts(h), 0x50);
    step(dll_->FT_SetDtr(h), 0xF0);
    step(dll_->FT_ClrRts(h), 0xE0);
    step(dll_->FT_ClrDtr(h), 0x40);
    FT_HANDLE fixed = Open(*dll_, 1);
    EXPECT_EQ(Modem(fixed), 0x90);
    FT_DWORD rx, tx, ev;
    EXPECT_EQ(dll_->FT_GetStatus(h, &rx, &tx, &ev), FT_OK);
    EXPECT_EQ(dll_->FT_SetRts(h), FT_OK);
    EXPECT_EQ(dll_->FT_GetStatus(h, &rx, &tx, &ev), FT_OK);
    EXPECT_EQ(ev, 2u) << "modem status event";
    EXPECT_TRUE(TraceHas("dev=0 FT_GetModemStatus f0"));
}

TEST_F(FtdiChip, ReadWaitsForTheCountUntilTheTimeout) {
    FT_HANDLE h = Attach("loopback");
    ASSERT_EQ(dll_->FT_SetTimeouts(h, 200, 200), FT_OK);
    Write(h, {0xB0, 0xB1});
    auto t0 = Clock::now();
    EXPECT_EQ(Read(h, 4), (Bytes{0xB0, 0xB1}));  // a time-out is not an error
    long waited = MsSince(t0);
    EXPECT_GE(waited, 190);
    EXPECT_LT(waited, 3000);
    EXPECT_TRUE(TraceHas("dev=0 FT_Read b0 b1"));

    ASSERT_EQ(dll_->FT_SetTimeouts(h, 10000, 10000), FT_OK);
    Write(h, {1, 2, 3});
    t0 = Clock::now();
    EXPECT_EQ(Read(h, 3), (Bytes{1, 2, 3}));
    EXPECT_LT(MsSince(t0), 5000) << "a read that is satisfied does not wait";
    Read(h, 0);
}

TEST_F(FtdiChip, ReadWithoutTimeoutWaitsForAnotherThreadsWrite) {
    FT_HANDLE h = Attach("loopback");
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        uint8_t bytes[3] = {7, 8, 9};
        FT_DWORD put = 0;
        dll_->FT_Write(h, bytes, 3, &put);
    });
    EXPECT_EQ(Read(h, 3), (Bytes{7, 8, 9}));
    writer.join();
}

TEST_F(FtdiChip, LatencyDelaysWhatTheBoardSends) {
    setenv("VKIT_LATENCY_MS", "150", 1);
    FT_HANDLE h = Attach("loopback,loopback:latency=0", 0);
    ASSERT_EQ(dll_->FT_SetTimeouts(h, 3000, 3000), FT_OK);
    auto t0 = Clock::now();
    Write(h, {1, 2, 3});
    EXPECT_EQ(Queued(h), 0u);
    EXPECT_EQ(Read(h, 3), (Bytes{1, 2, 3}));
    long waited = MsSince(t0);
    EXPECT_GE(waited, 140);
    EXPECT_LT(waited, 2500);

    FT_HANDLE quick = Open(*dll_, 1);
    Write(quick, {4});
    EXPECT_EQ(Queued(quick), 1u);
}

TEST_F(FtdiChip, RtsCtsFlowControlHoldsBytesUntilCts) {
    FT_HANDLE h = Attach("loopback:follow=1");
    ASSERT_EQ(dll_->FT_SetFlowControl(h, FT_FLOW_RTS_CTS, 0, 0), FT_OK);
    Write(h, {0x11, 0x22});
    EXPECT_EQ(Held(h), 2u);
    EXPECT_EQ(Queued(h), 0u);
    ASSERT_EQ(dll_->FT_SetRts(h), FT_OK);  // the plug loops RTS to CTS
    EXPECT_EQ(Queued(h), 2u);
    EXPECT_EQ(Held(h), 0u);
    ASSERT_EQ(dll_->FT_Purge(h, FT_PURGE_RX), FT_OK);
    EXPECT_EQ(Queued(h), 0u);
}

TEST_F(FtdiChip, RateAndFormatChecksAndTheBoardsRate) {
    FT_HANDLE h = Attach("loopback:baud=115200");
    Write(h, {0x55});
    EXPECT_EQ(Queued(h), 0u) << "silent at the default 9600 baud";
    ASSERT_EQ(dll_->FT_SetBaudRate(h, 115200), FT_OK);
    Write(h, {0x55});
    EXPECT_EQ(Queued(h), 1u);
    EXPECT_EQ(dll_->FT_SetBaudRate(h, 0), FT_INVALID_BAUD_RATE);
    EXPECT_EQ(dll_->FT_SetBaudRate(h, 5000000), FT_INVALID_BAUD_RATE);
    EXPECT_EQ(dll_->FT_SetDataCharacteristics(h, 9, 0, 0), FT_INVALID_PARAMETER);
    EXPECT_EQ(dll_->FT_SetFlowControl(h, 0x0300, 0, 0), FT_INVALID_PARAMETER);
    EXPECT_EQ(dll_->FT_SetLatencyTimer(h, 0), FT_INVALID_PARAMETER);
    EXPECT_TRUE(TraceHas("dev=0 FT_SetBaudRate 0 -> FT_INVALID_BAUD_RATE"));

    using GetLatency = FT_STATUS (*)(FT_HANDLE, uint8_t*);
    auto getLatency = Extra<GetLatency>(*dll_, "FT_GetLatencyTimer");
    uint8_t ms = 0;
    ASSERT_EQ(getLatency(h, &ms), FT_OK);
    EXPECT_EQ(ms, 16);
    ASSERT_EQ(dll_->FT_SetLatencyTimer(h, 2), FT_OK);
    ASSERT_EQ(getLatency(h, &ms), FT_OK);
    EXPECT_EQ(ms, 2);
    EXPECT_TRUE(TraceHas("dev=0 FT_GetLatencyTimer 02"));
}

// The pin loop reads pin 6 (TDI) back on pin 7 (TDO); its other inputs are high.
TEST_F(FtdiChip, BitBangDrivesEachPinByteAndSamplesThePins) {
    FT_HANDLE h = Attach("pinloop");
    ASSERT_EQ(dll_->FT_SetBitMode(h, 0x74, FT_BITMODE_ASYNC_BITBANG), FT_OK);
    Write(h, {0x40, 0x00, 0x44});
    // Outputs as driven under the mask, inputs (TDO and bits 0, 1, 3) from the target.
    EXPECT_EQ(PinByte(h), 0x44 | 0x80 | 0x0B);
    // Asynchronous mode samples the pins after each byte.
    EXPECT_EQ(Read(h, 3), (Bytes{0xCB, 0x0B, 0xCF}));
    Write(h, {0x00});
    EXPECT_EQ(PinByte(h), 0x0B);
    EXPECT_EQ(Read(h, 1), (Bytes{0x0B}));

    // Synchronous mode samples before driving each byte.
    ASSERT_EQ(dll_->FT_SetBitMode(h, 0x74, 0x04), FT_OK);
    Write(h, {0x40, 0x00});
    EXPECT_EQ(Read(h, 2), (Bytes{0x0B, 0xCB}));

    // Back to UART mode: the chip drives TXD, RTS# and DTR# high again.
    ASSERT_EQ(dll_->FT_SetBitMode(h, 0x00, FT_BITMODE_RESET), FT_OK);
    EXPECT_EQ(PinByte(h) & 0x15, 0x15);
    EXPECT_EQ(dll_->FT_SetBitMode(h, 0x74, 0x02), FT_INVALID_PARAMETER);

    for (const char* line :
         {"dev=0 FT_SetBitMode 74 01", "dev=0 FT_Write 40 00 44", "dev=0 FT_GetBitMode cf",
          "dev=0 FT_Read cb 0b cf", "dev=0 FT_GetBitMode 0b", "dev=0 FT_SetBitMode 00 00"})
        EXPECT_TRUE(TraceHas(line)) << line;
}

TEST_F(FtdiChip, UartBoardSeesDtrAndRtsOnTheBitBangPins) {
    // RTS# is pin 2, DTR# pin 4, both active low; the plug loops them back to
    // CTS# (3), DSR# (5) and DCD# (6).
    FT_HANDLE h = Attach("loopback:follow=1");
    ASSERT_EQ(dll_->FT_SetBitMode(h, 0x14, FT_BITMODE_ASYNC_BITBANG), FT_OK);
    Write(h, {0x00});
    EXPECT_EQ(PinByte(h), 0x83);
    EXPECT_EQ(Modem(h), 0xB0);
    Write(h, {0x14});
    EXPECT_EQ(PinByte(h), 0xFF);
    EXPECT_EQ(Modem(h), 0x00);
    Write(h, {0x10});  // RTS only
    EXPECT_EQ(Modem(h), 0x10);
}

TEST_F(FtdiChip, BadArgumentsAreRefused) {
    FT_HANDLE h = Attach("loopback");
    FT_DWORD n = 0;
    uint8_t b = 0;
    EXPECT_EQ(dll_->FT_Read(h, nullptr, 4, &n), FT_INVALID_PARAMETER);
    EXPECT_EQ(dll_->FT_Write(h, &b, 1, nullptr), FT_INVALID_PARAMETER);
    EXPECT_EQ(dll_->FT_GetBitMode(h, nullptr), FT_INVALID_PARAMETER);
    EXPECT_EQ(dll_->FT_GetStatus(h, &n, nullptr, &n), FT_INVALID_PARAMETER);
    EXPECT_EQ(dll_->FT_ListDevices(nullptr, nullptr, FT_LIST_NUMBER_ONLY), FT_INVALID_PARAMETER);
    EXPECT_EQ(dll_->FT_Open(0, nullptr), FT_INVALID_PARAMETER);
    EXPECT_EQ(dll_->FT_Open(-1, &h), FT_DEVICE_NOT_FOUND);
}

// A chip left in bit-bang stays there across FT_Close, as the real chip does, and
// the UART board behind it hears nothing until the host resets the mode.
TEST_F(FtdiChip, BitModeOutlivesTheHandleAndSilencesTheUartBoard) {
    FT_HANDLE h = Attach("loopback");
    ASSERT_EQ(dll_->FT_SetBitMode(h, 0x74, FT_BITMODE_ASYNC_BITBANG), FT_OK);
    ASSERT_EQ(dll_->FT_Close(h), FT_OK);
    h = Open(*dll_, 0);
    ASSERT_EQ(dll_->FT_SetTimeouts(h, 100, 100), FT_OK);
    Write(h, {0x5A});
    // A pin sample (outputs 0x50 under the mask, the plug's idle inputs), no echo.
    EXPECT_EQ(Read(h, 1), (Bytes{0xD3}));
    ASSERT_EQ(dll_->FT_SetBitMode(h, 0, FT_BITMODE_RESET), FT_OK);
    Write(h, {0x5A});
    EXPECT_EQ(Read(h, 1), (Bytes{0x5A}));
}

// ---- vendor ids: FTDI's Linux library lists 0x0403 and the pair FT_SetVIDPID named ----

TEST_F(FtdiChip, OtherVendorIdsAreHiddenUntilTheirPairIsNamed) {
    FTDI_DLL& dll = Load("module,tolva1,loopback:vid=0x1234:pid=0x5678:serial=LB9");
    using CreateList = FT_STATUS (*)(FT_DWORD*);
    using OpenEx = FT_STATUS (*)(void*, FT_DWORD, FT_HANDLE*);
    using GetVidPid = FT_STATUS (*)(FT_DWORD*, FT_DWORD*);
    auto createList = Extra<CreateList>(dll, "FT_CreateDeviceInfoList");
    auto openEx = Extra<OpenEx>(dll, "FT_OpenEx");
    auto getVidPid = Extra<GetVidPid>(dll, "FT_GetVIDPID");
    auto listed = [&] {
        FT_DWORD n = 99, m = 98;
        EXPECT_EQ(dll.FT_ListDevices(&n, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
        EXPECT_EQ(createList(&m), FT_OK);
        EXPECT_EQ(n, m);
        return n;
    };
    auto idAt = [&](int index) {
        FT_HANDLE h = nullptr;
        FT_DWORD type = 0, id = 0;
        if (dll.FT_Open(index, &h) != FT_OK) return FT_DWORD{0};
        EXPECT_EQ(dll.FT_GetDeviceInfo(h, &type, &id, nullptr, nullptr, nullptr), FT_OK);
        EXPECT_EQ(dll.FT_Close(h), FT_OK);
        return id;
    };
    FT_HANDLE h = nullptr;
    char serial[] = "VKJ00001", other[] = "LB9";

    EXPECT_EQ(listed(), 1u);
    EXPECT_EQ(idAt(0), 0x04036001u);
    EXPECT_EQ(dll.FT_Open(1, &h), FT_DEVICE_NOT_FOUND);
    EXPECT_EQ(openEx(serial, 1 /* by serial */, &h), FT_DEVICE_NOT_FOUND);

    ASSERT_EQ(dll.FT_SetVIDPID(0x0B6A, 0x434D), FT_OK);
    EXPECT_EQ(listed(), 2u);
    EXPECT_EQ(idAt(1), 0x0B6A434Du);
    ASSERT_EQ(openEx(serial, 1, &h), FT_OK);
    FT_DWORD vid = 0, pid = 0;
    ASSERT_EQ(getVidPid(&vid, &pid), FT_OK);
    EXPECT_EQ(vid, 0x0B6Au);
    EXPECT_EQ(pid, 0x434Du);

    // One extra pair at a time: naming another hides the first again (an open
    // handle keeps working).
    ASSERT_EQ(dll.FT_SetVIDPID(0x1234, 0x5678), FT_OK);
    EXPECT_EQ(listed(), 2u);
    EXPECT_EQ(idAt(1), 0x12345678u);
    EXPECT_EQ(openEx(serial, 1, &h), FT_DEVICE_NOT_FOUND);
    FT_HANDLE lb = nullptr;
    EXPECT_EQ(openEx(other, 1, &lb), FT_OK);
    EXPECT_EQ(dll.FT_SetDtr(h), FT_OK);
    EXPECT_EQ(dll.FT_Close(h), FT_OK);
    EXPECT_TRUE(TraceHas("dev=- FT_SetVIDPID 1234 5678"));
    EXPECT_TRUE(TraceHas("dev=- FT_GetVIDPID 0b6a 434d"));
}

// ---- EEPROM identity: FTDI's FT_PROGRAM_DATA, read by its documented offsets ----

// A record with its header set and string buffers of the sizes FT_EE_Read fills.
struct Record {
    char manufacturer[FT_EE_MANUFACTURER_BUFFER] = "FTDI";
    char manufacturerId[FT_EE_MANUFACTURER_ID_BUFFER] = "FT";
    char description[FT_EE_DESCRIPTION_BUFFER] = {};
    char serial[FT_EE_SERIAL_BUFFER] = {};
    FT_PROGRAM_DATA data{};

    explicit Record(const char* desc = "", const char* ser = "") {
        data.Signature1 = FT_PROGRAM_DATA_SIGNATURE1;
        data.Signature2 = FT_PROGRAM_DATA_SIGNATURE2;
        data.Version = FT_PROGRAM_DATA_VERSION;
        data.Manufacturer = manufacturer;
        data.ManufacturerId = manufacturerId;
        data.Description = description;
        data.SerialNumber = serial;
        std::snprintf(description, sizeof description, "%s", desc);
        std::snprintf(serial, sizeof serial, "%s", ser);
    }
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;
};

TEST_F(FtdiChip, EepromIdentityPersistsAcrossProcesses) {
    setenv("VKIT_STATE_DIR", dir_.c_str(), 1);
    setenv("VKIT_DEVICES", "pinloop,loopback", 1);
    // The programming process: the library is loaded in the child only.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int fails = 0;
        FTDI_DLL* dll = CreateTheFTDIdll();
        FT_HANDLE h = nullptr;
        fails += dll->FT_Open(1, &h) != FT_OK;
        Record rec("Orvane HELIXUSB Command Module", "FT000042");
        rec.data.VendorId = 0x0403;
        rec.data.ProductId = 0x6010;
        rec.data.MaxPower = 90;
        rec.data.PnP = 1;
        rec.data.SelfPowered = 1;
        rec.data.InvertTXD = 1;  // a chip field (FT232R, version 2)
        rec.data.Cbus3H = 7;     // the last version's
        fails += dll->FT_EE_Program(h, &rec.data) != FT_OK;
        // The bus keeps the old identity until the device is plugged in again.
        FT_DWORD type, id = 0;
        char serial[96], desc[96];
        fails += dll->FT_GetDeviceInfo(h, &type, &id, serial, desc, nullptr) != FT_OK;
        fails += id != 0x04036001u || std::strcmp(serial, "VKL00001") != 0;
        _exit(fails);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);

    std::ifstream ini(dir_ + "/dev1-eeprom.ini");
    std::stringstream text;
    text << ini.rdbuf();
    EXPECT_NE(text.str().find("description=Orvane HELIXUSB Command Module\n"), std::string::npos)
        << text.str();
    EXPECT_NE(text.str().find("pid=0x6010\n"), std::string::npos);

    // A later process sees the new identity, and reads back what was programmed.
    FT_HANDLE h = Attach("pinloop,loopback", 1);
    FT_DWORD type = 9, id = 0;
    char serial[96], desc[96];
    ASSERT_EQ(dll_->FT_GetDeviceInfo(h, &type, &id, serial, desc, nullptr), FT_OK);
    EXPECT_EQ(id, 0x04036010u);
    EXPECT_STREQ(serial, "FT000042");
    EXPECT_STREQ(desc, "Orvane HELIXUSB Command Module");

    Record back;
    std::memset(back.manufacturer, 'x', sizeof back.manufacturer);
    ASSERT_EQ(dll_->FT_EE_Read(h, &back.data), FT_OK);
    EXPECT_EQ(back.data.VendorId, 0x0403);
    EXPECT_EQ(back.data.ProductId, 0x6010);
    EXPECT_EQ(back.data.MaxPower, 90);
    EXPECT_EQ(back.data.SelfPowered, 1);
    EXPECT_EQ(back.data.InvertTXD, 1);
    EXPECT_EQ(back.data.Cbus3H, 7);
    EXPECT_STREQ(back.manufacturer, "FTDI");
    EXPECT_STREQ(back.serial, "FT000042");
    EXPECT_STREQ(back.description, "Orvane HELIXUSB Command Module");
    // Both processes appended whole lines to the one trace file.
    EXPECT_TRUE(
        TraceHas("dev=1 FT_EE_Program version=5 vid=0403 pid=6010 manufacturer=\"FTDI\" "
                 "manufacturer_id=\"FT\" description=\"Orvane HELIXUSB Command Module\" "
                 "serial=\"FT000042\" max_power=90 pnp=1 self_powered=1 remote_wakeup=0"));
    EXPECT_TRUE(
        TraceHas("dev=1 FT_GetDeviceInfo type=0 id=04036010 serial=\"FT000042\" "
                 "description=\"Orvane HELIXUSB Command Module\""));
}

// What FTDI's library refuses is refused, and nothing of it reaches the EEPROM.
TEST_F(FtdiChip, EepromRefusesMalformedRecordsAndStrings) {
    FT_HANDLE h = Attach("loopback");
    const std::string longDesc(64, 'D'), fortyOne(37, 'd');  // "FTDI" + 37 = 41
    char early[56] = {};  // the pre-signature layout: it begins with the vendor id
    const uint16_t vidPid[2] = {0x0403, 0x6010};
    std::memcpy(early, vidPid, sizeof vidPid);
    struct Case {
        const char* what;
        std::function<void(Record&)> spoil;
        const char* trace;  // the argument part of the refused call's trace line
    } cases[] = {
        {"Signature1", [](Record& r) { r.data.Signature1 = 1; },
         "signature=00000001 ffffffff version=5"},
        {"Signature2", [](Record& r) { r.data.Signature2 = 0; },
         "signature=00000000 00000000 version=5"},
        {"unknown version", [](Record& r) { r.data.Version = 6; },
         "signature=00000000 ffffffff version=6"},
        {"description past its buffer",
         [&](Record& r) { r.data.Description = const_cast<char*>(longDesc.c_str()); }, "version=5"},
        {"manufacturer and description over 40",
         [&](Record& r) { r.data.Description = const_cast<char*>(fortyOne.c_str()); }, "version=5"},
        {"serial of 16", [](Record& r) { std::memcpy(r.serial, "0123456789ABCDEF", 16); },
         "version=5"},
        {"null description", [](Record& r) { r.data.Description = nullptr; }, "version=5"},
        {"null manufacturer", [](Record& r) { r.data.Manufacturer = nullptr; }, "version=5"},
    };
    for (const Case& c : cases) {
        Record rec("Spoilt", "S1");
        c.spoil(rec);
        EXPECT_EQ(dll_->FT_EE_Program(h, &rec.data), FT_INVALID_PARAMETER) << c.what;
        EXPECT_TRUE(
            TraceHas(std::string("dev=0 FT_EE_Program ") + c.trace + " -> FT_INVALID_PARAMETER"))
            << c.what;
    }
    EXPECT_EQ(dll_->FT_EE_Program(h, reinterpret_cast<FT_PROGRAM_DATA*>(early)),
              FT_INVALID_PARAMETER);
    EXPECT_TRUE(
        TraceHas("dev=0 FT_EE_Program signature=60100403 00000000 version=0 -> "
                 "FT_INVALID_PARAMETER"));
    EXPECT_EQ(dll_->FT_EE_Program(h, nullptr), FT_INVALID_PARAMETER);

    // Reading wants the header too, and a buffer for every string.
    Record back;
    back.data.Version = 6;
    EXPECT_EQ(dll_->FT_EE_Read(h, &back.data), FT_INVALID_PARAMETER);
    back.data.Version = 5;
    back.data.SerialNumber = nullptr;
    EXPECT_EQ(dll_->FT_EE_Read(h, &back.data), FT_INVALID_PARAMETER);
    back.data.SerialNumber = back.serial;
    ASSERT_EQ(dll_->FT_EE_Read(h, &back.data), FT_OK);
    EXPECT_STREQ(back.description, "vkit loopback") << "nothing refused was written";
    EXPECT_STREQ(back.serial, "VKL00000");

    // FTDI: a null or empty serial number is made up from the manufacturer id and the time.
    Record noSerial("Fine", "");
    noSerial.data.SerialNumber = nullptr;
    ASSERT_EQ(dll_->FT_EE_Program(h, &noSerial.data), FT_OK);
    ASSERT_EQ(dll_->FT_EE_Read(h, &back.data), FT_OK);
    EXPECT_EQ(std::string(back.serial).rfind("FT", 0), 0u) << back.serial;
    EXPECT_EQ(std::strlen(back.serial), 8u) << back.serial;
}

// Each version is as long as its fields: the library writes no byte past them,
// and reads the chip fields of the version only.
TEST_F(FtdiChip, EepromRecordIsAsLongAsItsVersion) {
    if (sizeof(void*) != 8) GTEST_SKIP() << "the offsets below are those of LP64 machines";
    FT_HANDLE h = Attach("loopback");
    struct Case {
        uint32_t version;
        size_t end;  // one past the version's last field (x86-64 offsets)
    } cases[] = {{0, 64}, {1, 84}, {2, 103}, {3, 126}, {4, 148}, {5, 175}};
    for (const Case& c : cases) {
        Record full;
        std::memset(&full.data.Rev4, 0xC5, sizeof full.data - offsetof(FT_PROGRAM_DATA, Rev4));
        ASSERT_EQ(dll_->FT_EE_Program(h, &full.data), FT_OK);

        Record rec;
        rec.data.Version = c.version;
        unsigned char* bytes = reinterpret_cast<unsigned char*>(&rec.data);
        std::memset(bytes + 56, 0xAA, sizeof rec.data - 56);
        ASSERT_EQ(dll_->FT_EE_Read(h, &rec.data), FT_OK) << c.version;
        for (size_t i = 56; i < sizeof rec.data; ++i)
            ASSERT_EQ(bytes[i], i < c.end ? 0xC5 : 0xAA)
                << "version " << c.version << " byte " << i;

        // Programming with this version changes the chip fields it holds, no others.
        std::memset(bytes + 56, 0x11, c.end - 56);
        ASSERT_EQ(dll_->FT_EE_Program(h, &rec.data), FT_OK);
        Record latest;
        ASSERT_EQ(dll_->FT_EE_Read(h, &latest.data), FT_OK);
        const unsigned char* after = reinterpret_cast<unsigned char*>(&latest.data);
        for (size_t i = 56; i < 175; ++i)
            ASSERT_EQ(after[i], i < c.end ? 0x11 : 0xC5)
                << "version " << c.version << " byte " << i;
    }
}

// ---- link faults (vkit/common/LinkFaults) ----

FT_DWORD DeviceCount(FTDI_DLL& dll) {
    FT_DWORD n = 99;
    EXPECT_EQ(dll.FT_ListDevices(&n, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
    return n;
}

// The device vanishes at its third write: that write and every later call on
// the handle fail as on a removed FTDI device, the bus lists it no more, the
// handle can still be closed; after replug_ms it is back, healthy.
TEST_F(FtdiChip, UnplugAfterWritesThenReplug) {
    FT_HANDLE h = Attach("loopback:unplug_after=2:replug_ms=300");
    ASSERT_EQ(dll_->FT_SetTimeouts(h, 200, 200), FT_OK);
    Write(h, {1});
    Write(h, {2});
    EXPECT_EQ(Read(h, 2), (Bytes{1, 2}));
    uint8_t b = 3;
    FT_DWORD put = 7;
    EXPECT_EQ(dll_->FT_Write(h, &b, 1, &put), FT_IO_ERROR);
    EXPECT_EQ(put, 0u);
    FT_DWORD got = 0, status = 0, rx, tx, ev;
    EXPECT_EQ(dll_->FT_Read(h, &b, 1, &got), FT_IO_ERROR);
    EXPECT_EQ(dll_->FT_GetModemStatus(h, &status), FT_IO_ERROR);
    EXPECT_EQ(dll_->FT_GetStatus(h, &rx, &tx, &ev), FT_IO_ERROR);
    EXPECT_EQ(dll_->FT_SetDtr(h), FT_IO_ERROR);
    EXPECT_EQ(DeviceCount(*dll_), 0u);
    FT_HANDLE other = nullptr;
    EXPECT_EQ(dll_->FT_Open(0, &other), FT_DEVICE_NOT_FOUND);
    EXPECT_TRUE(TraceHas("dev=0 FT_Write 03 -> FT_IO_ERROR"));

    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    ASSERT_EQ(DeviceCount(*dll_), 1u);
    // The old handle stays dead until it is closed; the new device opens afresh.
    EXPECT_EQ(dll_->FT_GetModemStatus(h, &status), FT_IO_ERROR);
    FT_HANDLE again = Open(*dll_, 0);
    ASSERT_NE(again, h);
    EXPECT_EQ(dll_->FT_Close(h), FT_OK);
    EXPECT_EQ(dll_->FT_Close(h), FT_INVALID_HANDLE);
    ASSERT_EQ(dll_->FT_SetTimeouts(again, 200, 200), FT_OK);
    for (uint8_t i = 0; i < 5; ++i) Write(again, {i});
    EXPECT_EQ(Read(again, 5).size(), 5u);
}

// unplug_ms counts from the first write; a read waiting forever in another
// thread ends with FT_IO_ERROR when the device goes, bit-bang devices too.
TEST_F(FtdiChip, UnplugAfterTimeEndsAWaitingRead) {
    FT_HANDLE h = Attach("pinloop:unplug_ms=300");
    ASSERT_EQ(dll_->FT_SetBitMode(h, 0x40, 0x01), FT_OK);
    Write(h, {0x40});
    EXPECT_EQ(Read(h, 1).size(), 1u);
    const auto t0 = Clock::now();
    uint8_t buf[4];
    FT_DWORD got = 0;
    EXPECT_EQ(dll_->FT_Read(h, buf, sizeof buf, &got), FT_IO_ERROR);  // time-out 0: forever
    EXPECT_LT(MsSince(t0), 5000);
    uint8_t pins = 0;
    EXPECT_EQ(dll_->FT_GetBitMode(h, &pins), FT_IO_ERROR);
    EXPECT_EQ(dll_->FT_Close(h), FT_OK);
}

// Replies in fragments after stray bytes, a late one, and silence, each from
// the reply fault_from on for fault_count replies.
TEST_F(FtdiChip, RepliesComeFragmentedLateOrNotAtAll) {
    setenv("VKIT_DEVICES",
           "loopback:fragment=2:gap_ms=150:stray=\\x55,"
           "loopback:late_ms=300:fault_from=2:fault_count=1,"
           "loopback:silent=1:fault_from=2",
           1);
    dll_ = CreateTheFTDIdll();
    FT_HANDLE frag = Open(*dll_, 0), late = Open(*dll_, 1), silent = Open(*dll_, 2);
    for (FT_HANDLE h : {frag, late, silent}) ASSERT_EQ(dll_->FT_SetTimeouts(h, 1000, 100), FT_OK);

    Write(frag, {'a', 'b', 'c'});
    EXPECT_EQ(Queued(frag), 2u);  // stray byte and 'a'; the rest follows in gaps
    EXPECT_EQ(Read(frag, 4), (Bytes{0x55, 'a', 'b', 'c'}));

    Write(late, {1});
    EXPECT_EQ(Read(late, 1), (Bytes{1}));
    Write(late, {2});
    const auto t0 = Clock::now();
    EXPECT_EQ(Queued(late), 0u);
    EXPECT_EQ(Read(late, 1), (Bytes{2}));
    EXPECT_GE(MsSince(t0), 250);
    Write(late, {3});
    EXPECT_EQ(Read(late, 1), (Bytes{3}));

    Write(silent, {1});
    EXPECT_EQ(Read(silent, 1), (Bytes{1}));
    ASSERT_EQ(dll_->FT_SetTimeouts(silent, 200, 100), FT_OK);
    Write(silent, {2});
    EXPECT_TRUE(Read(silent, 1).empty());
}

// A malformed fault option keeps the device listed but unopenable, like any
// malformed option.
TEST_F(FtdiChip, MalformedFaultOptionRefusesTheOpen) {
    FTDI_DLL& dll = Load("loopback:late_ms=soon");
    EXPECT_EQ(DeviceCount(dll), 1u);
    FT_HANDLE h = nullptr;
    EXPECT_EQ(dll.FT_Open(0, &h), FT_DEVICE_NOT_OPENED);
}

}  // namespace
