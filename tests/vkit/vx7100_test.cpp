// The VX7100 model driven through the I2C bus, as the module and bridge
// firmware models drive it.
#include "chip/Vx7100.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "chip/Pec.h"
#include "common/I2c.h"
#include "common/Options.h"

namespace {

using vkit::Pec;
using vkit::Vx7100;
using Bytes = std::vector<uint8_t>;

constexpr uint8_t kAddrW = 0x2A, kAddrR = 0x2B;

class Chip : public ::testing::Test {
  protected:
    Chip() { bus.Attach(Vx7100::kAddress7, &chip); }

    // START, address (W), the bytes, STOP; true when every byte was ACKed.
    bool Write(const Bytes& bytes, uint8_t addr = kAddrW) {
        bool ok = bus.Start(addr);
        for (uint8_t b : bytes) ok = bus.WriteByte(b) && ok;
        bus.Stop();
        return ok;
    }
    bool WriteReg(uint8_t reg, uint8_t v) { return Write({reg, v}); }
    // SMBus write byte with PEC; `pecDelta` spoils it.
    bool WritePec(Bytes bytes, uint8_t pecDelta = 0) {
        Bytes msg{kAddrW};
        msg.insert(msg.end(), bytes.begin(), bytes.end());
        bytes.push_back(static_cast<uint8_t>(Pec(msg.data(), msg.size()) + pecDelta));
        return Write(bytes);
    }
    // START, address (W), reg, repeated START, address (R), n reads (the last
    // NACKed), STOP.
    Bytes Read(uint8_t reg, int n) {
        Bytes out;
        EXPECT_TRUE(bus.Start(kAddrW));
        EXPECT_TRUE(bus.WriteByte(reg));
        EXPECT_TRUE(bus.Start(kAddrR));
        for (int i = 0; i < n; ++i) out.push_back(bus.ReadByte(i + 1 < n));
        bus.Stop();
        return out;
    }
    uint8_t ReadReg(uint8_t reg) { return Read(reg, 1)[0]; }
    void EnableBoost() { ASSERT_TRUE(WriteReg(0x02, 0x03)); }

    vkit::I2cBus bus;
    Vx7100 chip;
};

uint8_t ResetValue(int r) {
    if (r == 0x00) return 0x61;
    if (r <= 0x02) return 0x01;
    if (r <= 0x04) return 0x08;
    if (r <= 0x11) return 0xFF;
    if (r == 0x12) return 0x0F;
    if (r == 0x13) return 0x10;
    if (r == 0x1A) return 0x02;
    return 0x00;
}

TEST(Pec, IsTheSmbusCrc8) {
    const char* digits = "123456789";
    EXPECT_EQ(Pec(reinterpret_cast<const uint8_t*>(digits), std::strlen(digits)), 0xF4);
    const uint8_t msg[] = {0x2A, 0x02, 0x21};
    EXPECT_EQ(vkit::PecUpdate(Pec(msg, 2), msg[2]), Pec(msg, 3));
}

TEST_F(Chip, AllRegistersReadTheirResetValuesAndFltbIsHigh) {
    for (int r = 0; r < Vx7100::kRegisterCount; ++r)
        EXPECT_EQ(ReadReg(static_cast<uint8_t>(r)), ResetValue(r)) << "register " << r;
    EXPECT_TRUE(chip.FaultLineHigh());
}

TEST_F(Chip, OnlyOtherAddressesAreNacked) {
    EXPECT_FALSE(Write({0x02, 0x00}, 0x2C));
    EXPECT_FALSE(bus.Start(0x2D));
    EXPECT_EQ(bus.ReadByte(false), 0xFF);
    bus.Stop();
    EXPECT_EQ(chip.Peek(0x02), 0x01);
    EXPECT_TRUE(bus.Start(kAddrR));  // receive byte at the current pointer
    bus.Stop();
}

TEST_F(Chip, ReadOnlyRegistersIgnoreWritesButAcknowledgeThem) {
    const Bytes readOnly = {0x00, 0x01, 0x16, 0x17, 0x18, 0x19, 0x1C, 0x1D, 0x1E, 0x1F, 0x21, 0x22,
                            0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x2B, 0x2C, 0x2D, 0x2E};
    for (int r = 0; r < Vx7100::kRegisterCount; ++r) {
        const uint8_t reg = static_cast<uint8_t>(r);
        // Not 0x02: PEC on would change how the following writes are framed.
        const uint8_t v = reg == 0x02 ? 0x1C : static_cast<uint8_t>(~ResetValue(r) & 0x7F);
        ASSERT_TRUE(WriteReg(reg, v)) << "register " << r;
        const bool ro = std::find(readOnly.begin(), readOnly.end(), reg) != readOnly.end();
        EXPECT_EQ(Vx7100::IsReadOnly(reg), ro) << "register " << r;
        EXPECT_EQ(ReadReg(reg), ro ? ResetValue(r) : v) << "register " << r;
    }
    EXPECT_TRUE(WriteReg(0x40, 0x55));
    EXPECT_EQ(ReadReg(0x40), 0x00);
}

TEST_F(Chip, IsetHoldsSevenBits) {
    ASSERT_TRUE(WriteReg(0x04, 0xFF));
    EXPECT_EQ(ReadReg(0x04), 0x7F);
    ASSERT_TRUE(Write({0x03, 0x0B, 0x80}));  // word write across 0x03/0x04
    EXPECT_EQ(Read(0x03, 2), (Bytes{0x0B, 0x00}));
}

TEST_F(Chip, WordsAreConsecutiveRegistersLowByteFirst) {
    ASSERT_TRUE(Write({0x07, 0x34, 0x12}));
    EXPECT_EQ(chip.Peek(0x07), 0x34);
    EXPECT_EQ(chip.Peek(0x08), 0x12);
    EXPECT_EQ(Read(0x07, 2), (Bytes{0x34, 0x12}));
    // Reads run on past the last register into nothing.
    EXPECT_EQ(Read(0x2D, 3), (Bytes{0x00, 0x00, 0x00}));
    // A write phase ended by a repeated START is carried out, and the pointer runs on.
    ASSERT_TRUE(bus.Start(kAddrW));
    ASSERT_TRUE(bus.WriteByte(0x0E));
    ASSERT_TRUE(bus.WriteByte(0x5A));
    ASSERT_TRUE(bus.Start(kAddrR));
    EXPECT_EQ(bus.ReadByte(false), 0xFF);  // 0x0F
    bus.Stop();
    EXPECT_EQ(chip.Peek(0x0E), 0x5A);
}

// PEC on, as the GUI switches it: the write of 0x02 goes out without PEC, the
// read-back already with it.
class ChipWithPec : public Chip {
  protected:
    void SetUp() override {
        ASSERT_TRUE(WriteReg(0x02, 0x21));
        ASSERT_EQ(chip.Peek(0x02), 0x21);
    }
};

TEST_F(ChipWithPec, WritesTakeEffectOnlyWithTheRightPec) {
    struct Case {
        const char* what;
        Bytes bytes;  // after the address
        bool applied;
    };
    const uint8_t good = Pec(Bytes{kAddrW, 0x13, 0x40}.data(), 3);
    const Case cases[] = {
        {"right PEC", {0x13, 0x40, good}, true},
        {"PEC one off", {0x13, 0x40, static_cast<uint8_t>(good + 1)}, false},
        {"PEC missing", {0x13, 0x40}, false},
        {"PEC of another address", {0x13, 0x40, Pec(Bytes{0x2C, 0x13, 0x40}.data(), 3)}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        chip.Poke(0x13, 0x10);
        chip.Poke(0x1D, 0x00);
        EXPECT_TRUE(Write(c.bytes));  // acknowledged either way
        EXPECT_EQ(chip.Peek(0x13), c.applied ? 0x40 : 0x10);
        EXPECT_EQ(chip.Peek(0x1D), c.applied ? 0x00 : 0x40);
        EXPECT_EQ(chip.FaultLineHigh(), c.applied);
    }
}

TEST_F(ChipWithPec, PecErrorIsLatchedUntilDiag2IsReadAndCanBeMasked) {
    ASSERT_TRUE(WritePec({0x15, 0x18}, 1));
    EXPECT_FALSE(chip.FaultLineHigh());
    ASSERT_TRUE(WritePec({0x14, 0x01}));  // a good write does not clear it
    EXPECT_EQ(chip.Peek(0x1D), 0x40);
    EXPECT_EQ(Read(0x1D, 2)[0], 0x40);
    EXPECT_EQ(ReadReg(0x1D), 0x00);
    EXPECT_TRUE(chip.FaultLineHigh());

    ASSERT_TRUE(WritePec({0x1B, 0x40}));
    ASSERT_TRUE(WritePec({0x15, 0x18}, 1));
    EXPECT_EQ(chip.Peek(0x1D), 0x40);
    EXPECT_TRUE(chip.FaultLineHigh());
    EXPECT_EQ(chip.Peek(0x15), 0x00);
}

TEST_F(ChipWithPec, ReadsCarryThePecWhenTheMasterReadsOn) {
    const Bytes got = Read(0x13, 4);
    EXPECT_EQ(got[0], 0x10);
    EXPECT_EQ(got[1], Pec(Bytes{kAddrW, 0x13, kAddrR, 0x10}.data(), 4));
    EXPECT_EQ(got[2], 0xFF);                // nothing after the PEC
    EXPECT_EQ(Read(0x00, 1), Bytes{0x61});  // the master may stop after the data
    EXPECT_EQ(chip.Peek(0x1D), 0x00);
}

TEST_F(ChipWithPec, WordWriteWithPecAndPointerOnlyWritesAreAccepted) {
    ASSERT_TRUE(WritePec({0x0E, 0x12, 0x34}));
    EXPECT_EQ(chip.Peek(0x0E), 0x12);
    EXPECT_EQ(chip.Peek(0x0F), 0x34);
    ASSERT_TRUE(Write({0x12}));  // I2C-style pointer write, then a plain read
    bus.Start(kAddrR);
    EXPECT_EQ(bus.ReadByte(false), 0x0F);
    bus.Stop();
    EXPECT_EQ(chip.Peek(0x1D), 0x00);
}

TEST_F(ChipWithPec, TurningPecOffNeedsAPecAndTakesEffectAfterTheStop) {
    ASSERT_TRUE(WritePec({0x02, 0x03}));
    ASSERT_EQ(chip.Peek(0x02), 0x03);
    EXPECT_EQ(Read(0x02, 2), (Bytes{0x03, 0x08}));  // no PEC: 0x03 follows
    ASSERT_TRUE(WriteReg(0x13, 0x20));
    EXPECT_EQ(chip.Peek(0x13), 0x20);
}

TEST_F(Chip, MeasurementsFollowEnaIsetAndChannelDisables) {
    // Boost off (power-on): nothing is measured.
    for (uint8_t r = 0x21; r <= 0x28; ++r) EXPECT_EQ(ReadReg(r), 0x00);

    EnableBoost();
    const Bytes at8 = Read(0x21, 8);
    for (int ch = 0; ch < 6; ++ch) EXPECT_EQ(at8[1 + ch], 46) << "IOUT" << ch + 1;  // 34.5 + 12
    EXPECT_EQ(at8[0], 147);  // VBSTMON: 23.1 V of 40 V
    EXPECT_EQ(at8[7], 12);   // VSENSE

    ASSERT_TRUE(WriteReg(0x04, 127));
    const Bytes at127 = Read(0x21, 8);
    for (int ch = 0; ch < 6; ++ch) EXPECT_EQ(at127[1 + ch], 225);
    EXPECT_EQ(at127[0], 166);
    EXPECT_EQ(at127[7], 66);

    ASSERT_TRUE(WriteReg(0x14, 0x15));  // OUT2, OUT4, OUT6 off
    const Bytes some = Read(0x21, 8);
    EXPECT_EQ(Bytes(some.begin() + 1, some.begin() + 7), (Bytes{225, 0, 225, 0, 225, 0}));
    EXPECT_EQ(some[0], at127[0]);  // the highest string sets the boost voltage
    EXPECT_LT(some[7], at127[7]);

    ASSERT_TRUE(WriteReg(0x14, 0x1F));
    ASSERT_TRUE(WriteReg(0x02, 0x01));  // ENA off again
    for (uint8_t r = 0x21; r <= 0x28; ++r) EXPECT_EQ(ReadReg(r), 0x00);
}

TEST_F(Chip, InjectedFaultsLightTheirRegistersAndPullFltbLow) {
    struct Case {
        const char* what;
        void (Vx7100::*inject)(int, bool);
        uint8_t reg;
        uint8_t mask;  // 0x1A bit that hides it from FLTB
    };
    const Case cases[] = {
        {"open", &Vx7100::SetLedOpen, 0x17, 0x08},
        {"short to GND", &Vx7100::SetShortToGround, 0x18, 0x04},
        {"LED short", &Vx7100::SetLedShort, 0x19, 0x01},
    };
    EnableBoost();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        (chip.*c.inject)(3, true);
        (chip.*c.inject)(6, true);
        EXPECT_EQ(ReadReg(c.reg), 0x24);
        EXPECT_FALSE(chip.FaultLineHigh());
        // A shorted LED keeps its current; an open or grounded output has none.
        EXPECT_EQ(ReadReg(0x24), c.reg == 0x19 ? 46 : 0);
        EXPECT_EQ(ReadReg(0x23), 46);

        ASSERT_TRUE(WriteReg(0x1A, 0x02 | c.mask));
        EXPECT_TRUE(chip.FaultLineHigh());
        ASSERT_TRUE(WriteReg(0x1A, 0x02));

        ASSERT_TRUE(WriteReg(0x14, 0x12));  // OUT3 and OUT6 off: they report nothing
        EXPECT_EQ(ReadReg(c.reg), 0x00);
        EXPECT_TRUE(chip.FaultLineHigh());
        ASSERT_TRUE(WriteReg(0x14, 0x00));

        (chip.*c.inject)(3, false);
        (chip.*c.inject)(6, false);
        EXPECT_EQ(ReadReg(c.reg), 0x00);
        EXPECT_TRUE(chip.FaultLineHigh());
    }
}

TEST_F(Chip, OverTemperatureShutsDownAndCannotBeMasked) {
    EnableBoost();
    ASSERT_TRUE(Write({0x1A, 0x1F, 0xF0}));  // every mask set
    chip.SetOverTemperature(true);
    EXPECT_EQ(ReadReg(0x1C), 0x03);  // OT and OTW
    EXPECT_FALSE(chip.FaultLineHigh());
    for (uint8_t r = 0x21; r <= 0x28; ++r) EXPECT_EQ(ReadReg(r), 0x00);
    chip.SetOverTemperature(false);
    EXPECT_EQ(ReadReg(0x1C), 0x00);
    EXPECT_TRUE(chip.FaultLineHigh());
    EXPECT_EQ(ReadReg(0x22), 46);
}

TEST(ChipOptions, DeviceSpecInjectsFaultsAndPec) {
    Vx7100 chip;
    std::string error;
    ASSERT_TRUE(chip.ApplyOptions(
        vkit::ParseDeviceSpec("module:fw=1.5.43:open=1+3:short=6:shortgnd=2:ot=1:pec=1"), &error))
        << error;
    EXPECT_EQ(chip.Peek(0x17), 0x05);
    EXPECT_EQ(chip.Peek(0x18), 0x02);
    EXPECT_EQ(chip.Peek(0x19), 0x20);
    EXPECT_EQ(chip.Peek(0x1C), 0x03);
    EXPECT_EQ(chip.Peek(0x02), 0x21);
    EXPECT_FALSE(chip.FaultLineHigh());

    for (const char* bad : {"module:open=7", "module:short=1-2", "module:ot=yes", "module:pec=2"}) {
        Vx7100 fresh;
        error.clear();
        EXPECT_FALSE(fresh.ApplyOptions(vkit::ParseDeviceSpec(bad), &error)) << bad;
        EXPECT_NE(error.find("VX7100"), std::string::npos) << bad;
        EXPECT_TRUE(fresh.FaultLineHigh()) << bad;
        EXPECT_EQ(fresh.Peek(0x02), 0x01) << bad;
    }
}

// The control file changes the running chip's conditions: faults come and go,
// a weak string draws less, the device options stay the floor, and a bad file
// changes nothing.
TEST_F(Chip, ControlFileChangesConditionsWhileRunning) {
    char dir[] = "/tmp/vkit-ctl-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/chip.ctl";
    auto put = [&](const std::string& text) {  // replaced whole, as an editor saves
        const std::string tmp = path + ".tmp";
        FILE* f = std::fopen(tmp.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs(text.c_str(), f);
        std::fclose(f);
        ASSERT_EQ(std::rename(tmp.c_str(), path.c_str()), 0);
    };
    std::string error;
    ASSERT_TRUE(chip.ApplyOptions(vkit::ParseDeviceSpec("module:open=6:control=" + path), &error))
        << error;
    EnableBoost();
    EXPECT_EQ(ReadReg(0x17), 0x20);  // no file yet: the device options
    EXPECT_EQ(ReadReg(0x24), 46);

    put("# demo\nopen=3\nload2=50 short=1\n");
    EXPECT_EQ(ReadReg(0x17), 0x04);  // the file's open= replaces the option's
    EXPECT_EQ(ReadReg(0x19), 0x01);
    EXPECT_EQ(ReadReg(0x22), 46);
    EXPECT_EQ(ReadReg(0x23), 23);
    EXPECT_EQ(ReadReg(0x24), 0);
    EXPECT_FALSE(chip.FaultLineHigh());

    put("ot=1");
    EXPECT_EQ(ReadReg(0x1C) & 0x03, 0x03);
    EXPECT_EQ(ReadReg(0x17), 0x20);  // back to the option's open=6
    EXPECT_EQ(ReadReg(0x22), 0);

    for (const char* bad : {"open=9", "load3=101", "colour=red"}) {
        put(bad);
        EXPECT_EQ(ReadReg(0x1C) & 0x03, 0x03) << bad;  // unchanged
    }
    std::remove(path.c_str());
    EXPECT_EQ(ReadReg(0x1C) & 0x03, 0x00);
    EXPECT_EQ(ReadReg(0x17), 0x20);
    EXPECT_EQ(ReadReg(0x23), 46);
    rmdir(dir);
}

// A control path naming a device, FIFO or folder is ignored at once: reading
// /dev/zero never ends and opening a FIFO without a writer blocks.
TEST_F(Chip, ControlFileThatIsNotARegularFileIsIgnored) {
    char dir[] = "/tmp/vkit-ctl-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string fifo = std::string(dir) + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {std::string("/dev/zero"), fifo, std::string(dir)}) {
        Vx7100 fresh;
        std::string error;
        EXPECT_TRUE(fresh.ApplyOptions(vkit::ParseDeviceSpec("module:open=6:control=" + path), &error))
            << path << ": " << error;
        EXPECT_EQ(fresh.Peek(0x17), 0x20) << path;  // the device options hold
    }
    std::remove(fifo.c_str());
    rmdir(dir);
}

}  // namespace
