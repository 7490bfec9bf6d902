// The programmer's driver: banner, options, connection and bootloader checks,
// programming, adapter EEPROM, interactive hand-over, error handler and exit code.
#include "TarnJTAG_Program.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "CheapMenu.h"
#include "Intel_Hex_File_Buffer.h"
#include "JTAG_TAP_USB_KELPUSB.h"
#include "Log.h"
#include "TarnJTAG_Menus.h"
#include "TarnJTAG_Options.h"
#include "TarnJTAG_Reports.h"
#include "platform/Clock.h"
#include "platform/Console.h"

using platform::ConsolePrintf;

namespace {

// Each image buffer holds 0x10000 bytes, one for every 16-bit address from 0x0000 to 0xFFFF, and
// the code and data buffers use the same size.
constexpr uint32_t kImageSize = 0x10000;

// A fatal step: its message is reported once, at the top.
class Fatal_Step : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The code the run returns. Steps set it before throwing, or without throwing for a CRC mismatch
// or an EEPROM refusal. TarnJTAG_Main resets it on entry so each call starts from success. The
// catch handlers replace it only while it is still success, so a specific code set by Fail
// survives.
int g_exit_code = EXIT_CODE_SUCCESS;

// The message names a lost adapter or a silent target when that is the cause.
[[noreturn]] void Fail(int exit_code, const char* message) {
    // The code is stored before the throw so that the catch in TarnJTAG_Main keeps it instead of
    // falling back to EXIT_CODE_UNKNOWN. With no hardware object, or an empty fault text, the
    // message stands alone. Otherwise the fault follows ": ", as in "Unable to erase target
    // device: <fault>".
    g_exit_code = exit_code;
    std::string text = message;
    const std::string why = The_JTAG_Hardware ? The_JTAG_Hardware->Fault_Text() : "";
    if (!why.empty()) text += ": " + why;
    throw Fatal_Step(text);
}

// Prints the fractional seconds, then the whole seconds split into minutes and seconds. For
// example, 125.4 s gives whole = 125, printed as " 2: 5": %2u pads with spaces, not zeros.
void Print_Elapsed(const char* label, uint32_t start) {
    const double seconds = platform::ElapsedMs(start) * 0.001;
    const unsigned whole = static_cast<unsigned>(seconds);
    ConsolePrintf("%s%g seconds (%2u:%2u)", label, seconds, whole / 60, whole % 60);
}

void Print_Banner() {
    // __DATE__ and __TIME__ are fixed when this file is compiled, so the banner shows the build
    // moment, not the run time.
    ConsolePrintf("TarnJTAG standalone programmer %s %s\n", __DATE__, __TIME__);
#if defined(__clang__)
    ConsolePrintf("Compiled with clang %s\n", __clang_version__);
#elif defined(__GNUC__)
    ConsolePrintf("Compiled with GCC %s\n", __VERSION__);
#else
    ConsolePrintf("Compiled with an unknown C++ compiler\n");
#endif
    // A fixed table of name/value strings that is only printed; nothing in this file reads these
    // values back or acts on them.
    static const char* const kConfig[][2] = {{"TARNJTAG_REVISION", "00.01.20"},
                                             {"TARNCOMM_REVISION", "01.01.81"},
                                             {"JTAG_DEBUG_TRACE", "0"},
                                             {"JTAG_SUPPORT_TOLVA1", "1"},
                                             {"JTAG_SUPPORT_TOLVC", "1"},
                                             {"JTAG_SUPPORT_USB_KELPUSB", "1"},
                                             {"READ_ALL_AFTER_PROGRAMMING", "0"},
                                             {"VERIFY_READBACK", "0"},
                                             {"VERIFY_PROGRESSIVE_CRC_DURING_WRITE", "1"}};
    for (const auto& c : kConfig) ConsolePrintf(" [%s=%s] \n", c[0], c[1]);
    ConsolePrintf("\n");
}

void Print_Option_Summary() {
    // Printed after parsing and before any hardware step, so a log records what the run was asked
    // to do even if connecting fails.
    ConsolePrintf("\ncommand-line options (-? for help):\n");
    ConsolePrintf(
        "  opt_TarnComm_LogConsole = %d  opt_TarnComm_Log = %d  opt_TarnComm_Log_szFilename = %s\n",
        opt_TarnComm_LogConsole, opt_TarnComm_Log, opt_TarnComm_Log_szFilename.c_str());
    ConsolePrintf("  opt_interactive = %d  opt_auto_connect = %d\n", opt_interactive,
                  opt_auto_connect);
    ConsolePrintf("  opt_auto_reset_jtag = %d\n", opt_auto_reset_jtag);
    ConsolePrintf("  opt_load = %d\n", opt_load);
    ConsolePrintf("  opt_crc = %d  expected_crc16 = 0x%4.4x\n", opt_crc, expected_crc16);
    ConsolePrintf("  opt_diagnostic_progressive_crc = %d  opt_TCK_Rate_Hz = %g\n",
                  opt_diagnostic_progressive_crc, opt_TCK_Rate_Hz);
    ConsolePrintf("\n  opt_filename = \"%s\"\n", opt_filename.c_str());
    ConsolePrintf("  opt_addr = %u = 0x%4.4x\n", opt_addr, opt_addr);
    ConsolePrintf("  opt_length = %u = 0x%4.4x\n", opt_length, opt_length);
    ConsolePrintf("\n");
}

void Print_Settings(const JTAG_TAP_Interface& hw) {
    ConsolePrintf("  opt_interactive = %d\n", opt_interactive);
    ConsolePrintf("  opt_auto_connect = %d\n", opt_auto_connect);
    ConsolePrintf("  opt_auto_reset_jtag = %d\n", opt_auto_reset_jtag);
    // The rate is read from the hardware object, not from opt_TCK_Rate_Hz, so it shows the value
    // TarnJTAG_Main copied into the adapter. Up to 100000 Hz it prints in KHz (50000 gives 50
    // KHz); above that it prints in MHz (1000000 gives 1 MHz).
    const double rate = hw.TCK_Rate_Hz;
    if (rate <= 100000)
        ConsolePrintf("  opt_TCK_Rate_Hz = %g = %g KHz\n", rate, rate * 0.001);
    else
        ConsolePrintf("  opt_TCK_Rate_Hz = %g = %g MHz\n", rate, rate * 0.000001);
    ConsolePrintf("  opt_Load_And_Verify = %d\n\n", opt_Load_And_Verify);
}

void Check_Bootloader(JTAG_TAP_Interface& hw) {
    // Runs only when opt_auto_reset_jtag is set. It resets the target, then queries the supported
    // commands, the banner, the status twice, the code size and the data size in that order. Every
    // failure ends the run through Fail except a failed supported-commands query.
    ConsolePrintf("\n\nResetting target system...");
    if (hw.Reset() != kDcOk)
        Fail(EXIT_CODE_RESET_FAILED,
             "Unable to reset target system.\nCheck JTAG power, target power, interface cable?");
    Report_Get_Status(hw);

    ConsolePrintf("\nBootloader_Get_Supported_Commands()...");
    // A failed supported-commands query is only printed, and the device identification is skipped.
    // Identification runs, and can end the run, only when that query succeeded.
    if (hw.Bootloader_Get_Supported_Commands() != kDcOk) {
        ConsolePrintf("   Bootloader_Get_Supported_Commands failed");
    } else {
        Print_Supported_Commands(hw);
        if (hw.Identify_Device() == TolvDevice::Unknown)
            Fail(EXIT_CODE_UNKNOWN,
                 "JTAG interface malfunction; unrecognized device; not TOLVA1 or TOLVB2");
    }

    ConsolePrintf("\nBootloader_Get_Banner()...");
    if (hw.Bootloader_Get_Banner() != kDcOk) {
        ConsolePrintf("   Bootloader_Get_Banner failed");
        Fail(EXIT_CODE_UNKNOWN, "Unable to read target device bootloader banner");
    }
    ConsolePrintf("\n  Bootloader_Banner = \"%s\"", hw.Bootloader_Banner);

    // Both status reads must succeed; if either fails, the run ends with EXIT_CODE_UNKNOWN.
    for (int i = 0; i < 2; ++i)
        if (Report_Get_Status(hw) != kDcOk)
            Fail(EXIT_CODE_UNKNOWN, "Unable to read target device bootloader status");

    ConsolePrintf("\nBootloader_Get_Code_Size()...");
    if (hw.Bootloader_Get_Code_Size() != kDcOk) {
        ConsolePrintf("   Bootloader_Get_Code_Size failed");
        Fail(EXIT_CODE_UNKNOWN, "Unable to read target device bootloader code size");
    }
    Print_Memory_Size("Bootloader_Code_Size", hw.Bootloader_Code_Size);

    ConsolePrintf("\nBootloader_Get_Data_Size()...");
    if (hw.Bootloader_Get_Data_Size() != kDcOk) {
        ConsolePrintf("   Bootloader_Get_Data_Size failed");
        Fail(EXIT_CODE_UNKNOWN, "Unable to read target device bootloader data size");
    }
    Print_Memory_Size("Bootloader_Data_Size", hw.Bootloader_Data_Size);
    ConsolePrintf("\n");
}

void Print_Status_Listing(const JTAG_TAP_Interface* hw, const Intel_Hex_File_Buffer* buf) {
    // Either pointer may be null; each half then prints its own "No ... object" line instead of
    // its fields.
    if (hw) {
        ConsolePrintf("\nJTAG_Hardware* The_JTAG_Hardware:\n");
        ConsolePrintf("  IR = 0x%2.2x %s\n", hw->IR, IR_Name(hw->IR));
        ConsolePrintf("  DR_SPE = 0x%2.2x %s\n", hw->DR_SPE, SYSPROG_Name(hw->DR_SPE));
        // The command field sits in bits 2 to 9 of DR_BUG. For example, 0x2C gives (0x2C >> 2) &
        // 0xFF = 0x0B. DR_SPE chooses the name table: SYSPROG_NOP selects the background-command
        // names, and any other value selects the bootloader-command names.
        const unsigned cmd = (hw->DR_BUG >> 2) & 0xFF;
        ConsolePrintf("  DR_BUG = 0x%2.2x %s\n", hw->DR_BUG,
                      hw->DR_SPE == SYSPROG_NOP ? BG_CMD_Name(cmd) : Bootloader_CMD_Name(cmd));
        // The four mode tests are independent, so none, one or several of these lines may print.
        if (hw->Mode_Is_Bypass()) ConsolePrintf("  Mode_Is_Bypass() == true\n");
        if (hw->Mode_Is_Bootloader()) ConsolePrintf("  Mode_Is_Bootloader() == true\n");
        if (hw->Mode_Is_Background()) ConsolePrintf("  Mode_Is_Background() == true\n");
        if (hw->Mode_Is_Debug()) ConsolePrintf("  Mode_Is_Debug() == true\n");
        Print_Bootloader_Status(*hw);
        ConsolePrintf("\n");
    } else {
        ConsolePrintf("No JTAG_Hardware* object\n");
    }
    if (buf) {
        ConsolePrintf("Intel_Hex_File_Buffer* codebuf:\n");
        ConsolePrintf("  allocated_size = Length() = 0x%x\n", buf->Length());
        ConsolePrintf("  loaded_addr_min = 0x%4.4x\n", buf->loaded_addr_min);
        ConsolePrintf("  loaded_addr_max = 0x%4.4x\n", buf->loaded_addr_max);
        ConsolePrintf("  buffer password area 0x0020-0x003F:\n");
        // Dumps buffer bytes 0x20 to 0x3F, the same 32 bytes that Print_Password_Report examines.
        buf->Dump(0x20, 32);
    } else {
        ConsolePrintf("No Intel_Hex_File_Buffer* object\n");
    }
}

void Print_Password_Report(const Intel_Hex_File_Buffer& buf) {
    uint8_t pw[32];
    // All three flags start true and each byte can only clear them. Zeros is tested before ones,
    // so only a uniform 0x00 or a uniform 0xFF block counts as no password.
    bool zeros = true, ones = true, printable = true;
    for (int i = 0; i < 32; ++i) {
        pw[i] = buf.Get_Byte(0x20 + i);
        zeros = zeros && pw[i] == 0x00;
        ones = ones && pw[i] == 0xFF;
        // A byte counts as printable only in 0x20..0x7E. One byte outside that range drops the
        // ASCII form, but the hex and GUID forms still print.
        printable = printable && pw[i] >= 0x20 && pw[i] <= 0x7E;
    }
    ConsolePrintf(
        "\nPassword (stored in flash word address 0x0010 / flash byte address 0x0020; length 32 "
        "bytes)");
    if (zeros) {
        ConsolePrintf("\n  No password (all zeroes)");
    } else if (ones) {
        ConsolePrintf("\n  No password (unprogrammed)");
    } else {
        if (printable)
            ConsolePrintf("\n  ASCII string to unlock: -P\"%.32s\"", reinterpret_cast<char*>(pw));
        std::string hex;
        char two[3];
        // Each byte becomes two uppercase hex digits, 64 in all; two[3] holds the pair plus the
        // terminator snprintf writes.
        for (uint8_t b : pw) {
            std::snprintf(two, sizeof two, "%2.2X", b);
            hex += two;
        }
        ConsolePrintf("\n  hex code to unlock: -P%s", hex.c_str());
        const char* kGuid =
            "%2.2X%2.2X%2.2X%2.2X-%2.2X%2.2X-%2.2X%2.2X-%2.2X%2.2X-%2.2X%2.2X%2.2X%2.2X%2.2X%2.2X";
        // Bytes 0 to 15 and bytes 16 to 31 each fill one GUID pattern. Each pattern is 32 hex
        // digits plus four dashes, 36 characters, which fits the 40-byte buffers.
        char g1[40], g2[40];
        std::snprintf(g1, sizeof g1, kGuid, pw[0], pw[1], pw[2], pw[3], pw[4], pw[5], pw[6], pw[7],
                      pw[8], pw[9], pw[10], pw[11], pw[12], pw[13], pw[14], pw[15]);
        std::snprintf(g2, sizeof g2, kGuid, pw[16], pw[17], pw[18], pw[19], pw[20], pw[21], pw[22],
                      pw[23], pw[24], pw[25], pw[26], pw[27], pw[28], pw[29], pw[30], pw[31]);
        ConsolePrintf("\n  password GUID format: -P1{%s} -P2{%s}", g1, g2);
    }
    ConsolePrintf("\n\n\n");
}

void Program_Device(JTAG_TAP_Interface& hw, Intel_Hex_File_Buffer& codebuf, uint32_t start_tick) {
    // Order: read the hex file, list the state, erase, write, check the CRC, report the password,
    // reset and run. Every failure ends the run except a CRC mismatch.
    if (!codebuf.Read_Intel_Hex_File(opt_filename))
        Fail(EXIT_CODE_BAD_FILENAME, "Unable to read hex file");
    Print_Status_Listing(&hw, &codebuf);

    ConsolePrintf("\nErasing target device...");
    if (hw.Bootloader_Master_Erase() != kDcOk)
        Fail(EXIT_CODE_ERASE_FAILED, "Unable to erase target device");

    const uint32_t start = codebuf.loaded_addr_min;
    // The loaded range is inclusive. For example, loaded_addr_min 0x0100 and loaded_addr_max
    // 0x1FFF give count 0x1F00 bytes written from 0x0100.
    const uint32_t count = codebuf.loaded_addr_max - codebuf.loaded_addr_min + 1;
    Print_Elapsed("\n Elapsed time since start: ", start_tick);
    // opt_Load_And_Verify picks the verifying write. Whichever path runs must return true, or the
    // run ends with EXIT_CODE_WRITE_FAILED.
    const bool written = opt_Load_And_Verify ? hw.Device_Load_And_Verify_Code(start, count, codebuf)
                                             : hw.Device_Load_Code(start, count, codebuf);
    if (!written) Fail(EXIT_CODE_WRITE_FAILED, "Unable to write target code");
    Print_Elapsed("\n Elapsed time since start: ", start_tick);

    // The CRC request spans offset 0 to the buffer's full length, not only the loaded range, so
    // bytes the file did not load take part with the 0xFF that TarnJTAG_Main filled in. A false
    // result is then split into two cases: a lost adapter or silent target is fatal, and anything
    // else is a mismatch.
    if (hw.Device_CRC_Code(0, codebuf.Length(), codebuf)) {
        ConsolePrintf("\n\nCRC-16 verified for entire device.");
    } else if (hw.Hardware_Lost() || hw.Target_Silent) {
        // No CRC was read, so nothing was compared.
        Fail(EXIT_CODE_CRC16_FAILED, "Unable to read the device CRC-16");
    } else {
        ConsolePrintf("\n\n*** Error: CRC-16 does not match.");
        // A mismatch is recorded but does not throw, so the password report, reset and run still
        // follow. A later Fail overwrites this code with its own.
        g_exit_code = EXIT_CODE_CRC16_MISMATCH;
    }
    Print_Password_Report(codebuf);

    ConsolePrintf("\nResetting target system...");
    if (hw.Reset() != kDcOk)
        Fail(EXIT_CODE_RESET_FAILED,
             "Unable to reset target system.\nCheck JTAG power, target power, interface cable?");
    if (!hw.Run()) Fail(EXIT_CODE_RUN_FAILED, "Unable to run target system");
    // The target runs the new code either way; only a matching CRC is a success.
    if (g_exit_code == EXIT_CODE_SUCCESS)
        ConsolePrintf("\n\nSuccess.\n");
    else
        ConsolePrintf("\n\nFailed: the device CRC-16 does not match the file.\n");
}

// FTDI's way: read the adapter's whole record (header set, string buffers of the
// sizes FT_EE_Read fills), change only the fields the options asked for, check the
// string limits, and program the record back. Nothing is written when a check fails.
void Program_EEPROM(JTAG_TAP_USB_KELPUSB& hw) {
    // Like the other steps, a refusal here returns after setting the code instead of throwing, so
    // an interactive session requested with it still starts.
    ConsolePrintf("\nCalling FT_EE_Program:\n");
    // The zeroed string buffers are wired into the record before FT_EE_Read fills them. They live
    // on this stack frame, so they are still valid when FT_EE_Program reads the record.
    char manufacturer[FT_EE_MANUFACTURER_BUFFER] = {};
    char manufacturer_id[FT_EE_MANUFACTURER_ID_BUFFER] = {};
    char description[FT_EE_DESCRIPTION_BUFFER] = {};
    char serial[FT_EE_SERIAL_BUFFER] = {};
    FT_PROGRAM_DATA rec{};
    rec.Signature1 = FT_PROGRAM_DATA_SIGNATURE1;
    rec.Signature2 = FT_PROGRAM_DATA_SIGNATURE2;
    rec.Version = FT_PROGRAM_DATA_VERSION;
    rec.Manufacturer = manufacturer;
    rec.ManufacturerId = manufacturer_id;
    rec.Description = description;
    rec.SerialNumber = serial;

    // Each refusal prints its reason, sets EXIT_CODE_UNKNOWN and returns before FT_EE_Program is
    // reached.
    const auto refuse = [](const std::string& why) {
        ConsolePrintf("*** Error: %s\n", why.c_str());
        ConsolePrintf("Unable to program USB VID,PID values.\n");
        g_exit_code = EXIT_CODE_UNKNOWN;
    };
    FTDI_DLL* dll = CreateTheFTDIdll();
    // A library without FT_EE_Read would leave the record empty: never program that.
    if (!dll->Loaded() || hw.ftHandle == kNoFtHandle || !dll->Proc("FT_EE_Read"))
        return refuse("the adapter's EEPROM cannot be read (no FT_EE_Read)");
    FT_STATUS status = dll->FT_EE_Read(hw.ftHandle, &rec);
    if (status != FT_OK) return refuse(std::string("FT_EE_Read failed: ") + FT_StatusName(status));

    // Only the fields the -U options asked for overwrite what was read. For example, asked =
    // EE_VENDOR_ID | EE_SERIAL_NUMBER (9) changes the vendor id and the serial number. It keeps
    // the adapter's product id, power settings and description.
    const unsigned asked = opt_ftData_asked;
    if (asked & EE_VENDOR_ID) rec.VendorId = opt_ftData.VendorId;
    if (asked & EE_PRODUCT_ID) rec.ProductId = opt_ftData.ProductId;
    if (asked & EE_MAX_POWER) rec.MaxPower = opt_ftData.MaxPower;
    if (asked & EE_SELF_POWERED) rec.SelfPowered = opt_ftData.SelfPowered;
    // The new strings are held in std::string so their lengths are checked before the record's
    // buffers change. An unasked string is a copy of what FT_EE_Read left in its buffer.
    const std::string new_description =
        asked & EE_DESCRIPTION ? opt_ftData.Description : description;
    const std::string new_serial = asked & EE_SERIAL_NUMBER ? opt_ftData.SerialNumber : serial;
    ConsolePrintf("  opt_ftData.VendorId = 0x%4.4x\n", rec.VendorId);
    ConsolePrintf("  opt_ftData.ProductId = 0x%4.4x\n", rec.ProductId);
    ConsolePrintf("  opt_ftData.Description = \"%s\"\n", new_description.c_str());
    ConsolePrintf("  opt_ftData.SerialNumber = \"%s\"\n", new_serial.c_str());
    ConsolePrintf("  opt_ftData.MaxPower = %u\n", rec.MaxPower);
    ConsolePrintf("  opt_ftData.SelfPowered = %u\n", rec.SelfPowered);

    // Manufacturer and description share one limit. For example, a 10-character manufacturer
    // leaves FT_EE_MANUFACTURER_PLUS_DESCRIPTION_MAX minus 10 characters for the description.
    const size_t both = std::strlen(manufacturer) + new_description.size();
    if (both > FT_EE_MANUFACTURER_PLUS_DESCRIPTION_MAX) {
        char why[200];
        std::snprintf(why, sizeof why,
                      "the manufacturer \"%s\" and the description have %zu characters; the "
                      "EEPROM holds at most %zu",
                      manufacturer, both, FT_EE_MANUFACTURER_PLUS_DESCRIPTION_MAX);
        return refuse(why);
    }
    // The serial number must leave room for the terminator, so at most FT_EE_SERIAL_BUFFER - 1
    // characters pass.
    if (new_serial.size() >= FT_EE_SERIAL_BUFFER) {
        char why[120];
        std::snprintf(why, sizeof why,
                      "the serial number has %zu characters; the EEPROM holds at most %zu",
                      new_serial.size(), FT_EE_SERIAL_BUFFER - 1);
        return refuse(why);
    }
    // snprintf copies into the fixed buffers the record points at, always terminated and cut at
    // each buffer's size.
    std::snprintf(description, sizeof description, "%s", new_description.c_str());
    std::snprintf(serial, sizeof serial, "%s", new_serial.c_str());

    // A failed program prints and sets EXIT_CODE_UNKNOWN but does not throw.
    status = dll->FT_EE_Program(hw.ftHandle, &rec);
    if (status == FT_OK) {
        ConsolePrintf("New USB VID,PID values will be effective after USB is re-plugged.\n");
    } else {
        ConsolePrintf("Unable to program USB VID,PID values.\n");
        g_exit_code = EXIT_CODE_UNKNOWN;
    }
}

void Interactive(JTAG_TAP_Interface& hw, Intel_Hex_File_Buffer& codebuf,
                 Intel_Hex_File_Buffer& databuf) {
    // The menu runs until it returns. The reset-and-run question is asked only if the hardware is
    // still connected.
    Build_Main_Menu(hw, codebuf, databuf)->Handle();
    if (!hw.Connected) return;
    ConsolePrintf("\nReset and Run before exiting? (Y | N)\n");
    char c = 0;
    if (!Menu_Input::Read_Char(c)) return;
    // Only '1', 'Y' or 'y' go on. Any other character, or a failed read when input has ended,
    // leaves the target untouched.
    if (c != '1' && c != 'Y' && c != 'y') return;
    if (hw.Reset() != kDcOk) Fail(EXIT_CODE_RESET_FAILED, "Unable to reset target system");
    if (!hw.Run()) Fail(EXIT_CODE_RUN_FAILED, "Unable to run target system");
}

}  // namespace

int TarnJTAG_Main(int argc, char** argv) {
    // Order matters here. The hardware object is published in The_JTAG_Hardware so Fail can read
    // its fault text. The options are reset to defaults before parsing. The buffers are filled
    // before a hex file can load into them.
    g_exit_code = EXIT_CODE_SUCCESS;
    Print_Banner();
    const uint32_t start_tick = platform::TickCountMs();

    auto hardware = std::make_unique<JTAG_TAP_USB_KELPUSB>();
    The_JTAG_Hardware = hardware.get();
    // The hardware's own TCK rate becomes the rate default, so a run without a rate option keeps
    // it.
    Reset_Options(hardware->TCK_Rate_Hz);

    auto codebuf = std::make_unique<Intel_Hex_File_Buffer>(kImageSize);
    ConsolePrintf("codebuf->Fill_Byte(0xFF);\n");
    // The 0xFF fill means every address a hex file does not cover reads as 0xFF, including in the
    // whole-buffer CRC check.
    codebuf->Fill_Byte(0xFF);
    auto databuf = std::make_unique<Intel_Hex_File_Buffer>(kImageSize);
    ConsolePrintf("databuf->Fill_Byte(0xFF);\n");
    databuf->Fill_Byte(0xFF);

    const OptionsOutcome outcome = Parse_Options(argc, argv);
    if (outcome != OptionsOutcome::Run) {
        Print_Help(argv[0]);
        // Help and bad arguments both print the help text; only bad arguments gives a nonzero
        // code.
        g_exit_code =
            outcome == OptionsOutcome::BadArguments ? EXIT_CODE_BAD_ARGUMENTS : EXIT_CODE_SUCCESS;
    } else {
        Print_Option_Summary();
        // The parsed rate is copied into the hardware before Connect.
        hardware->TCK_Rate_Hz = opt_TCK_Rate_Hz;
        // The adapter may carry the identity the -U options name already (a run
        // repeated, another program before): search that pair too, after the kit's.
        if (opt_ftData_asked & (EE_VENDOR_ID | EE_PRODUCT_ID))
            hardware->Add_Search_Id(opt_ftData.VendorId, opt_ftData.ProductId);
        Print_Settings(*hardware);
        // caught is cleared only after every step has returned, so any exception leaves it true
        // for the pause below.
        bool caught = true;
        try {
            // Each step is gated by its own option and runs in this fixed order. A throw from any
            // step skips all the later ones.
            if (opt_auto_connect && !hardware->Connect())
                Fail(EXIT_CODE_JTAG_ABSENT, "No JTAG hardware found.");
            if (opt_auto_reset_jtag) Check_Bootloader(*hardware);
            if (opt_load) Program_Device(*hardware, *codebuf, start_tick);
            if (opt_program_eeprom) Program_EEPROM(*hardware);
            if (opt_interactive) Interactive(*hardware, *codebuf, *databuf);
            caught = false;
        } catch (const std::exception& e) {
            ConsolePrintf("\n*** Fatal Error: %s\n", e.what());
            // A generic code replaces only success, so the specific code Fail stored is kept.
            if (g_exit_code == EXIT_CODE_SUCCESS) g_exit_code = EXIT_CODE_UNKNOWN;
        } catch (...) {
            ConsolePrintf("\n*** Unhandled exception; unknown type\n");
            if (g_exit_code == EXIT_CODE_SUCCESS) g_exit_code = EXIT_CODE_UNKNOWN;
        }
        // In interactive mode, after a fatal error, waits for a word of input so the message stays
        // on screen, unless input has already ended.
        if (caught && opt_interactive && !Menu_Input::Ended()) {
            ConsolePrintf(" 0) exit\n");
            std::string word;
            Menu_Input::Read_Word(word);
        }
    }

    // The adapter goes back to its reset (UART) mode and is closed: left in bit-bang,
    // the chip would keep driving its pins after the program has gone.
    if (hardware->ftHandle != kNoFtHandle) hardware->Disconnect();
    // Measured from the tick taken right after the banner, so the time includes option parsing and
    // the disconnect.
    Print_Elapsed("Run time: ", start_tick);
    ConsolePrintf("\nExit code = %d %s\n", g_exit_code, Exit_Code_Name(g_exit_code));
    // Cleared before the hardware object is destroyed at return, so no later use of
    // The_JTAG_Hardware reaches it.
    The_JTAG_Hardware = nullptr;
    tarn::DebugLog().Close();
    return g_exit_code;
}
