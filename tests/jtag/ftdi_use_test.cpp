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
#include "TarnJTAG_Program.h"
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

// The adapter's identity as a new process sees it: plugged in again with the EEPROM
// the state directory kept, listed (its pair named when not FTDI's), read back whole.
struct ReadBack {
    ReadBack(const std::string& stateDir, const char* devices, int index = 0, uint16_t vid = 0x0403,
             uint16_t pid = 0x0000) {
        setenv("TARN_FTD2XX_LIBRARY", TARN_LIB_DIR "/libvkit_ftd2xx.so", 1);
        setenv("VKIT_DEVICES", devices, 1);
        setenv("VKIT_STATE_DIR", stateDir.c_str(), 1);
        unsetenv("VKIT_TRACE");
        FTDI_DLL* dll = CreateTheFTDIdll();
        if (vid != 0x0403) {
            EXPECT_EQ(dll->FT_SetVIDPID(vid, pid), FT_OK);
        }
        FT_HANDLE h = nullptr;
        EXPECT_EQ(dll->FT_Open(index, &h), FT_OK);
        FT_DWORD type = 0;
        char listedSerial[64];
        EXPECT_EQ(dll->FT_GetDeviceInfo(h, &type, &id, listedSerial, listedDescription, nullptr),
                  FT_OK);
        rec.Signature1 = FT_PROGRAM_DATA_SIGNATURE1;
        rec.Signature2 = FT_PROGRAM_DATA_SIGNATURE2;
        rec.Version = FT_PROGRAM_DATA_VERSION;
        rec.Manufacturer = manufacturer;
        rec.ManufacturerId = manufacturerId;
        rec.Description = description;
        rec.SerialNumber = serial;
        EXPECT_EQ(dll->FT_EE_Read(h, &rec), FT_OK);
        EXPECT_STREQ(description, listedDescription);
        EXPECT_EQ(dll->FT_Close(h), FT_OK);
    }
    FT_DWORD id = 0;
    char listedDescription[64] = {};
    char manufacturer[32] = {}, manufacturerId[16] = {}, description[64] = {}, serial[16] = {};
    FT_PROGRAM_DATA rec{};
};

TEST(FtdiUse, EepromRecordIsReadWholeAndOnlyTheAskedFieldsChange) {
    ProgramRunner p;
    WriteFile(p.StateDir() + "/dev0-eeprom.ini",
              "[eeprom]\nvid=0x0b6a\npid=0x434d\nmanufacturer=Orvane\nmanufacturer_id=OR\n"
              "description=Old name\nserial=KEEP1234\nmax_power=90\npnp=1\nself_powered=0\n"
              "remote_wakeup=0\nchip_fields=" +
                  std::string(2 * 35, '0') + "01\n");  // InvertRTS
    const RunResult r = p.Run("-UV0x0403 -UP0x6010 -UD\"Bench JTAG\" -US+", "tolvb2", "", true);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("New USB VID,PID values will be effective after USB is re-plugged."),
              std::string::npos);
    const std::string trace = ReadFile(p.Path("trace.txt"));
    const size_t read = trace.find(" FT_EE_Read "), program = trace.find(" FT_EE_Program ");
    ASSERT_NE(read, std::string::npos) << trace;
    ASSERT_NE(program, std::string::npos);
    EXPECT_LT(read, program);
    // The identity after a replug (the library loaded afresh): what was asked, the
    // rest as it was.
    ReadBack back(p.StateDir(), "tolvb2");
    EXPECT_EQ(back.id, 0x04036010u);
    EXPECT_STREQ(back.listedDescription, "Bench JTAG");
    EXPECT_EQ(back.rec.SelfPowered, 1);
    EXPECT_EQ(back.rec.MaxPower, 90);
    EXPECT_STREQ(back.serial, "KEEP1234");
    EXPECT_STREQ(back.manufacturer, "Orvane");
    EXPECT_STREQ(back.manufacturerId, "OR");
    EXPECT_EQ(back.rec.InvertRTS, 1) << "the chip's own settings are kept";
    const std::string eeprom = ReadFile(p.StateDir() + "/dev0-eeprom.ini");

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

// An adapter that already carries the pair the -UV/-UP options name is found by a
// search for that pair; without the options it stays out of FTDI's list.
TEST(FtdiUse, PairNamedByTheOptionsIsSearchedAfterTheKits) {
    ProgramRunner p;
    const char* kAdapter = "module,tolva1:vid=0x1234:pid=0x5678";
    const RunResult unnamed = p.Run("-UDRenamed", kAdapter);
    EXPECT_EQ(unnamed.exitCode, 10) << unnamed.output;

    const RunResult r = p.Run("-UV0x1234 -UP0x5678 -UDRenamed", kAdapter, "", true);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    const std::string trace = ReadFile(p.Path("trace.txt"));
    const size_t kit = trace.find("dev=- FT_SetVIDPID 0b6a 434d");
    const size_t named = trace.find("dev=- FT_SetVIDPID 1234 5678");
    ASSERT_NE(kit, std::string::npos) << trace.substr(0, 2000);
    ASSERT_NE(named, std::string::npos);
    EXPECT_LT(kit, named);
    EXPECT_LT(named, trace.find("dev=1 FT_Open\n"));
    EXPECT_LT(named, trace.find(" FT_EE_Program "));
    ExpectBitModeResetBeforeEachClose(trace);

    ReadBack back(p.StateDir(), kAdapter, 1, 0x1234, 0x5678);
    EXPECT_EQ(back.id, 0x12345678u);
    EXPECT_STREQ(back.description, "Renamed");
}

// The search puts every chip into bit-bang, an interface module's too, and the chip
// keeps its mode across FT_Close: after a run (one that finds no adapter, one that
// programs the adapter's EEPROM) every chip it touched was set back to mode 0 before
// it was closed, and the module still talks.
struct Run {
    const char* name;
    const char* devices;
    int exitCode;
};
void PrintTo(const Run& run, std::ostream* os) {
    *os << run.devices;
}
class ModuleAfterARun : public ::testing::TestWithParam<Run> {};

TEST_P(ModuleAfterARun, StillAnswers) {
    testsupport::TempDir tmp("tarn-ftdi-use");
    const std::string trace = tmp.Path() + "/trace.txt";
    setenv("TARN_FTD2XX_LIBRARY", TARN_LIB_DIR "/libvkit_ftd2xx.so", 1);
    setenv("VKIT_DEVICES", GetParam().devices, 1);
    setenv("VKIT_TRACE", trace.c_str(), 1);
    unsetenv("VKIT_STATE_DIR");
    char program[] = "TarnJTAG_Standalone", option[] = "-UDBench adapter";
    char* argv[] = {program, option, nullptr};
    EXPECT_EQ(TarnJTAG_Main(2, argv), GetParam().exitCode);
    ExpectBitModeResetBeforeEachClose(ReadFile(trace));
    EXPECT_NE(ReadFile(trace).find("dev=0 FT_SetBitMode 74 01"), std::string::npos);
    EXPECT_TRUE(TarnBoardConnectAnyUSB());
}

INSTANTIATE_TEST_SUITE_P(FtdiUse, ModuleAfterARun,
                         ::testing::Values(Run{"NoAdapterFound", "module", 10},
                                           Run{"AdapterProgrammed", "module,tolva1", 0}),
                         [](const ::testing::TestParamInfo<Run>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace jtagtest
