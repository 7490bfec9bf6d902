// The bus operations through the C API: clock descriptors and PEC on their own,
// then round trips against the virtual interface module and its VX7100, over
// D2XX (libvkit_ftd2xx.so loaded by name) and over a pseudo-terminal
// (vkit-serial). Each case runs in its own process.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "TARNCOMM.h"
#include "TestSupport.h"

namespace {

constexpr uint8_t kChip = 0x2A;  // the VX7100's 8-bit address
const std::string kD2xx = std::string(TARN_LIB_DIR) + "/libvkit_ftd2xx.so";

// ---- Clock descriptors and PEC --------------------------------------------------

TEST(Descriptor, OfFrequencyAndItsTexts) {
    struct Case {
        double mhz;
        uint8_t descriptor;
        const char* frequency;
        const char* period;
    };
    const Case cases[] = {
        {4.0, 0x14, "(4.0 x 1MHz)", "(2.5 x 0.1us)"},
        {8.0, 0x11, "(8.0 x 1MHz)", "(1.25 x 0.1us)"},
        {1.0, 0x20, "(1MHz)", "(1.00 x 1us)"},
        {0.4, 0x24, "(4.0 x 100KHz)", "(2.5 x 1us)"},
        {0.1, 0x30, "(100KHz)", "(1.00 x 0.01ms)"},
        {0.032, 0x35, "(3.2 x 10KHz)", "(3.2 x 0.01ms)"},
        {100.0, 0x00, "(100MHz)", "(1.00 x 0.01us)"},
        {0.0, 0x7F, "(undefined)", "(undefined)"},
        {-1.0, 0x7F, "(undefined)", "(undefined)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mhz);
        const uint8_t d = TARN_Frequency_Descriptor_of_MHz(c.mhz);
        EXPECT_EQ(d, c.descriptor);
        std::string text = "old";
        EXPECT_EQ(&TarnFrequencyToString(d, text), &text);
        EXPECT_EQ(text, c.frequency);
        EXPECT_EQ(TarnPeriodToString(d, text), c.period);
        char buf[32];
        EXPECT_TRUE(TarnFrequencyToText(d, buf, sizeof buf));
        EXPECT_STREQ(buf, c.frequency);
        EXPECT_TRUE(TarnPeriodToText(d, buf, sizeof buf));
        EXPECT_STREQ(buf, c.period);
    }
}

TEST(Descriptor, PeriodsRoundToTheNearestMantissaAndSlowestBeyondTheTable) {
    EXPECT_EQ(TARN_Frequency_Descriptor_of_usec(0.25), 0x14);
    EXPECT_EQ(TARN_Frequency_Descriptor_of_usec(0.89), 0x19);  // 8.9 x 0.1 us -> 8.0
    EXPECT_EQ(TARN_Frequency_Descriptor_of_usec(0.95), 0x20);  // next decade
    EXPECT_EQ(TARN_Frequency_Descriptor_of_usec(899999.0), 0x79);
    EXPECT_EQ(TARN_Frequency_Descriptor_of_usec(900000.0), 0x7F);
}

TEST(Descriptor, CTextIsCutToTheBufferAndTerminated) {
    char buf[6];
    std::memset(buf, 'x', sizeof buf);
    EXPECT_FALSE(TarnFrequencyToText(0x14, buf, 5));
    EXPECT_STREQ(buf, "(4.0");
    EXPECT_EQ(buf[5], 'x');
    EXPECT_FALSE(TarnPeriodToText(0x14, buf, 0));
    EXPECT_FALSE(TarnPeriodToText(0x14, nullptr, 8));
}

TEST(Pec, Crc8CheckValueAndChaining) {
    const uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(PEC_crc8(digits, 9, 0), 0xF4);
    EXPECT_EQ(PEC_crc8(digits + 4, 5, PEC_crc8(digits, 4, 0)), 0xF4);
    EXPECT_EQ(PEC_crc8(nullptr, 0, 0x5A), 0x5A);
}

// ---- Against the virtual module -----------------------------------------------

// One form of every SMBus operation, so the same round trips run on both.
struct Forms {
    const char* name;
    bool (*quick)(uint8_t);
    bool (*sendByte)(uint8_t, uint8_t);
    bool (*receiveByte)(uint8_t, uint8_t*);
    bool (*writeByte)(uint8_t, uint8_t, uint8_t);
    bool (*writeWord)(uint8_t, uint8_t, uint16_t);
    bool (*readByte)(uint8_t, uint8_t, uint8_t*);
    bool (*readWord)(uint8_t, uint8_t, uint16_t*);
    bool (*processCall)(uint8_t, uint8_t, uint16_t, uint16_t*);
    bool (*writeBlock)(uint8_t, uint8_t, unsigned, const uint8_t*);
    bool (*readBlock)(uint8_t, uint8_t, uint8_t*, uint8_t*, unsigned);
    bool (*writeAndRead)(uint8_t, unsigned, unsigned, const uint8_t*, uint8_t*, unsigned*);
};

const Forms kPortable = {
    "portable",
    TarnSMBusQuick_portable,
    TarnSMBusSendByte_portable,
    TarnSMBusReceiveByte_portable,
    TarnSMBusWriteByte_portable,
    TarnSMBusWriteWord_portable,
    TarnSMBusReadByte_portable,
    TarnSMBusReadWord_portable,
    TarnSMBusProcessCall_portable,
    TarnSMBusWriteBlock_portable,
    TarnSMBusReadBlock_portable,
    TarnI2CWriteAndReadBytes_portable,
};
const Forms kNative = {
    "native",
    TarnSMBusQuick_native,
    TarnSMBusSendByte_native,
    TarnSMBusReceiveByte_native,
    TarnSMBusWriteByte_native,
    TarnSMBusWriteWord_native,
    TarnSMBusReadByte_native,
    TarnSMBusReadWord_native,
    TarnSMBusProcessCall_native,
    TarnSMBusWriteBlock_native,
    TarnSMBusReadBlock_native,
    TarnI2CWriteAndReadBytes_native,
};
const Forms kDispatching = {
    "dispatching",        TarnSMBusQuick,      TarnSMBusSendByte,  TarnSMBusReceiveByte,
    TarnSMBusWriteByte,   TarnSMBusWriteWord,  TarnSMBusReadByte,  TarnSMBusReadWord,
    TarnSMBusProcessCall, TarnSMBusWriteBlock, TarnSMBusReadBlock, TarnI2CWriteAndReadBytes,
};

uint8_t Pec(std::vector<uint8_t> bytes) {
    return PEC_crc8(bytes.data(), static_cast<unsigned>(bytes.size()), 0);
}

// Every operation writes and reads back the VX7100's on-time registers
// (0x05-0x11, read/write); `seed` makes each run's values its own.
void RoundTrip(const Forms& f, uint8_t seed) {
    SCOPED_TRACE(f.name);
    const uint8_t a = seed, b = seed + 1, c = seed + 2, d = seed + 3;
    EXPECT_TRUE(f.quick(kChip));
    EXPECT_TRUE(f.quick(kChip | 1));
    EXPECT_FALSE(f.quick(0x30));

    uint8_t v = 0;
    EXPECT_TRUE(f.writeByte(kChip, 0x05, a));
    EXPECT_TRUE(f.readByte(kChip, 0x05, &v));
    EXPECT_EQ(v, a);
    uint16_t w = 0;
    EXPECT_TRUE(f.writeWord(kChip, 0x06, static_cast<uint16_t>(b | c << 8)));
    EXPECT_TRUE(f.readWord(kChip, 0x06, &w));
    EXPECT_EQ(w, b | c << 8);
    EXPECT_TRUE(f.readByte(kChip, 0x07, &v));  // high byte went to the next register
    EXPECT_EQ(v, c);
    EXPECT_TRUE(f.sendByte(kChip, 0x06));
    EXPECT_TRUE(f.receiveByte(kChip, &v));
    EXPECT_EQ(v, b);

    // Process call: the write lands in 0x08/0x09, the read continues at 0x0A.
    EXPECT_TRUE(f.writeWord(kChip, 0x0A, static_cast<uint16_t>(d << 8 | a)));
    EXPECT_TRUE(f.processCall(kChip, 0x08, static_cast<uint16_t>(c << 8 | b), &w));
    EXPECT_EQ(w, d << 8 | a);
    EXPECT_TRUE(f.readWord(kChip, 0x08, &w));
    EXPECT_EQ(w, c << 8 | b);

    // Block: the count byte lands in 0x0C, the data after it.
    const uint8_t block[] = {d, c, b};
    EXPECT_TRUE(f.writeBlock(kChip, 0x0C, 3, block));
    uint8_t n = 0, buf[8] = {};
    EXPECT_TRUE(f.readBlock(kChip, 0x0C, &n, buf, sizeof buf));
    EXPECT_EQ(n, 3);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 3), std::vector<uint8_t>(block, block + 3));
    const uint8_t reg = 0x0C;
    unsigned got = 99;
    EXPECT_TRUE(f.writeAndRead(kChip, 1, 4, &reg, buf, &got));
    EXPECT_EQ(got, 4u);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 4), (std::vector<uint8_t>{3, d, c, b}));

    // Nobody at 0x30: every operation fails and leaves its output alone.
    v = 0x77;
    EXPECT_FALSE(f.readByte(0x30, 0x05, &v));
    EXPECT_EQ(v, 0x77);
    EXPECT_FALSE(f.writeByte(0x30, 0x05, a));

    // PEC mode (register 0x02 bit 5): writes carry the PEC as their last byte,
    // reads return it after the data. The mode takes effect with the next message.
    EXPECT_TRUE(f.writeByte(kChip, 0x02, 0x21));
    const uint8_t pec = Pec({kChip, 0x05, d});
    EXPECT_TRUE(f.writeWord(kChip, 0x05, static_cast<uint16_t>(d | pec << 8)));
    EXPECT_TRUE(f.readWord(kChip, 0x05, &w));
    EXPECT_EQ(w, d | Pec({kChip, 0x05, kChip | 1, d}) << 8);
    // A wrong PEC: acknowledged on the bus, but the chip drops the write and flags it.
    EXPECT_TRUE(f.writeWord(kChip, 0x05, static_cast<uint16_t>(a | (pec ^ 0x5A) << 8)));
    EXPECT_TRUE(f.readWord(kChip, 0x05, &w));
    EXPECT_EQ(w & 0xFF, d);
    EXPECT_TRUE(f.readWord(kChip, 0x1D, &w));
    EXPECT_EQ(w & 0x40, 0x40) << "PEC error flag";
    EXPECT_EQ(w >> 8, Pec({kChip, 0x1D, kChip | 1, static_cast<uint8_t>(w)}));
    EXPECT_TRUE(
        f.writeWord(kChip, 0x02, static_cast<uint16_t>(0x01 | Pec({kChip, 0x02, 0x01}) << 8)));
    EXPECT_TRUE(f.readByte(kChip, 0x02, &v));
    EXPECT_EQ(v, 0x01);
}

class VirtualModule : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(ports_.Ok());
        setenv("TARN_FTD2XX_LIBRARY", (ports_.Path() + "/none.so").c_str(), 1);
    }
    void TearDown() override { TarnBoardDisconnect(); }
    // The module over D2XX ("usb") or vkit-serial ("pty"), with board options.
    void Connect(const std::string& transport, const std::string& options) {
        if (transport == "usb") {
            if (access(kD2xx.c_str(), R_OK) != 0) GTEST_SKIP() << "no " << kD2xx;
            setenv("TARN_FTD2XX_LIBRARY", kD2xx.c_str(), 1);
            setenv("VKIT_DEVICES", ("module" + options).c_str(), 1);
            ASSERT_TRUE(TarnBoardConnectAnyUSB());
        } else {
            serial_ = std::make_unique<testsupport::VkitSerialProcess>("module" + options);
            ASSERT_TRUE(serial_->Started());
            ASSERT_TRUE(TarnBoardConnectAnyRS232());
        }
    }
    testsupport::VirtualPortsSandbox ports_;
    std::unique_ptr<testsupport::VkitSerialProcess> serial_;
};

struct Setup {
    const char* transport;
    const char* options;
    bool native;
    uint16_t mask;  // as the library keeps it after the connect
};
void PrintTo(const Setup& s, std::ostream* os) {
    *os << s.transport << " module" << s.options;
}

class SMBusRoundTrip : public VirtualModule, public ::testing::WithParamInterface<Setup> {};

TEST_P(SMBusRoundTrip, EveryOperationInBothForms) {
    Connect(GetParam().transport, GetParam().options);
    // The connect asked the module what it has.
    EXPECT_EQ(bTarnSupportsNativeSMBusCommands, GetParam().native);
    EXPECT_EQ(nTarnNativeSMBusCommandsBitmask, GetParam().mask);
    RoundTrip(kPortable, 0x10);
    RoundTrip(kNative, 0x20);  // falls back to portable where the module lacks a command
    RoundTrip(kDispatching, 0x30);
}

INSTANTIATE_TEST_SUITE_P(
    Transports, SMBusRoundTrip,
    ::testing::Values(Setup{"usb", "", true, 0xFFFF}, Setup{"usb", ":native=0", false, 3},
                      Setup{"pty", "", true, 0xFFFF}, Setup{"pty", ":native=0", false, 3},
                      Setup{"usb", ":native=0x0023", true, 0x0023}),
    [](const auto& info) {
        std::string n = std::string(info.param.transport) + "_native_" +
                        (info.param.options[0] ? info.param.options + 8 : "all");
        for (char& ch : n)
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

TEST_F(VirtualModule, SpiLoopbackPortableGroupsAndNative) {
    Connect("usb", "");
    ASSERT_EQ(gSPI_AutoCS, 256);  // the module has the native SPI command
    // The module's SPI device is a loopback shift register: each byte answers
    // with the one sent before it.
    const uint8_t out1[] = {0x11, 0x22, 0x33};
    uint8_t in[8];
    std::memset(in, 0xEE, sizeof in);
    ASSERT_TRUE(TarnSpiTransfer_portable(3, out1, in));
    EXPECT_EQ(std::vector<uint8_t>(in, in + 4), (std::vector<uint8_t>{0x00, 0x11, 0x22, 0xEE}));
    const uint8_t out2[] = {0x44, 0x55};
    ASSERT_TRUE(TarnSpiTransfer(2, out2, in));  // native
    EXPECT_EQ(in[0], 0x33);
    EXPECT_EQ(in[1], 0x44);

    // Groups of two under one chip select: five bytes take three groups, the
    // last padded with the fill byte 0x00, and only five bytes come back.
    gSPI_AutoCS = 2;
    const uint8_t out3[] = {1, 2, 3, 4, 5};
    std::memset(in, 0xEE, sizeof in);
    ASSERT_TRUE(TarnSpiTransfer_portable(5, out3, in));
    EXPECT_EQ(gSPI_AutoCS, 2);
    EXPECT_EQ(std::vector<uint8_t>(in, in + 6), (std::vector<uint8_t>{0x55, 1, 2, 3, 4, 0xEE}));

    // Native transfers other than the default chip select use 0xA0 0x0C.
    TarnSpiConfigCSPin(13);
    TarnSpiConfigCSPinActiveHigh(true);
    gSPI_AutoCS = 256;
    ASSERT_TRUE(TarnSpiTransfer_native(1, out1, in));
    EXPECT_EQ(in[0], 0x00);  // the fill byte went out last
    EXPECT_TRUE(TarnSpiCsAssert());
    EXPECT_TRUE(TarnSpiCsNegate());

    EXPECT_TRUE(TarnSpiConfigCpolCpha(1, 1));
    EXPECT_TRUE(TarnSpiConfigMSBFirst(false));
    EXPECT_TRUE(TarnSpiConfigMSBFirst(false));  // already so: nothing to write
    EXPECT_TRUE(TarnSPISetSpeed(0x20));
    EXPECT_FALSE(TarnSPISetSpeed(0x05));  // faster than the module's 8 MHz
    EXPECT_TRUE(TarnSpiConfigSCKSpeedKhz(4000));
    EXPECT_FALSE(TarnSpiConfigSCKSpeedKhz(20000));
}

TEST_F(VirtualModule, P8BusSpeedOptionsAndScript) {
    Connect("usb", ":fw=1.5.45");
    EXPECT_TRUE(TarnP8BusConfigure(0x01));
    EXPECT_TRUE(TarnP8BusWrite(0x10, 0xAB));
    EXPECT_TRUE(TarnP8BusWrite(0xFF, 0xCD));
    EXPECT_EQ(TarnP8BusRead(0x10), 0xAB);
    EXPECT_EQ(TarnP8BusRead(0xFF), 0xCD);
    EXPECT_EQ(TarnP8BusRead(0x11), 0x00);

    EXPECT_TRUE(TarnI2CSetSpeed(0x24));
    EXPECT_TRUE(TarnI2CClockStretchDisable(true));
    EXPECT_EQ(TarnI2CGetClockStretchOption(), 0x80);
    EXPECT_TRUE(TarnI2CClockStretchDisable(false));
    EXPECT_EQ(TarnI2CGetClockStretchOption(), 0x00);
    EXPECT_TRUE(TARNI2C_timing_Adjust_Set(0x12, 0x21));
    uint8_t v = 0;
    EXPECT_TRUE(TARNI2C_timing_Adjust_Get(0x12, &v));
    EXPECT_EQ(v, 0x21);
    EXPECT_TRUE(TarnScriptExecEx(0x10, 2, 0));
}

TEST_F(VirtualModule, OptionsNeedTheirFirmware) {
    Connect("usb", ":fw=1.5.44");
    EXPECT_TRUE(TarnI2CClockStretchDisable(true));
    uint8_t v = 0x5A;
    EXPECT_FALSE(TARNI2C_timing_Adjust_Get(0x12, &v));
    EXPECT_EQ(v, 0x5A);
    EXPECT_FALSE(TARNI2C_timing_Adjust_Set(0x12, 1));
}

TEST_F(VirtualModule, PortableOnlyFirmwareRefusesGroupCommandAndPecBlockRead) {
    Connect("usb", ":native=0:fw=1.5.43");
    const uint8_t addr[] = {kChip}, counts[] = {1}, pecs[] = {0}, data0[] = {0x05};
    const uint8_t* data[] = {data0};
    EXPECT_FALSE(TarnPMBusGroupCommand(1, addr, counts, pecs, data));
    uint8_t n = 0x77, buf[4];
    EXPECT_FALSE(TarnSMBusReadBlockPEC(kChip, 0x0C, &n, buf, sizeof buf));
    EXPECT_FALSE(TarnI2CClockStretchDisable(true));
    EXPECT_EQ(TarnI2CGetClockStretchOption(), 0);
}

TEST_F(VirtualModule, FunctionsOutsideTheMaskAreRefusedWholeFrame) {
    Connect("usb", ":native=0x0023");
    std::vector<uint8_t> block(261, 0x00);  // a whole 0xA0 0x06 frame
    block[0] = 0xA0;
    block[1] = 0x06;
    block[2] = kChip;
    block[4] = 0x05;
    ASSERT_TRUE(TarnCommStringWrite(block.data(), 261, 2));
    ASSERT_EQ(TarnCommResultCharCount(), 2u);
    EXPECT_EQ(TarnCommResultChar(0), 0x06);
    EXPECT_EQ(TarnCommResultChar(1), 0xFA);
    const uint8_t query[] = {0xA0, 0x02};
    ASSERT_TRUE(TarnCommStringWrite(query, 2, 3));
    EXPECT_EQ(TarnCommResultCharCount(), 3u);
    EXPECT_EQ(TarnCommResultChar(0), 0x23);
    EXPECT_EQ(TarnCommResultChar(2), 0xB0);
    uint8_t v = 0;
    EXPECT_TRUE(TarnSMBusReadByte(kChip, 0x00, &v));  // the stream is still in step
    EXPECT_EQ(v, 0x61);
}

TEST_F(VirtualModule, GroupCommandWritesEveryDevice) {
    Connect("pty", "");
    // The VX7100 twice (the same device, two registers), the second with PEC off.
    const uint8_t addr[] = {kChip, kChip}, counts[] = {2, 2}, pecs[] = {0, 0};
    const uint8_t d0[] = {0x05, 0x42}, d1[] = {0x06, 0x43};
    const uint8_t* data[] = {d0, d1};
    ASSERT_TRUE(TarnPMBusGroupCommand(2, addr, counts, pecs, data));
    uint16_t w = 0;
    ASSERT_TRUE(TarnSMBusReadWord(kChip, 0x05, &w));
    EXPECT_EQ(w, 0x4342);
}

}  // namespace
