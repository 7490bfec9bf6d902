// The programmer's command-line options and exit codes.
#pragma once
#include <cstdint>
#include <string>

#include "FTDI_DLL.h"

enum ExitCode : int {
    EXIT_CODE_SUCCESS = 0,
    EXIT_CODE_UNKNOWN = 1,
    EXIT_CODE_BAD_ARGUMENTS = 2,
    EXIT_CODE_JTAG_ABSENT = 10,
    EXIT_CODE_BYPASS_FAILED = 11,
    EXIT_CODE_RESET_FAILED = 12,
    EXIT_CODE_RUN_FAILED = 13,
    EXIT_CODE_BAD_FILENAME = 20,
    EXIT_CODE_ERASE_FAILED = 30,
    EXIT_CODE_WRITE_FAILED = 40,
    EXIT_CODE_CRC16_FAILED = 50,
    EXIT_CODE_CRC16_MISMATCH = 51,
};
const char* Exit_Code_Name(int code);  // "EXIT_CODE_SUCCESS", ...

constexpr int kPathMax = 260;

extern bool opt_interactive;
extern bool opt_auto_connect;
extern bool opt_auto_reset_jtag;
extern double opt_TCK_Rate_Hz;
extern int opt_load;
// File names are kept whole, however long: a cut name could name another file.
extern std::string opt_filename;
extern uint16_t opt_addr;
extern uint32_t opt_length;
extern bool opt_Load_And_Verify;
extern bool opt_crc;
extern uint16_t expected_crc16;
extern bool opt_TarnComm_LogConsole;
extern bool opt_TarnComm_Log;
extern std::string opt_TarnComm_Log_szFilename;
// The identity the -U options ask for (defaults elsewhere), and which of its fields
// they asked: only those are changed in the record read back from the adapter.
extern FT_PROGRAM_DATA opt_ftData;
enum : unsigned {
    EE_VENDOR_ID = 1,
    EE_PRODUCT_ID = 2,
    EE_DESCRIPTION = 4,
    EE_SERIAL_NUMBER = 8,
    EE_MAX_POWER = 16,
    EE_SELF_POWERED = 32,
};
extern unsigned opt_ftData_asked;
extern bool opt_program_eeprom;

// Restores every option to its default (the program runs once; tests run it often).
void Reset_Options(double hardware_tck_rate_hz);

// "$1F", "0x1f", "0X1F" hexadecimal, else decimal; truncated to 16 bits.
uint16_t get_uint16_number(const char* text);

enum class OptionsOutcome { Run, Help, BadArguments };
// Parses getopt-style options ("a:A:c:C:...hH?"): letters may be grouped, an
// argument follows its letter or is the next word, "--" and the first word not
// starting with '-' end the options. Case does not matter. A TCK rate that is not
// a finite number a 32-bit baud rate can carry is refused (BadArguments).
OptionsOutcome Parse_Options(int argc, char** argv);

void Print_Help(const char* program_path);
