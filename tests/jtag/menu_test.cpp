// The interactive menus, driven through standard input.
#include <gtest/gtest.h>

#include "program_runner.h"

namespace jtagtest {
namespace {

// Each key ends with a newline, as if typed at a prompt and followed by Enter.
std::string Lines(std::initializer_list<const char*> keys) {
    std::string s;
    for (const char* k : keys) s += std::string(k) + "\n";
    return s;
}

TEST(Menus, BufferLoadSaveFillAndDumpWithoutHardware) {
    ProgramRunner p;
    const auto image = p.MakeImage("menu", 3000, 11);
    // objcopy makes reference.bin from menu.hex without the program, to check the menu's save
    // against.
    std::system(
        ("cd '" + p.Dir() + "' && objcopy -I ihex -O binary menu.hex reference.bin").c_str());
    const std::string input =
        Lines({"b", "L", "h",  "menu.hex", "x",                               //
               "S", "B", "0",  "bb8",      "saved.bin", "X",                  //
               "Q",                                                           //
               "F", "B", "10", "55",       "X",         "D", "B", "10", "X",  //
               "X", "J", "L",  "X",        "X",         "X"});
    const RunResult r = p.Run("", "", input);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("opt_interactive = 1"), std::string::npos);
    EXPECT_NE(r.output.find("\nLoading menu.hex...\n"), std::string::npos);
    EXPECT_NE(r.output.find("\nSaving saved.bin...\n"), std::string::npos);
    // The load and the save are each expected to print "success." once.
    EXPECT_EQ(Count(r.output, "success."), 2u) << r.output;
    EXPECT_EQ(ReadFile(p.Path("saved.bin")), ReadFile(p.Path("reference.bin")));
    EXPECT_EQ(ReadFile(p.Path("saved.bin")).size(), image.size());
    EXPECT_NE(r.output.find(" *** Unknown command *** "), std::string::npos);
    // The dump is expected to show the 0x55 that was typed for address 0x10.
    EXPECT_NE(r.output.find("0x0010: 55"), std::string::npos) << r.output;
    // No support query yet: the bootloader menu offers only its exit.
    EXPECT_NE(r.output.find("Bootloader Menu\n\n X) exit\n"), std::string::npos);
    // No hardware was connected, so the program must not ask about Reset and Run on exit.
    EXPECT_EQ(r.output.find("Reset and Run before exiting?"), std::string::npos);
}

TEST(Menus, ConnectAndBootloaderFamiliesOnTolvb2) {
    ProgramRunner p;
    const std::string input = Lines({"j", "c", "?", "c",  "?",     "x",                      //
                                     "l", "0", "4", "5",  "6",     "7", "8", "9", "d", "x",  //
                                     "b", "0", "0", "10", "x",     "9", "x", "x",            //
                                     "d", "c", "c", "0",  "10000", "x", "x",                 //
                                     "m", "g", "?", "x",  "x",     "x", "n"});
    // Two devices are named, which is expected to produce the notice that bootloaders were found
    // on more than one port.
    const RunResult r = p.Run("", "tolva1,tolvb2", input);
    const std::string& o = r.output;
    EXPECT_EQ(r.exitCode, 0) << o;
    // The state is printed disconnected before the connect keys and connected after them.
    EXPECT_NE(o.find("The_JTAG_Hardware->Connected = 0"), std::string::npos);
    EXPECT_NE(o.find("TOLV bootloaders found on multiple ports ( USB:0 USB:1 )"),
              std::string::npos);
    EXPECT_NE(o.find("The_JTAG_Hardware->Connected = 1"), std::string::npos);
    // Connected: the menu now offers Disconnect instead of the rate and Connect.
    EXPECT_NE(o.find("\n ?) status\n D) Disconnect\n X) exit\n"), std::string::npos) << o;
    EXPECT_NE(o.find(" 0) Family 0 Information\n 2) Family 2 Variable Length Dump\n"
                     " 9) Family 9 Fixed Length Load\n"),
              std::string::npos);
    EXPECT_NE(o.find("Family 9 Fixed Length Load\n\n 0) 0 Bootloader_Load_Code_Fixed_Length\n"
                     " 1) 1 BOOTLOAD_LOAD_DATA_FIXED_LENGTH\n X) exit\n"),
              std::string::npos);
    EXPECT_NE(o.find("Family B Fixed Length CRC\n\n 0) 0 BOOTLOAD_CRC_CODE_FIXED_LENGTH\n"),
              std::string::npos);
    EXPECT_NE(o.find("   Bootloader_Code_Size = 0x7fff = 32768 words"), std::string::npos);
    EXPECT_NE(o.find("   Bootloader_Data_Size = 0x01ff = 512 words"), std::string::npos);
    EXPECT_NE(o.find("   Bootloader_Loader_Version = 0x0201"), std::string::npos);
    EXPECT_NE(o.find("   Bootloader_ROM_Version = 0x0b22"), std::string::npos);
    EXPECT_NE(o.find("  Bootloader_Banner = \"TOLVB2 ROM bootloader v2.01\""), std::string::npos);
    EXPECT_NE(o.find("These are the expected values for TOLVB2"), std::string::npos);
    // The erased code memory: CRC-16/ARC of 64 KiB of 0xFF.
    EXPECT_NE(o.find("\n  device_CRC = 0x"), std::string::npos);
    EXPECT_NE(o.find("CRC (entire device) = 0x"), std::string::npos);
    EXPECT_NE(o.find("Mode_Is_Bypass() == 1"), std::string::npos);
    EXPECT_NE(o.find("Reset and Run before exiting? (Y | N)"), std::string::npos);
}

TEST(Menus, VariableLengthFamiliesWordModeAndALockedDebugEngineOnTolva1) {
    ProgramRunner p;
    const std::string input = Lines({"j", "c", "c", "x",   "l",       //
                                     "1", "0", "0", "ff",  "x",       //
                                     "3", "0", "0", "100", "x",       //
                                     "0", "a", "1", "4",   "x", "x",  //
                                     "m", "g", "g", "g",   "?", "x", "x", "x", "y"});
    // "-D+" and "tolva1:locked=1" set this run apart: the locked debug engine is expected to reach
    // the password-clear message.
    const RunResult r = p.Run("-D+", "tolva1:locked=1", input);
    const std::string& o = r.output;
    // Only the last 4000 characters are printed on failure, which keeps a long menu transcript
    // readable.
    EXPECT_EQ(r.exitCode, 0) << o.substr(o.size() > 4000 ? o.size() - 4000 : 0);
    EXPECT_NE(
        o.find("JTAG_TAP_Interface::Bootloader_Load_Code_Variable_Length: count must be < 255"),
        std::string::npos);
    EXPECT_NE(o.find("\n  device_CRC = 0x"), std::string::npos);
    EXPECT_NE(o.find("WordModeSupported=1 WordMode=1"), std::string::npos);
    EXPECT_NE(o.find("*** Fatal Error: JTAG_TAP_Interface::DebugModePasswordClear Not Implemented"),
              std::string::npos);
    EXPECT_NE(o.find("Mode_Is_Debug() == 1"), std::string::npos);
}

// The end of input inside a prompt leaves the entry without acting on a value nobody
// typed: here an nRESET of 0 would hold the target in reset.
TEST(Menus, EndOfInputInsideAPromptCancelsTheEntry) {
    ProgramRunner p;
    // The input stops right after "r", at the nRESET prompt, so that entry has no value to act on.
    const RunResult r = p.Run("", "tolva1", "j\nc\nc\nx\np\nr\n");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find(" nRESET (0=Low/1=High):\n(input ended; RESET pin not carried out)"),
              std::string::npos)
        << r.output;
    // The CPU state must not be "held", so no reset was applied.
    EXPECT_NE(p.Cpu(), "held");
}

// The menu's Run leaves the target running its application; a chip locked by the
// password of the image it holds refuses loads, and the menu says so.
TEST(Menus, RunStartsTheApplicationAndALockedChipRefusesLoads) {
    ProgramRunner p;
    p.MakeImage("main", 512, 12);  // random bytes at 0x20-0x3F: a password
    // The first run writes main.hex to the chip. That makes the password bytes in the image the
    // ones the chip checks against on later loads.
    ASSERT_EQ(p.Run("-Wmain.hex", "tolva1").exitCode, 0);
    const std::string input = Lines({"j", "c", "c", "x",   "l",   "0", "5", "x", "x",  //
                                     "d", "l", "c", "0",   "100", "x",                 //
                                     "w", "c", "0", "100", "x",   "x",                 //
                                     "m", "n", "x", "x",   "x",   "n"});
    const RunResult r = p.Run("", "tolva1", input);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    // Two loads are attempted in the second run, and both must be refused for the password.
    EXPECT_EQ(
        Count(r.output, "the bootloader refused the load (Bootloader_ERROR_NO_PASSWORD_MATCH)"), 2u)
        << r.output;
    // A bracketed run of 41 '>' characters must not appear anywhere in the output.
    EXPECT_EQ(r.output.find("[" + std::string(41, '>') + "]"), std::string::npos);
    EXPECT_EQ(p.Cpu(), "application");
}

}  // namespace
}  // namespace jtagtest
