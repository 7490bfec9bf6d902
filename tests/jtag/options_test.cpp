// The programmer's option parser and number reader, in-process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "JTAG_TAP_Interface.h"
#include "TarnJTAG_Options.h"

namespace {

// Resets every option with a TCK rate of 10000000.0 before parsing, so each call starts from the
// same defaults. It then puts a program name first as argv[0] and ends argv with a null pointer,
// as a C main receives them. The words are taken by value, so the &w[0] pointers stay valid until
// Parse_Options returns.
OptionsOutcome Parse(std::vector<std::string> words) {
    Reset_Options(10000000.0);
    words.insert(words.begin(), "TarnJTAG_Standalone");
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(&w[0]);
    argv.push_back(nullptr);
    return Parse_Options(static_cast<int>(words.size()), argv.data());
}

// Worked cases: "70000" is 0x11170 and keeps only its low 16 bits, 0x1170 = 4464. "0x12345"
// likewise keeps 0x2345. "12abc" stops at the first non-digit, giving 12. A bare prefix or no
// digits gives 0, and "-1" wraps to 0xFFFF.
TEST(Options, NumbersAreHexWithAPrefixElseDecimalAndTruncatedTo16Bits) {
    const struct {
        const char* text;
        uint16_t value;
    } cases[] = {{"$1F", 0x1F}, {"0x0403", 0x0403}, {"0XaBcD", 0xABCD},
                 {"256", 256},  {"70000", 4464},    {"0x12345", 0x2345},
                 {"12abc", 12}, {"abc", 0},         {"0x", 0},
                 {"$", 0},      {"-1", 0xFFFF}};
    for (const auto& c : cases) EXPECT_EQ(get_uint16_number(c.text), c.value) << c.text;
}

// Lower-case letters act like their capitals. "-w" has nothing after it in its word, so it takes
// the next word, "main.hex". "-a0x100" takes "0x100" from its own word.
TEST(Options, GroupedLettersCaseAndArgumentPlacement) {
    // A letter with an argument takes the rest of its word.
    ASSERT_EQ(Parse({"-c-", "-v-", "-w", "main.hex", "-a0x100", "-L", "0x200", "-Z", "$BEEF"}),
              OptionsOutcome::Run);
    EXPECT_FALSE(opt_Load_And_Verify);
    EXPECT_EQ(opt_filename, "main.hex");
    EXPECT_FALSE(opt_interactive);
    EXPECT_EQ(opt_load, 1);
    EXPECT_EQ(opt_addr, 0x100);
    EXPECT_EQ(opt_length, 0x200u);
    EXPECT_TRUE(opt_crc);
    EXPECT_EQ(expected_crc16, 0xBEEF);
}

// Whichever of -C and -W comes last decides connect and reset. -C- after -W switches both off,
// while -W after -C- switches them back on. -V with an argument other than "-" turns on verify,
// connect and reset together.
TEST(Options, ConnectAndResetFollowTheOrderOfCAndW) {
    Parse({"-C-", "-Wmain.hex"});
    EXPECT_TRUE(opt_auto_connect && opt_auto_reset_jtag);
    Parse({"-Wmain.hex", "-C-"});
    EXPECT_FALSE(opt_auto_connect || opt_auto_reset_jtag);
    Parse({"-V-"});  // plain load; reset follows connect, still off
    EXPECT_FALSE(opt_Load_And_Verify || opt_auto_connect || opt_auto_reset_jtag);
    Parse({"-Vx"});
    EXPECT_TRUE(opt_auto_connect && opt_auto_reset_jtag && opt_Load_And_Verify);
}

// "-uP" shows the letter after -U is read in either case. "-US+" gives SelfPowered 1 and "-US?"
// gives 0. Manufacturer keeps "FTDI" because no option here sets it. The checks expect EEPROM
// programming to connect without resetting the target and without the interactive menu.
TEST(Options, EepromOptionsFillTheProgramData) {
    Parse({"-UV0x0403", "-uP0x6001", "-UDBench", "-UNFT123456789", "-UI500", "-US+", "-UQ9"});
    EXPECT_EQ(opt_ftData.VendorId, 0x0403);
    EXPECT_EQ(opt_ftData.ProductId, 0x6001);
    EXPECT_STREQ(opt_ftData.Description, "Bench");
    EXPECT_STREQ(opt_ftData.SerialNumber, "FT123456789");
    EXPECT_EQ(opt_ftData.MaxPower, 500);
    EXPECT_EQ(opt_ftData.SelfPowered, 1);
    EXPECT_STREQ(opt_ftData.Manufacturer, "FTDI");
    EXPECT_TRUE(opt_program_eeprom && opt_auto_connect);
    EXPECT_FALSE(opt_interactive || opt_auto_reset_jtag);

    // The 400-character description is cut to kPathMax - 1 characters, which leaves room for the
    // terminating null.
    Parse({"-UD" + std::string(400, 'x'), "-US?"});  // cut to its buffer
    EXPECT_EQ(std::string(opt_ftData.Description).size(), static_cast<size_t>(kPathMax - 1));
    EXPECT_EQ(opt_ftData.SelfPowered, 0);
    Parse({"-UQ9"});  // another letter after U changes nothing
    EXPECT_FALSE(opt_program_eeprom);
    EXPECT_TRUE(opt_interactive);
}

// Help comes from -h, -?, an unknown letter (-k) and -Y with no argument. "-:" alone gives
// BadArguments. In "-Hc+", H asks for help and the rest of the word is still parsed, so c+ turns
// on connect.
TEST(Options, HelpErrorsAndTheEndOfOptions) {
    EXPECT_EQ(Parse({"-h"}), OptionsOutcome::Help);
    EXPECT_EQ(Parse({"-?"}), OptionsOutcome::Help);
    EXPECT_EQ(Parse({"-k"}), OptionsOutcome::Help);
    EXPECT_EQ(Parse({"-Y"}), OptionsOutcome::Help);
    EXPECT_EQ(Parse({"-C+:"}), OptionsOutcome::Run);   // the colon is the argument of C
    EXPECT_EQ(Parse({"-Hc+"}), OptionsOutcome::Help);  // grouped: help, then -C with "+"
    EXPECT_TRUE(opt_auto_connect);
    EXPECT_EQ(Parse({"-:"}), OptionsOutcome::BadArguments);
    // Nothing after "--" is parsed, and parsing also stops at a first word that is not an option,
    // so -Wmain.hex is ignored and opt_load stays 0 in both runs.
    EXPECT_EQ(Parse({"-Z?", "--", "-Wmain.hex"}), OptionsOutcome::Run);
    EXPECT_TRUE(opt_diagnostic_progressive_crc);
    EXPECT_EQ(opt_load, 0);
    EXPECT_EQ(Parse({"file", "-Wmain.hex"}), OptionsOutcome::Run);
    EXPECT_EQ(opt_load, 0);
    // The -Y rate is read as a floating-point number, so exponent notation is accepted.
    Parse({"-Y2.5e6"});
    EXPECT_DOUBLE_EQ(opt_TCK_Rate_Hz, 2500000.0);
}

}  // namespace
