/*
 * Holds the program's command-line settings as globals and fills them in. Reset_Options sets the
 * defaults, including an FTDI EEPROM record whose text fields point at this file's own buffers.
 * Parse_Options then walks argv and hands each option letter, lowercased, with its argument to
 * Handle_Option, which writes the globals. Parsing only overwrites what an option names, so the
 * defaults come from an earlier Reset_Options call. Numbers are read by get_uint16_number, which
 * takes $ or 0x hex and otherwise decimal. Print_Help lists the options and the driver backend,
 * and Exit_Code_Name turns exit codes into text.
 */
#include "TarnJTAG_Options.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "JTAG_TAP_Interface.h"
#include "Log.h"
#include "platform/Console.h"

bool opt_interactive;
bool opt_auto_connect;
bool opt_auto_reset_jtag;
double opt_TCK_Rate_Hz;
int opt_load;
std::string opt_filename;
uint16_t opt_addr;
uint32_t opt_length;
bool opt_Load_And_Verify;
bool opt_crc;
uint16_t expected_crc16;
bool opt_TarnComm_LogConsole;
bool opt_TarnComm_Log;
std::string opt_TarnComm_Log_szFilename;
FT_PROGRAM_DATA opt_ftData;
// Bit set of EE_* flags for the EEPROM fields that -U options named; Reset_Options clears it and
// Handle_EEPROM_Option adds one bit per field.
unsigned opt_ftData_asked;
bool opt_program_eeprom;

namespace {
char g_manufacturer[] = "FTDI";
char g_manufacturer_id[] = "FT";
// opt_ftData's Description and SerialNumber point at these arrays, so rewriting them with
// Copy_Text changes the record without touching its pointers.
char g_description[kPathMax];
char g_serial_number[kPathMax];

void Copy_Text(char* dst, const char* src) {
    // snprintf bounds the copy to kPathMax and always terminates it, so longer text is cut to
    // kPathMax-1 characters.
    std::snprintf(dst, kPathMax, "%s", src);
}
}  // namespace

const char* Exit_Code_Name(int code) {
    switch (code) {
        case EXIT_CODE_SUCCESS:
            return "EXIT_CODE_SUCCESS";
        case EXIT_CODE_UNKNOWN:
            return "EXIT_CODE_UNKNOWN";
        case EXIT_CODE_BAD_ARGUMENTS:
            return "EXIT_CODE_BAD_ARGUMENTS";
        case EXIT_CODE_JTAG_ABSENT:
            return "EXIT_CODE_JTAG_ABSENT";
        case EXIT_CODE_BYPASS_FAILED:
            return "EXIT_CODE_BYPASS_FAILED";
        case EXIT_CODE_RESET_FAILED:
            return "EXIT_CODE_RESET_FAILED";
        case EXIT_CODE_RUN_FAILED:
            return "EXIT_CODE_RUN_FAILED";
        case EXIT_CODE_BAD_FILENAME:
            return "EXIT_CODE_BAD_FILENAME";
        case EXIT_CODE_ERASE_FAILED:
            return "EXIT_CODE_ERASE_FAILED";
        case EXIT_CODE_WRITE_FAILED:
            return "EXIT_CODE_WRITE_FAILED";
        case EXIT_CODE_CRC16_FAILED:
            return "EXIT_CODE_CRC16_FAILED";
        case EXIT_CODE_CRC16_MISMATCH:
            return "EXIT_CODE_CRC16_MISMATCH";
        // Codes without a name give an empty string rather than null, so the result can be printed
        // directly.
        default:
            return "";
    }
}

void Reset_Options(double hardware_tck_rate_hz) {
    opt_interactive = true;
    opt_auto_connect = false;
    opt_auto_reset_jtag = false;
    opt_TCK_Rate_Hz = hardware_tck_rate_hz;
    opt_load = 0;
    opt_filename.clear();
    opt_addr = 0;
    // 0x10000 spans the whole 16-bit address range from 0. -L cannot give this value because
    // get_uint16_number keeps only 16 bits, so -L65536 yields 0.
    opt_length = 0x10000;
    opt_Load_And_Verify = true;
    opt_crc = false;
    expected_crc16 = 0;
    opt_diagnostic_progressive_crc = false;
    opt_TarnComm_LogConsole = false;
    opt_TarnComm_Log = false;
    opt_TarnComm_Log_szFilename = "debug.txt";
    opt_program_eeprom = false;
    Copy_Text(g_description, "Orvane ZIZUVIR Command Module");
    Copy_Text(g_serial_number, "FT000001");
    // The record is zeroed first so every field not set below is 0; the signatures and version are
    // stamped afterwards.
    opt_ftData = FT_PROGRAM_DATA{};
    opt_ftData.Signature1 = FT_PROGRAM_DATA_SIGNATURE1;
    opt_ftData.Signature2 = FT_PROGRAM_DATA_SIGNATURE2;
    opt_ftData.Version = FT_PROGRAM_DATA_VERSION;
    opt_ftData_asked = 0;
    opt_ftData.VendorId = 0x0B6A;
    opt_ftData.ProductId = 0x434D;
    opt_ftData.Manufacturer = g_manufacturer;
    opt_ftData.ManufacturerId = g_manufacturer_id;
    opt_ftData.Description = g_description;
    opt_ftData.SerialNumber = g_serial_number;
    opt_ftData.MaxPower = 100;
    opt_ftData.PnP = 1;
    opt_ftData.SelfPowered = 0;
    opt_ftData.RemoteWakeup = 0;
}

// Reads a 16-bit number, keeping only the low 16 bits of whatever was parsed. A $ or 0x prefix
// selects hex; anything else, and any hex text that fails, is read as decimal from the start of
// the whole text.
uint16_t get_uint16_number(const char* text) {
    debug_printf("get_uint16_number(\"%s\")...\n", text);
    int prefix = 0;
    if (text[0] == '$')
        prefix = 1;
    else if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        prefix = 2;
    debug_printf("   hex_prefix_size = %d\n", prefix);
    char* end = nullptr;
    if (prefix) {
        const unsigned long value = std::strtoul(text + prefix, &end, 16);
        // True only when strtoul consumed digits and the first character after the prefix is a hex
        // digit. strtoul itself would skip spaces and accept a sign, so "0x-1" and "$ 5" fall
        // through to the decimal reading, which gives 0 for both.
        const int converted =
            end != text + prefix && std::isxdigit(static_cast<unsigned char>(text[prefix]));
        debug_printf("   num_converted = %d\n", converted);
        if (converted == 1) {
            debug_printf("   hex_value = %d = 0x%4.4x\n", static_cast<int>(value & 0xFFFF),
                         static_cast<unsigned>(value & 0xFFFF));
            // The cast keeps the low 16 bits, so "$12345" gives 0x2345. An overflowing value
            // saturates in strtoul and becomes 0xFFFF.
            return static_cast<uint16_t>(value);
        }
    }
    // Trailing text is ignored ("256k" gives 256), no digits gives 0, "-1" gives 0xFFFF, and
    // "70000" gives 4464 after the cast.
    const long value = std::strtol(text, &end, 10);
    debug_printf("   num_converted = %d\n", end != text ? 1 : 0);
    debug_printf("   decimal_value = %d = 0x%4.4x\n", static_cast<int>(value),
                 static_cast<unsigned>(value & 0xFFFF));
    return static_cast<uint16_t>(value);
}

namespace {
// Connect-and-reset switches of -C and -V: '+', '-' or anything else.
void Set_Connect(char c, bool& connect, bool& reset) {
    // Any character but '-' counts as on, including '+' and the terminator of an empty argument.
    const bool on = c != '-';
    connect = on;
    reset = on;
}

// The first character picks the field, case-insensitively, and the rest is its value; "-UV0x0403"
// sets VendorId to 0x0403.
void Handle_EEPROM_Option(const char* arg) {
    const char* value = arg + 1;
    switch (std::toupper(static_cast<unsigned char>(arg[0]))) {
        case 'V':
            opt_ftData.VendorId = get_uint16_number(value);
            opt_ftData_asked |= EE_VENDOR_ID;
            break;
        case 'P':
            opt_ftData.ProductId = get_uint16_number(value);
            opt_ftData_asked |= EE_PRODUCT_ID;
            break;
        case 'D':
            Copy_Text(g_description, value);
            opt_ftData_asked |= EE_DESCRIPTION;
            break;
        case 'N':
            Copy_Text(g_serial_number, value);
            opt_ftData_asked |= EE_SERIAL_NUMBER;
            break;
        case 'I':
            opt_ftData.MaxPower = get_uint16_number(value);
            opt_ftData_asked |= EE_MAX_POWER;
            break;
        case 'S':
            // Only '+' marks the device self-powered; '-' or any other text clears the flag.
            opt_ftData.SelfPowered = value[0] == '+' ? 1 : 0;
            opt_ftData_asked |= EE_SELF_POWERED;
            break;
        default:
            return;  // another letter after U is ignored
    }
    // Only a recognised field gets here. It switches to batch mode, with automatic connection and
    // EEPROM programming.
    opt_interactive = false;
    opt_auto_connect = true;
    opt_program_eeprom = true;
}

void Handle_Debug_Option(const char* arg) {
    // Exact matches only, so an argument such as "+x" is taken as a file name.
    if (std::strcmp(arg, "+") == 0) {
        opt_TarnComm_LogConsole = true;
        tarn::SetTraceToConsole(true);
    } else if (std::strcmp(arg, "-") == 0) {
        opt_TarnComm_LogConsole = false;
        tarn::SetTraceToConsole(false);
    } else {
        // The trace goes to the file instead of the console.
        opt_TarnComm_Log = true;
        opt_TarnComm_LogConsole = false;
        opt_TarnComm_Log_szFilename = arg;
        tarn::SetTraceToConsole(false);
        // The log file is opened during parsing itself, and SetTraceToDebugFile receives whatever
        // Open returns.
        tarn::SetTraceToDebugFile(tarn::DebugLog().Open(opt_TarnComm_Log_szFilename.c_str()));
    }
}

// The largest rate whose baud rate (an eighth of it) fits the driver's 32 bits.
constexpr double kMaxTckRateHz = 8.0 * 4294967295.0;

// False (with a message) for an option value that cannot be used at all.
bool Handle_Option(char letter, const char* arg) {
    // Parse_Options has already lowercased the letter, so only lowercase cases are needed. Letters
    // not listed here are ignored.
    switch (letter) {
        case 'a':
            opt_addr = get_uint16_number(arg);
            break;
        case 'c':
            Set_Connect(arg[0], opt_auto_connect, opt_auto_reset_jtag);
            break;
        case 'd':
            Handle_Debug_Option(arg);
            break;
        case 'l':
            opt_length = get_uint16_number(arg);
            break;
        case 'u':
            Handle_EEPROM_Option(arg);
            break;
        case 'v':
            if (arg[0] == '+' || arg[0] == '-') {
                opt_Load_And_Verify = arg[0] == '+';
                // The reset follows whatever connection setting earlier options left. After
                // Reset_Options, "-V-" alone leaves the reset off, while "-Wf.hex -V-" keeps it on
                // because -W turned connection on.
                opt_auto_reset_jtag = opt_auto_connect;
            } else {
                Set_Connect(arg[0], opt_auto_connect, opt_auto_reset_jtag);
            }
            break;
        case 'w':
            opt_filename = arg;
            opt_interactive = false;
            opt_auto_connect = true;
            opt_auto_reset_jtag = true;
            // Each -W adds to the count, but opt_filename keeps only the last name given.
            ++opt_load;
            break;
        case 'y': {
            // Text that is no number reads as 0 (raised to the minimum at connection);
            // nan, inf or a rate past what a baud rate can carry has no meaning at all.
            const double rate = std::strtod(arg, nullptr);
            if (!std::isfinite(rate) || std::fabs(rate) > kMaxTckRateHz) {
                platform::ConsolePrintf("\nInvalid TCK rate for the -Y option: %s", arg);
                return false;
            }
            opt_TCK_Rate_Hz = rate;
            debug_printf("\n  Requested TCK_Rate_Hz = %1.1f", opt_TCK_Rate_Hz);
            break;
        }
        case 'z':
            if (arg[0] == '?') {
                // '?' only turns on progressive printing and leaves any expected CRC from an
                // earlier -Z in place.
                opt_diagnostic_progressive_crc = true;
            } else {
                opt_crc = true;
                expected_crc16 = get_uint16_number(arg);
            }
            break;
        default:
            break;
    }
    // -Y is the only option that can refuse its value.
    return true;
}
}  // namespace

OptionsOutcome Parse_Options(int argc, char** argv) {
    // Letters followed by ':' take an argument; h, H and ? stand alone and request help.
    static const char kOptString[] = "a:A:c:C:d:D:l:L:w:W:u:U:v:V:y:Y:z:Z:hH?";
    bool help = false;
    bool refused = false;  // an option value that cannot be used
    bool message = false;  // an error line is open
    int i = 1;
    while (i < argc) {
        const char* word = argv[i];
        // Parsing stops at the first word that does not start with '-', or at a lone "-"; that
        // word and all later ones are left unread.
        if (word[0] != '-' || word[1] == '\0') break;
        ++i;
        // "--" is consumed and ends the options.
        if (std::strcmp(word, "--") == 0) break;
        // One word can hold several letters: "-hL256" requests help and then reads 256 for L.
        for (const char* p = word + 1; *p; ++p) {
            const char letter = *p;
            const char* spec = std::strchr(kOptString, letter);
            if (!spec) {
                platform::ConsolePrintf("\nUnknown option: -%c", letter);
                help = message = true;
                continue;
            }
            // strchr finds ':' inside kOptString itself, so a ':' letter has to be caught here,
            // and it ends the parse at once.
            if (letter == ':') return OptionsOutcome::BadArguments;
            if (spec[1] != ':') {
                help = true;  // h, H, ?
                continue;
            }
            const char* arg = nullptr;
            // The argument is either the rest of the word ("-A100") or the whole next word ("-A
            // 100"), which is then skipped.
            if (p[1] != '\0')
                arg = p + 1;
            else if (i < argc)
                arg = argv[i++];
            if (!arg) {
                platform::ConsolePrintf("\nArgument expected for the -%c option", letter);
                help = message = true;
                // A missing argument can only happen when the letter ends the last word, so
                // leaving the loop loses no letters.
                break;
            }
            if (!Handle_Option(static_cast<char>(std::tolower(static_cast<unsigned char>(letter))),
                               arg))
                refused = message = true;
            break;  // the argument took the rest of the word
        }
    }
    // The help that follows starts on a line of its own.
    if (message) platform::ConsolePrintf("\n");
    // A refused value outranks help. Unknown letters and missing arguments only lead to Help, not
    // BadArguments.
    if (refused) return OptionsOutcome::BadArguments;
    return help ? OptionsOutcome::Help : OptionsOutcome::Run;
}

void Print_Help(const char* program_path) {
    static const char* const kLines[] = {
        "-D+             displays debug_printf on the console",
        "-D-             supresses debug_printf messages",
        "-Dfilename      directs debug_printf to a file (default is no file)",
        "-Wfilename.hex  write target device code",
        "-Yvalue         TCK rate in Hz. Max TCK rate = CPU clock / 8.",
        "-Y2400          Select 2.4KHz TCK rate, for system clock >= 20KHz.",
        "-Y1e5           Select 100KHz TCK rate, requiring system clock >= 0.8MHz.",
        "-Y2.5e6         Select 2.5MHz TCK rate, requiring system clock = 20MHz.",
        "-Zvalue         expect crc checksum value",
        "-Z?             print progressive crc checksum values",
        "-C+             connect automatically",
        "-C-             do not connect automatically",
        "-Astartaddr     starting address",
        "-Llength        number of bytes to write/read/verify",
        "-UV0x0B6A -UP0x434D     USB VID=0x0B6A( Orvane), PID=0x434D (Command Module)",
        "-UV0x0403 -UP0x6001     USB VID=0x0403 (FTDI), PID=0x6001 (FT232B)",
        "-UV0x0403 -UP0x6010     USB VID=0x0403 (FTDI), PID=0x6010 (FT2232H)",
        "-UD\"Orvane HELIXUSB Command Module\" USB Description string",
        "-UN\"FT000001\"   USB Serial Number string (8 characters maximum)",
        "-UI100          USB Maximum load current in mA",
        "-US-            NOT self-powered; power is drawn from USB port",
        "-US+            Self-powered; power is NOT drawn from USB port",
        "-V-            Load_Code insted of Load_And_Verify_Code",
    };
    // Each option line is printed indented by four spaces.
    for (const char* line : kLines) platform::ConsolePrintf("    %s\n", line);
    platform::ConsolePrintf("\nThese option letters are not case-sensitive.\n\n");
    platform::ConsolePrintf("Example: %s -L256 -Wmycodefile.hex\n", program_path);
    platform::ConsolePrintf(
        "     Reads file mycodefile.hex, and writes 256 code bytes to device.\n");
    platform::ConsolePrintf("Example: %s -Wmain.hex\n", program_path);
    platform::ConsolePrintf(
        "     Reads file main.hex, and writes entire file to code bytes to device.\n");
    // Which driver library the adapter would be reached through, and how to change it.
    platform::ConsolePrintf("\nFTDI driver: %s\n", CreateTheFTDIdll()->Backend().c_str());
    platform::ConsolePrintf(
        "     (TARN_FTD2XX_LIBRARY=file names another; without it FTDI's libftd2xx.so,\n"
        "      else the open-source libtarn_ftdi.so on libftdi1.)\n");
}
