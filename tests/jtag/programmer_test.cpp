// Programming runs of TarnJTAG_Standalone on the virtual TOLV targets, checked by
// the flash the target kept and by decoding the adapter's pin trace.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "program_runner.h"
#include "tap_trace_decoder.h"

namespace jtagtest {
namespace {

// The size of the flash file the virtual target keeps, 64 KiB, which is also the address space the
// stream parser fills.
constexpr size_t kFlashSize = 0x10000;

// The image must sit at address 0 and every byte after it must be erased to 0xFF. The size
// assertion is what keeps the loop's indexing up to kFlashSize in bounds.
void ExpectFlashHolds(const ProgramRunner& p, const std::vector<uint8_t>& image) {
    const std::vector<uint8_t> flash = p.Flash();
    ASSERT_EQ(flash.size(), kFlashSize);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin())) << "image bytes differ";
    size_t notErased = 0;
    for (size_t a = image.size(); a < kFlashSize; ++a) notErased += flash[a] != 0xFF;
    EXPECT_EQ(notErased, 0u) << "bytes beyond the image are not 0xFF";
}

// A successful run leaves the target running its new application.
void ExpectSuccess(const ProgramRunner& p, const RunResult& r) {
    EXPECT_EQ(p.Cpu(), "application");
    // Only the last 3000 characters of the output are shown on failure, which is where the end of
    // the run is reported.
    EXPECT_EQ(r.exitCode, 0) << r.output.substr(r.output.size() > 3000 ? r.output.size() - 3000
                                                                       : 0);
    EXPECT_NE(r.output.find("CRC-16 verified for entire device."), std::string::npos);
    EXPECT_NE(r.output.find("\nSuccess.\n"), std::string::npos);
    EXPECT_NE(r.output.find("Exit code = 0 EXIT_CODE_SUCCESS"), std::string::npos);
}

// The memory image the load frames of an ICDEBUG byte stream write, and how many
// frames of each load command it holds.
struct Frames {
    // Starts fully erased, so addresses no load frame writes read as 0xFF.
    std::vector<uint8_t> memory = std::vector<uint8_t>(kFlashSize, 0xFF);
    std::map<int, int> loads;
};

// Each load frame (0x10, 0x50, 0x90, 0xD0) is the command byte, a count n, a little-endian address
// and n data bytes. For example, 50 02 00 10 AA BB puts AA at 0x1000 and BB at 0x1001, and the
// next frame starts 6 bytes later. Other known commands are skipped by fixed total lengths that
// include the command byte, and any other byte is skipped alone.
Frames ParseBootloaderStream(const std::vector<uint8_t>& s) {
    Frames f;
    for (size_t i = 0; i < s.size();) {
        const uint8_t cmd = s[i];
        if ((cmd == 0x10 || cmd == 0x50 || cmd == 0x90 || cmd == 0xD0) && i + 4 <= s.size()) {
            const size_t n = s[i + 1], a = s[i + 2] | s[i + 3] << 8;
            // Data is clipped to both the end of the stream and the end of the flash, so a
            // truncated or out-of-range frame cannot index past either buffer.
            for (size_t k = 0; k < n && i + 4 + k < s.size() && a + k < kFlashSize; ++k)
                f.memory[a + k] = s[i + 4 + k];
            ++f.loads[cmd];
            // Advances by the declared count even when the stream ends sooner, which ends the
            // loop.
            i += 4 + n;
        } else if (cmd == 0x30) {
            i += 6;
        } else if (cmd == 0xB0) {
            i += 5;
        } else if (cmd == 0x03) {
            i += 34;
        } else if (cmd == 0x0A) {
            i += 2;
        } else {
            ++i;
        }
    }
    return f;
}

// Every decoder error becomes a test failure. The scans may only load the instructions 2 and 4,
// and under instruction 4 they may only send the values 0 and 1. Every DR scan under instruction 2
// must keep its two low bits at zero.
void ExpectLegalTrace(const TapTraceReport& t) {
    for (const auto& e : t.errors) ADD_FAILURE() << e;
    ASSERT_FALSE(t.scans.empty());
    std::set<uint32_t> irs, sysprog;
    for (const TapScan& s : t.scans) {
        if (s.ir) irs.insert(s.value);
        if (!s.ir && s.irAtScan == 4) sysprog.insert(s.value);
        if (!s.ir && s.irAtScan == 2) {
            EXPECT_EQ(s.value & 3, 0u) << "status bits sent";
        }
    }
    EXPECT_EQ(irs, (std::set<uint32_t>{2, 4}));
    EXPECT_EQ(sysprog, (std::set<uint32_t>{0, 1}));
    // Entering the bootloader: SYSPROG_SRC_JTAG, ICDEBUG, and ICDEBUG again after
    // the reset pulse; leaving: SYSPROG_NOP, then (after the pulse) ICDEBUG and the
    // debug NOP the application answers.
    ASSERT_GE(t.scans.size(), 4u);
    EXPECT_TRUE(t.scans[0].ir && t.scans[0].value == 4);
    EXPECT_TRUE(!t.scans[1].ir && t.scans[1].irAtScan == 4 && t.scans[1].value == 1);
    EXPECT_TRUE(t.scans[2].ir && t.scans[2].value == 2);
    EXPECT_TRUE(t.scans[3].ir && t.scans[3].value == 2);
    const size_t n = t.scans.size();
    EXPECT_TRUE(t.scans[n - 4].ir && t.scans[n - 4].value == 4);
    EXPECT_TRUE(!t.scans[n - 3].ir && t.scans[n - 3].irAtScan == 4 && t.scans[n - 3].value == 0);
    EXPECT_TRUE(t.scans[n - 2].ir && t.scans[n - 2].value == 2);
    EXPECT_TRUE(!t.scans[n - 1].ir && t.scans[n - 1].irAtScan == 2 &&
                t.scans[n - 1].value == 0x20u << 2);
    // At least one TDO read must appear, or the run never listened to the target.
    EXPECT_GT(t.tdoReads, 0u);
}

TEST(Programmer, LoadsAndVerifiesTolva1AndThePinTraceIsALegalTapWalk) {
    ProgramRunner p;
    const auto image = p.MakeImage("main", 4096, 1);
    const RunResult r = p.Run("-Wmain.hex", "tolva1", "", true);
    ExpectSuccess(p, r);
    ExpectFlashHolds(p, image);
    EXPECT_NE(r.output.find("Only one TOLV bootloader found"), std::string::npos);
    EXPECT_NE(r.output.find("These are the expected values for TOLVA1"), std::string::npos);
    // With a 4096-byte image in 128-byte chunks, the last chunk starts at 0x1000 - 0x80 = 0x0f80.
    EXPECT_NE(r.output.find("Load And Verify Code:\taddr=0x0f80\tcount=128"), std::string::npos);

    const TapTraceReport t = DecodeTapTrace(ReadFile(p.Path("trace.txt")));
    ExpectLegalTrace(t);
    const std::vector<uint8_t> stream = t.IcdebugBytes();
    ASSERT_GE(stream.size(), 2u);
    EXPECT_EQ(stream[0], 0x00);  // the prompt check
    EXPECT_EQ(stream[1], 0x04);  // the first status read
    const Frames f = ParseBootloaderStream(stream);
    // 4096 / 128 = 32 frames of command 0x50. Rebuilding memory from the decoded pin trace must
    // give the same bytes as the flash file.
    EXPECT_EQ(f.loads.at(0x50), 32);  // 4096 bytes in 128-byte chunks
    EXPECT_TRUE(std::equal(image.begin(), image.end(), f.memory.begin()));
}

TEST(Programmer, PlainLoadsOnTolvb2UseFixedLengthFrames) {
    ProgramRunner p;
    const auto image = p.MakeImage("main", 1000, 2);
    const RunResult r = p.Run("-V- -Wmain.hex", "tolvb2", "", true);
    ExpectSuccess(p, r);
    ExpectFlashHolds(p, image);
    EXPECT_NE(r.output.find("These are the expected values for TOLVB2"), std::string::npos);
    EXPECT_NE(r.output.find("CRC (entire device) = 0x"), std::string::npos);
    // The progressive diagnostic: lengths L - 3 ... L + 3 around the 64 KiB code memory.
    EXPECT_EQ(Count(r.output, "buf.calculate_CRC16_LSBfirst(progressive, 0.."), 7u);
    EXPECT_NE(r.output.find("(progressive, 0..0xfffc, last value = 0xff,"), std::string::npos);
    EXPECT_NE(r.output.find("(progressive, 0..0x10002, last value = 0x00,"), std::string::npos);
    const TapTraceReport t = DecodeTapTrace(ReadFile(p.Path("trace.txt")));
    ExpectLegalTrace(t);
    const Frames f = ParseBootloaderStream(t.IcdebugBytes());
    // 1000 bytes are 62 full 16-byte chunks plus 8 left over. Because the last chunk is sent
    // full-length as well, that gives 63 frames.
    EXPECT_EQ(f.loads.at(0x90), 63);  // full 16-byte chunks, the last one too
    EXPECT_EQ(f.loads.count(0xD0), 0u);
}

// Without -V-, -W loads with load-and-verify; here that is checked on the other target type.
TEST(Programmer, LoadAndVerifyOnTolvb2) {
    ProgramRunner p;
    const auto image = p.MakeImage("main", 600, 3);
    ExpectSuccess(p, p.Run("-Wmain.hex", "tolvb2"));
    ExpectFlashHolds(p, image);
}

TEST(Programmer, PlainLoadsOnTolva1AndReprogrammingOverOldContents) {
    ProgramRunner p;
    p.MakeImage("old", 3000, 4);
    // Both runs share one state directory. The second image is 2000 bytes over a 3000-byte old
    // image, so ExpectFlashHolds also proves bytes 2000 to 2999 were erased.
    ExpectSuccess(p, p.Run("-W old.hex -V-", "tolva1"));
    const auto image = p.MakeImage("main", 2000, 5);
    ExpectSuccess(p, p.Run("-V- -Wmain.hex", "tolva1"));
    ExpectFlashHolds(p, image);
}

// A cell that fails its first programming: load-and-verify retries the chunk,
// a plain load leaves it wrong and the whole-device CRC catches it.
TEST(Programmer, FlakyCellIsRetriedByVerifyAndCaughtByTheCrcOtherwise) {
    ProgramRunner p;
    const auto image = p.MakeImage("main", 1024, 6);
    // The flaky address 0x123 lies inside the 1024-byte image, so one chunk hits the failing cell.
    const RunResult verified = p.Run("-Wmain.hex", "tolva1:flaky=0x123");
    ExpectSuccess(p, verified);
    EXPECT_NE(verified.output.find(" ~!~ retry ~!~ "), std::string::npos);
    EXPECT_NE(verified.output.find("Bootloader_ERROR_VERIFY_FAILED"), std::string::npos);
    ExpectFlashHolds(p, image);

    // The same runner and state directory are used, so this plain load programs over the verified
    // image. It must still end in exit code 51 because the whole-device CRC differs.
    const RunResult plain = p.Run("-V- -Wmain.hex", "tolva1:flaky=0x123");
    EXPECT_EQ(plain.exitCode, 51);
    EXPECT_NE(plain.output.find("*** Error: CRC-16 does not match."), std::string::npos);
    EXPECT_EQ(plain.output.find("Success."), std::string::npos);
    EXPECT_NE(plain.output.find("\nFailed: the device CRC-16 does not match the file.\n"),
              std::string::npos);
    EXPECT_NE(plain.output.find("EXIT_CODE_CRC16_MISMATCH"), std::string::npos);
}

TEST(Programmer, FailuresEndWithTheirExitCodes) {
    ProgramRunner p;
    p.MakeImage("main", 256, 7);
    std::string hex = ReadFile(p.Path("main.hex"));
    // With LF line ends, the newline is followed by ':', two count digits, four address digits and
    // two type digits. Offset 12 is therefore the first digit of the record's second data byte.
    hex[hex.find('\n') + 12] = 'G';  // a data digit of the second record
    WriteFile(p.Path("bad.hex"), hex);

    struct Case {
        const char* args;
        const char* devices;
        int exitCode;
        const char* text;
    };
    // Each row gives the options, the VKIT_DEVICES list, the expected exit code and a text the
    // output must contain. An empty device list means no adapter. The last two rows show that an
    // unknown option or a missing argument prints the usage and exits with 0.
    const Case cases[] = {
        {"-Wmain.hex", "", 10, "*** Fatal Error: No JTAG hardware found."},
        {"-Wmain.hex", "tolva1:noprompt=1", 10, "No valid TOLV bootloader connection found"},
        {"-Wmain.hex", "tolvb2:banner=ROM\\x20v9", 10, "*** Fatal Error: No JTAG hardware found."},
        {"-Wmissing.hex", "tolva1", 20, "*** Fatal Error: Unable to read hex file"},
        {"-Wbad.hex", "tolvb2", 1, "*** Fatal Error: invalid hex digit in intel hex file"},
        {"-:", "tolva1", 2, "    -V-            Load_Code insted of Load_And_Verify_Code"},
        {"-x", "", 0, "\nUnknown option: -x\n    -D+ "},
        {"-W", "", 0, "\nArgument expected for the -W option\n    -D+ "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.args) + " on '" + c.devices + "'");
        const RunResult r = p.Run(c.args, c.devices);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
        EXPECT_NE(r.output.find(c.text), std::string::npos) << r.output;
        // No failing case may claim success anywhere in its output.
        EXPECT_EQ(r.output.find("Success."), std::string::npos);
    }
}

// Files the review fed the programmer: each either programs exactly what it holds or
// fails with exit code 20 before the chip is touched.
TEST(Programmer, HexFilesProgramWhatTheyHoldOrFailBeforeTheErase) {
    // CR characters are dropped first and each LF is then rewritten. This gives CR-only and CRLF
    // copies whatever line ends objcopy wrote.
    ProgramRunner p;
    const auto image = p.MakeImage("main", 1000, 8);
    std::string cr, crlf;  // from the tool's own line ends, whichever they are
    for (char c : ReadFile(p.Path("main.hex"))) {
        if (c == '\r') continue;
        cr += c == '\n' ? '\r' : c;
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    // Prefixes the UTF-8 byte order mark, so this run shows that the mark and bare-CR line ends
    // are both accepted.
    WriteFile(p.Path("cr.hex"), "\xEF\xBB\xBF" + cr);
    ExpectSuccess(p, p.Run("-Wcr.hex", "tolvb2"));
    ExpectFlashHolds(p, image);

    WriteFile(p.Path("empty.hex"), ":00000001FF\r\n");
    // The same data moved to address 0x10000, just past the 64 KiB image.
    std::system(("cd '" + p.Dir() +
                 "' && objcopy -I binary -O ihex --change-addresses 0x10000 main.bin high.hex")
                    .c_str());
    std::string garbage = crlf;
    // Inserts "ZZ" before the first line end, which is right after that record's checksum digits.
    garbage.insert(garbage.find("\r\n"), "ZZ");
    WriteFile(p.Path("garbage.hex"), garbage);
    const struct {
        const char* file;
        const char* message;
    } cases[] = {
        {"empty.hex", "empty.hex holds no data records"},
        {"high.hex", "lies beyond the image of 0x10000 bytes"},
        {"garbage.hex", "Characters after the checksum"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const RunResult r = p.Run(std::string("-W") + c.file, "tolva1");
        EXPECT_EQ(r.exitCode, 20) << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        EXPECT_EQ(r.LastWords(), "*** Fatal Error: Unable to read hex file");
        EXPECT_EQ(r.output.find("Erasing target device..."), std::string::npos);
        // The run on cr.hex left this image in flash. Since each bad file fails before erasing, it
        // must still be there.
        ExpectFlashHolds(p, image);  // still the image of the first run
    }
}

// SYSPROG outlives a target reset; a target whose TAP reset leaves it as well still
// ends up running the application.
TEST(Programmer, TheApplicationStartsAlsoWhenTheTapResetKeepsSysprog) {
    ProgramRunner p;
    const auto image = p.MakeImage("main", 700, 9);
    ExpectSuccess(p, p.Run("-V- -Wmain.hex", "tolva1:keep_sysprog=1"));
    ExpectFlashHolds(p, image);
}

TEST(Programmer, UnusableTckRatesAndLongFileNames) {
    ProgramRunner p;
    // Each rate must be rejected with exit code 2 before any adapter search, so the "No JTAG
    // hardware" message must not appear.
    for (const char* rate : {"nan", "inf", "-inf", "1e300"}) {
        const RunResult r = p.Run(std::string("-Y") + rate + " -C+", "tolva1");
        EXPECT_EQ(r.exitCode, 2) << r.output;
        EXPECT_NE(r.output.find(std::string("\nInvalid TCK rate for the -Y option: ") + rate),
                  std::string::npos)
            << r.output;
        EXPECT_EQ(r.output.find("No JTAG hardware found."), std::string::npos);
    }
    // A name longer than 259 characters is used whole, not cut to another file's name.
    std::string dir = p.Path(std::string(120, 'd'));
    std::string relative = std::string(120, 'd');
    for (int i = 0; i < 2; ++i) {
        dir += "/" + std::string(120, 'e');
        relative += "/" + std::string(120, 'e');
    }
    std::system(("mkdir -p '" + dir + "'").c_str());
    const auto image = p.MakeImage("main", 300, 10);
    std::system(("cp '" + p.Path("main.hex") + "' '" + dir + "/main.hex'").c_str());
    ExpectSuccess(p, p.Run("-W" + relative + "/main.hex", "tolvb2"));
    ExpectFlashHolds(p, image);
}

TEST(Programmer, EepromIdentityIsProgrammedWithoutTargetResetOrMenus) {
    ProgramRunner p;
    // The double quotes survive into the shell command and keep "Bench JTAG" as one argument.
    const RunResult r = p.Run("-UV0x0403 -UP0x6001 -UD\"Bench JTAG\" -US+", "tolvb2");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("  opt_ftData.VendorId = 0x0403\n  opt_ftData.ProductId = 0x6001\n"
                            "  opt_ftData.Description = \"Bench JTAG\"\n"),
              std::string::npos);
    EXPECT_NE(r.output.find("New USB VID,PID values will be effective after USB is re-plugged."),
              std::string::npos);
    // Programming the EEPROM must neither reset the target nor open the menu. The virtual
    // adapter's EEPROM file is checked afterwards.
    EXPECT_EQ(r.output.find("Resetting target system..."), std::string::npos);
    EXPECT_EQ(r.output.find("interactive main menu"), std::string::npos);
    const std::string eeprom = ReadFile(p.StateDir() + "/dev0-eeprom.ini");
    EXPECT_NE(eeprom.find("vid=0x0403"), std::string::npos) << eeprom;
    EXPECT_NE(eeprom.find("pid=0x6001"), std::string::npos);
    EXPECT_NE(eeprom.find("description=Bench JTAG"), std::string::npos);
    EXPECT_NE(eeprom.find("self_powered=1"), std::string::npos);
}

TEST(Programmer, SlowRateIsRaisedToTheMinimumAndTheTwoTargetsAreFound) {
    ProgramRunner p;
    // The 1000 Hz rate is below the accepted range, so it is ignored rather than rejected. Two
    // targets are listed, so the program must choose between two ports.
    const RunResult r = p.Run("-Y1000 -C+ -Z?", "tolva1,tolvb2");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("\n  Ignoring invalid TCK rate request."), std::string::npos);
    EXPECT_NE(r.output.find("TOLV bootloaders found on multiple ports ( USB:0 USB:1 )"),
              std::string::npos);
    const size_t selected = r.output.find("\nSelected TOLV bootloader ");
    ASSERT_NE(selected, std::string::npos) << r.output;
    // " on USB:1" is 9 characters long, so the selected line must end right after it: the port
    // chosen is USB:1.
    EXPECT_EQ(r.output.find('\n', selected + 1), r.output.find(" on USB:1\n", selected) + 9);
    EXPECT_NE(r.output.find("These are the expected values for TOLVB2"), std::string::npos);
    // -C+ keeps the menu; the empty input leaves it.
    EXPECT_NE(r.output.find("TARNJTAG interactive main menu"), std::string::npos);
}

#ifdef TARN_HAVE_OPEN_FTDI
// The open-source backend, chosen because no D2XX library is named or installed,
// over libftdi1 and the virtual USB bus: the same run programs the same flash.
TEST(Programmer, OpenSourceBackendProgramsTheFlashAndTheAdapterIdentity) {
    ProgramRunner p;
    p.UseOpenSourceBackend();
    const auto image = p.MakeImage("main", 4096, 7);
    const RunResult r = p.Run("-Wmain.hex", "tolva1");
    ExpectSuccess(p, r);
    ExpectFlashHolds(p, image);
    EXPECT_NE(r.output.find("FT232R on USB:0"), std::string::npos) << r.output;

    // FT_EE_Read and FT_EE_Program of the signed record through libftdi1's
    // EEPROM image: the next plug-in enumerates the new identity.
    const RunResult id = p.Run("-UV0x0403 -UP0x6001 -UD\"Bench JTAG\" -US+", "tolvb2");
    EXPECT_EQ(id.exitCode, 0) << id.output;
    const std::string eeprom = ReadFile(p.StateDir() + "/dev0-eeprom.ini");
    // Beside the fields set on the command line, the file must also hold serial and max_power
    // values that no option here sets.
    for (const char* line : {"vid=0x0403\n", "pid=0x6001\n", "description=Bench JTAG\n",
                             "serial=VKJ00000\n", "self_powered=1\n", "max_power=100\n"})
        EXPECT_NE(eeprom.find(line), std::string::npos) << line << eeprom;
    // The output must not contain "unexpected" anywhere.
    EXPECT_EQ(id.output.find("unexpected"), std::string::npos) << id.output;
}
#endif

}  // namespace
}  // namespace jtagtest
