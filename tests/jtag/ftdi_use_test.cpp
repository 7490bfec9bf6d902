// The programmer's use of the D2XX library as FTDI documents it: the EEPROM record
// read whole and programmed back with only the asked fields changed, the kit's vendor
// id announced before the search, and every chip put into bit-bang returned to its
// reset mode before it is closed.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <map>
#include <string>

#include "JTAG_TAP_USB_KELPUSB.h"
#include "TARNCOMM.h"
#include "program_runner.h"

namespace jtagtest {
namespace {

// Every FT_Close of a chip that was set to bit-bang follows an FT_SetBitMode 00 00.
void ExpectBitModeResetBeforeEachClose(const std::string& trace) {
    std::map<std::string, bool> bitbang;  // device -> in bit-bang
    size_t closes = 0;
    for (size_t at = 0; at < trace.size();) {
        const size_t end = trace.find('\n', at);
        const std::string line = trace.substr(at, end - at);
        at = end == std::string::npos ? trace.size() : end + 1;
        const std::string dev = line.substr(0, line.find(' '));
        if (line.find(" FT_SetBitMode ") != std::string::npos)
            bitbang[dev] = line.find(" FT_SetBitMode 00 00") == std::string::npos;
        if (line.find(" FT_Close") != std::string::npos) {
            ++closes;
            EXPECT_FALSE(bitbang[dev]) << "closed in bit-bang: " << line;
        }
    }
    EXPECT_GT(closes, 0u);
}

TEST(FtdiUse, EepromRecordIsReadWholeAndOnlyTheAskedFieldsChange) {
    ProgramRunner p;
    WriteFile(p.StateDir() + "/dev0-eeprom.ini",
              "[eeprom]\nvid=0x0b6a\npid=0x434d\nmanufacturer=Orvane\nmanufacturer_id=OR\n"
              "description=Old name\nserial=KEEP1234\nmax_power=90\npnp=1\nself_powered=0\n"
              "remote_wakeup=0\n");
    const RunResult r = p.Run("-UV0x0403 -UP0x6010 -UD\"Bench JTAG\" -US+", "tolvb2", "", true);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("New USB VID,PID values will be effective after USB is re-plugged."),
              std::string::npos);
    const std::string trace = ReadFile(p.Path("trace.txt"));
    const size_t read = trace.find(" FT_EE_Read "), program = trace.find(" FT_EE_Program ");
    ASSERT_NE(read, std::string::npos) << trace;
    ASSERT_NE(program, std::string::npos);
    EXPECT_LT(read, program);
    const std::string eeprom = ReadFile(p.StateDir() + "/dev0-eeprom.ini");
    for (const char* line : {"vid=0x0403", "pid=0x6010", "description=Bench JTAG", "self_powered=1",
                             "serial=KEEP1234", "manufacturer=Orvane", "max_power=90"})
        EXPECT_NE(eeprom.find(line), std::string::npos) << line << "\n" << eeprom;

    // FTDI's limit: manufacturer and description together at most 40 characters.
    std::remove(p.Path("trace.txt").c_str());  // the trace is appended to
    const RunResult longer = p.Run("-UD" + std::string(35, 'x'), "tolvb2", "", true);
    EXPECT_EQ(longer.exitCode, 1) << longer.output;
    EXPECT_NE(longer.output.find("*** Error: the manufacturer \"Orvane\" and the description "
                                 "have 41 characters; the EEPROM holds at most 40"),
              std::string::npos)
        << longer.output;
    EXPECT_NE(longer.output.find("Unable to program USB VID,PID values."), std::string::npos);
    EXPECT_EQ(ReadFile(p.Path("trace.txt")).find(" FT_EE_Program "), std::string::npos);
    EXPECT_EQ(ReadFile(p.StateDir() + "/dev0-eeprom.ini"), eeprom);
    const RunResult serial = p.Run("-UN0123456789ABCDEF", "tolvb2");
    EXPECT_EQ(serial.exitCode, 1);
    EXPECT_NE(
        serial.output.find("the serial number has 16 characters; the EEPROM holds at most 15"),
        std::string::npos)
        << serial.output;
}

TEST(FtdiUse, KitVendorIdIsAnnouncedAndBitBangEndsBeforeEveryClose) {
    ProgramRunner p;
    p.MakeImage("main", 300, 31);
    const RunResult r = p.Run("-Wmain.hex", "module,tolva1", "", true);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    const std::string trace = ReadFile(p.Path("trace.txt"));
    const size_t announce = trace.find("dev=- FT_SetVIDPID 0b6a 434d");
    ASSERT_NE(announce, std::string::npos) << trace.substr(0, 2000);
    EXPECT_LT(announce, trace.find(" FT_Open"));
    ExpectBitModeResetBeforeEachClose(trace);
    EXPECT_NE(trace.find("dev=0 FT_SetBitMode 74 01"), std::string::npos);  // the module's chip
}

// The search puts every chip into bit-bang, an interface module's too; the chip keeps
// its mode across FT_Close, so without the reset the module could no longer talk.
TEST(FtdiUse, InterfaceModuleStillAnswersAfterTheAdapterSearch) {
    setenv("TARN_FTD2XX_LIBRARY", TARN_LIB_DIR "/libvkit_ftd2xx.so", 1);
    setenv("VKIT_DEVICES", "module", 1);
    unsetenv("VKIT_STATE_DIR");
    unsetenv("VKIT_TRACE");
    {
        JTAG_TAP_USB_KELPUSB hw;
        EXPECT_FALSE(hw.Connect());
    }
    EXPECT_TRUE(TarnBoardConnectAnyUSB());
}

}  // namespace
}  // namespace jtagtest
