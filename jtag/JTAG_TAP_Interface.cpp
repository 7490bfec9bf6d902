// TAP bookkeeping, operating modes and the background-debug byte handshake.
#include "JTAG_TAP_Interface.h"

#include <cstdio>

#include "Log.h"
#include "platform/Clock.h"
#include "platform/Console.h"

// The program's single hardware object, reached through this pointer; it stays null until some
// caller assigns an implementation.
JTAG_TAP_Interface* The_JTAG_Hardware = nullptr;
// Off by default; this file only defines it and never reads or sets it.
bool opt_diagnostic_progressive_crc = false;

// Each name ends in a space so it can be printed straight before more text; any value outside the
// three enumerators, such as 3, gives "kDcUnknown ".
const char* DcResult_Name(int result) {
    switch (result) {
        case kDcFatalError:
            return "kDcFatalError ";
        case kDcOk:
            return "kDcOk ";
        case kDcError:
            return "kDcError ";
        default:
            return "kDcUnknown ";
    }
}

// Only the five instructions the header defines have names, so IR codes 0, 1 and 6 of the 3-bit
// register fall to the default.
const char* IR_Name(int ir) {
    switch (ir) {
        case IR_INST_ICDEBUG:
            return "IR_INST_ICDEBUG";
        case IR_INST_BYPASS011:
            return "IR_INST_BYPASS011";
        case IR_INST_SYSPROG:
            return "IR_INST_SYSPROG";
        case IR_INST_BYPASS101:
            return "IR_INST_BYPASS101";
        case IR_INST_BYPASS111:
            return "IR_INST_BYPASS111";
        default:
            return "?IR_INST_unknown?";
    }
}

const char* SYSPROG_Name(unsigned value) {
    switch (value) {
        case SYSPROG_NOP:
            return "SYSPROG_NOP";
        case SYSPROG_SRC_JTAG:
            return "SYSPROG_SRC_JTAG";
        case SYSPROG_SRC_UART:
            return "SYSPROG_SRC_UART";
        default:
            return "?SYSPROG_unknown?";
    }
}

// Two contiguous ranges are looked up by index and the scattered write commands by the switch.
// 0x00 to 0x0A index kLow directly, and 0x20 to 0x29 index kDebug after subtracting 0x20, so 0x27
// gives "DBG_CMD_RETURN". Any other value, such as 0x12 or 0x16 to 0x1E, is unknown.
const char* BG_CMD_Name(unsigned cmd) {
    static const char* const kLow[] = {"BG_CMD_NOP",    "BG_CMD_R_ICDC", "BG_CMD_R_ICDF",
                                       "BG_CMD_R_ICDA", "BG_CMD_R_ICDD", "BG_CMD_R_BP",
                                       "BG_CMD_R_BP1",  "BG_CMD_R_BP2",  "BG_CMD_R_BP3",
                                       "BG_CMD_R_BP4",  "BG_CMD_R_BP5"};
    static const char* const kDebug[] = {
        "DBG_CMD_NOP",   "DBG_CMD_R_MAP", "DBG_CMD_R_MEM",  "DBG_CMD_R_STACK", "DBG_CMD_W_REG",
        "DBG_CMD_W_MEM", "DBG_CMD_TRACE", "DBG_CMD_RETURN", "DBG_CMD_PSWD",    "DBG_CMD_R_REG"};
    // The bound matches the eleven entries of kLow, so 0x0A is the last index read.
    if (cmd <= 0x0A) return kLow[cmd];
    if (cmd >= 0x20 && cmd <= 0x29) return kDebug[cmd - 0x20];
    switch (cmd) {
        case 0x11:
            return "BG_CMD_W_ICDC";
        case 0x13:
            return "BG_CMD_W_ICDA";
        case 0x14:
            return "BG_CMD_W_ICDD";
        case 0x15:
            return "BG_CMD_W_BP";
        case 0x1F:
            return "BG_CMD_DEBUG";
        default:
            return "?BG_CMD_unknown?";
    }
}

const char* Bootloader_CMD_Name(unsigned cmd) {
    static const char* const kInfo[] = {"BOOTLOAD_NOP",
                                        "BOOTLOAD_EXIT",
                                        "BOOTLOAD_MASTER_ERASE",
                                        "BOOTLOAD_PASSWORD_MATCH",
                                        "BOOTLOAD_GET_STATUS",
                                        "BOOTLOAD_GET_SUPPORTED_COMMANDS",
                                        "BOOTLOAD_GET_CODE_SIZE",
                                        "BOOTLOAD_GET_DATA_SIZE",
                                        "BOOTLOAD_GET_LOADER_VERSION",
                                        "BOOTLOAD_GET_ROM_VERSION",
                                        "BOOTLOAD_SET_WORD_BYTE_MODE"};
    // Family 0 commands are listed in order, so 0x00 through 0x0A index kInfo. 0x0D and 0x60 are
    // tested separately because the kFamily rows for families 0 and 6 hold nullptr.
    if (cmd <= 0x0A) return kInfo[cmd];
    if (cmd == 0x0D) return "BOOTLOAD_BANNER";
    if (cmd == 0x60) return "BOOTLOAD_ERASE_DATA_VARIABLE_LENGTH";
    // Families 1-5 and 9-E, code (0) or data (1).
    static const char* const kFamily[16][2] = {
        {nullptr, nullptr},
        {"BOOTLOAD_LOAD_CODE_VARIABLE_LENGTH", "BOOTLOAD_LOAD_DATA_VARIABLE_LENGTH"},
        {"BOOTLOAD_DUMP_CODE_VARIABLE_LENGTH", "BOOTLOAD_DUMP_DATA_VARIABLE_LENGTH"},
        {"BOOTLOAD_CRC_CODE_VARIABLE_LENGTH", "BOOTLOAD_CRC_DATA_VARIABLE_LENGTH"},
        {"BOOTLOAD_VERIFY_CODE_VARIABLE_LENGTH", "BOOTLOAD_VERIFY_DATA_VARIABLE_LENGTH"},
        {"BOOTLOAD_LOAD_VERIFY_CODE_VARIABLE_LENGTH", "BOOTLOAD_LOAD_VERIFY_DATA_VARIABLE_LENGTH"},
        {nullptr, nullptr},
        {nullptr, nullptr},
        {nullptr, nullptr},
        {"BOOTLOAD_LOAD_CODE_FIXED_LENGTH", "BOOTLOAD_LOAD_DATA_FIXED_LENGTH"},
        {"BOOTLOAD_DUMP_CODE_FIXED_LENGTH", "BOOTLOAD_DUMP_DATA_FIXED_LENGTH"},
        {"BOOTLOAD_CRC_CODE_FIXED_LENGTH", "BOOTLOAD_CRC_DATA_FIXED_LENGTH"},
        {"BOOTLOAD_VERIFY_CODE_FIXED_LENGTH", "BOOTLOAD_VERIFY_DATA_FIXED_LENGTH"},
        {"BOOTLOAD_LOAD_VERIFY_CODE_FIXED_LENGTH", "BOOTLOAD_LOAD_VERIFY_DATA_FIXED_LENGTH"},
        {"BOOTLOAD_ERASE_CODE_FIXED_LENGTH", "BOOTLOAD_ERASE_DATA_FIXED_LENGTH"},
        {nullptr, nullptr},
    };
    // The low nibble picks code (0) or data (1). Any other low nibble, a value above one byte, or
    // a nullptr row gives the unknown name. For example, 0xB1 is family 0xB, slot 1,
    // "BOOTLOAD_CRC_DATA_FIXED_LENGTH", while 0x32 has low nibble 2 and is unknown. Without the
    // cmd <= 0xFF test, 0x130 would index family 3.
    unsigned low = cmd & 0x0F;
    const char* name = low <= 1 && cmd <= 0xFF ? kFamily[(cmd >> 4) & 0x0F][low] : nullptr;
    return name ? name : "?Bootloader_CMD_unknown?";
}

const char* Bootloader_Error_Name(unsigned error) {
    static const char* const kNames[] = {"Bootloader_ERROR_NONE",
                                         "Bootloader_ERROR_FAMILY_NOT_SUPPORTED",
                                         "Bootloader_ERROR_INVALID_COMMAND",
                                         "Bootloader_ERROR_NO_PASSWORD_MATCH",
                                         "Bootloader_ERROR_BAD_PARAMETER",
                                         "Bootloader_ERROR_VERIFY_FAILED",
                                         "Bootloader_ERROR_UNKNOWN_REGISTER",
                                         "Bootloader_ERROR_WORD_MODE_NOT_SUPPORTED",
                                         "Bootloader_ERROR_MASTER_ERASE_FAILED",
                                         "Bootloader_ERROR_TIMEOUT"};
    // The bound is the array length of ten, so 9 is the last named error and 10 returns "(unknown)
    // ".
    return error < sizeof kNames / sizeof kNames[0] ? kNames[error] : "(unknown) ";
}

const char* Bootloader_Family_Name(int family) {
    static const char* const kNames[16] = {"Information",
                                           "Variable Length Load",
                                           "Variable Length Dump",
                                           "Variable Length CRC",
                                           "Variable Length Verify",
                                           "Variable Length Load & Verify",
                                           "Variable Length Erase",
                                           "reserved",
                                           "reserved",
                                           "Fixed Length Load",
                                           "Fixed Length Dump",
                                           "Fixed Length CRC",
                                           "Fixed Length Verify",
                                           "Fixed Length Load & Verify",
                                           "Fixed Length Erase",
                                           "reserved"};
    // Only the low nibble is used, so every family lands on one of the sixteen entries; 0x1B gives
    // "Fixed Length CRC".
    return kNames[family & 0x0F];
}

const char* ICDEBUG_Status_Name(unsigned status, bool bootloader_mode) {
    static const char* const kBoot[] = {"00 bootloader-reserved???", "01 bootloader-reserved???",
                                        "10 bootloader-busy", "11 bootloader-valid"};
    static const char* const kDebug[] = {"00 non-debug", "01 non-debug", "10 debug-busy",
                                         "11 debug-valid"};
    // Only the two status bits are read, and 2 and 3 match ICDEBUG_STATUS_BUSY and
    // ICDEBUG_STATUS_VALID. The same code reads as a bootloader or a debug state depending on the
    // mode the caller passes.
    return bootloader_mode ? kBoot[status & 3] : kDebug[status & 3];
}

JTAG_TAP_Interface::JTAG_TAP_Interface() = default;
JTAG_TAP_Interface::~JTAG_TAP_Interface() = default;

// Target_Silent takes precedence over a recorded prompt failure. Prompt_Failure holds a 10-bit
// scan, byte << 2 | status. A status other than busy or valid means no usable answer; otherwise
// the byte is reported. For example, 0x0C3 is status 3 with byte 0x30, so the text ends "answers
// 0x30)". 0x3FF, with all ten bits set, also adds ", TDO stays high".
std::string JTAG_TAP_Interface::Fault_Text() const {
    if (Target_Silent) return "the target stopped answering on JTAG (no reply within 3 s)";
    if (Prompt_Failure < 0) return "";
    const unsigned status = static_cast<unsigned>(Prompt_Failure) & 3;
    if (status != ICDEBUG_STATUS_VALID && status != ICDEBUG_STATUS_BUSY)
        return "the target does not answer on JTAG (no bootloader prompt, TDO stays low)";
    // The fixed text, two hex digits and the optional suffix fit in 120 bytes; snprintf would
    // truncate rather than write past the buffer.
    char text[120];
    std::snprintf(text, sizeof text, "no bootloader prompt (the target answers 0x%2.2X%s)",
                  (static_cast<unsigned>(Prompt_Failure) >> 2) & 0xFF,
                  Prompt_Failure == 0x3FF ? ", TDO stays high" : "");
    return text;
}

// ---------------------------------------------------------------------------
// TAP layer defaults and bookkeeping

void JTAG_TAP_Interface::TAP_IR_scan(int data) {
    // The base version only records the instruction. IR is what the mode tests, the DR-scan
    // bookkeeping and the re-select check in BgDbg_WriteAndRead_Byte all read, so an override must
    // keep it current for them to work.
    IR = data;
}

unsigned JTAG_TAP_Interface::TAP_DR_scan_raw(unsigned, int) {
    // The base scan shifts nothing and returns 0, which reads as status 0 and byte 0.
    // BgDbg_WriteAndRead_Byte then returns at once, while BgDbg_ReadResponse polls until its time
    // limit.
    return 0;
}

void JTAG_TAP_Interface::TAP_DR_TDI_scan_raw(unsigned, int) {
    debug_printf(
        "\nJTAG_TAP_Interface::TAP_DR_TDI_scan_raw should never get called -- not implemented");
}

void JTAG_TAP_Interface::TAP_DR_TDI_scan_raw_bytes(const uint8_t* data, int count) {
    // Each byte goes into bits 2 to 9 of a 10-bit ICDEBUG frame with the status bits zero, so 0x3E
    // is sent as 0x0F8. Routing through TAP_DR_TDI_scan keeps DR_BUG and the width checks in step.
    // The trace names these bytes as bootloader commands whatever the mode.
    for (int i = 0; i < count; ++i) {
        debug_printf("\n  TAP_DR_TDI_scan_raw_bytes[%d] = 0x%2.2x %s", i, data[i],
                     Bootloader_CMD_Name(data[i]));
        TAP_DR_TDI_scan(static_cast<unsigned>(data[i]) << 2, ICDEBUG_DR_LENGTH);
    }
}

namespace {
// Any IR other than ICDEBUG and SYSPROG is treated as a bypass, whose data register is one bit
// wide.
int Expected_DR_Width(int ir) {
    if (ir == IR_INST_ICDEBUG) return ICDEBUG_DR_LENGTH;
    if (ir == IR_INST_SYSPROG) return SYSPROG_DR_LENGTH;
    return 1;
}

// Only warns; the scan still goes ahead with the given width and data. The width < 32 guard avoids
// shifting a 32-bit unsigned by its full width, which C++ leaves undefined. For example, ICDEBUG
// expects 10 bits, so data 0x400 (bit 10 set) triggers the second warning.
void Check_DR_Width(int ir, unsigned data, int num_bits) {
    int width = Expected_DR_Width(ir);
    if (num_bits != width) debug_printf("\n*** Warning: num_bits should be %d ", width);
    if (width < 32 && data >> width)
        debug_printf("\n*** Warning: data should only have %d bits", width);
}
}  // namespace

// Checks the width, shifts through the raw virtual, then records what the scan means for the
// current instruction. An ICDEBUG scan stores what went out in DR_BUG and what came back in
// Last_ICDEBUG_Scan, which Verify_Bootloader_Prompt later copies into Prompt_Failure. A SYSPROG
// scan stores the selected source in DR_SPE, which the mode tests read.
unsigned JTAG_TAP_Interface::TAP_DR_scan(unsigned data, int num_bits) {
    Check_DR_Width(IR, data, num_bits);
    unsigned result = TAP_DR_scan_raw(data, num_bits);
    if (IR == IR_INST_ICDEBUG) {
        DR_BUG = data;
        Last_ICDEBUG_Scan = result;
        unsigned byte = (data >> 2) & 0xFF;
        // DR_SPE decides how the sent byte is named: with SYSPROG at NOP the byte is a
        // background-debug command, otherwise a bootloader command.
        debug_printf("\n  TAP_DR_scan(ICDEBUG 0x%2.2x %s)", byte,
                     DR_SPE == SYSPROG_NOP ? BG_CMD_Name(byte) : Bootloader_CMD_Name(byte));
        debug_printf("\n      TDO = 0x%2.2x %s", (result >> 2) & 0xFF,
                     ICDEBUG_Status_Name(result & 3, Mode_Is_Bootloader()));
    } else if (IR == IR_INST_SYSPROG) {
        DR_SPE = data;
        debug_printf("\n  TAP_DR_scan(SYSPROG %u %s)", data, SYSPROG_Name(data));
    } else {
        debug_printf("\n  TAP_DR_scan(IR=%s, data=0x%x) returns 0x%x", IR_Name(IR), data, result);
    }
    return result;
}

// Keeps the same bookkeeping as TAP_DR_scan, but nothing is read back, so Last_ICDEBUG_Scan is
// left unchanged.
void JTAG_TAP_Interface::TAP_DR_TDI_scan(unsigned data, int num_bits) {
    Check_DR_Width(IR, data, num_bits);
    TAP_DR_TDI_scan_raw(data, num_bits);
    if (IR == IR_INST_ICDEBUG) {
        DR_BUG = data;
        unsigned byte = (data >> 2) & 0xFF;
        debug_printf("\n  TAP_DR_TDI_scan(ICDEBUG 0x%2.2x %s)", byte,
                     DR_SPE == SYSPROG_NOP ? BG_CMD_Name(byte) : Bootloader_CMD_Name(byte));
    } else if (IR == IR_INST_SYSPROG) {
        DR_SPE = data;
        debug_printf("\n  TAP_DR_TDI_scan(SYSPROG %u %s)", data, SYSPROG_Name(data));
    } else {
        debug_printf("\n  TAP_DR_TDI_scan(IR=%s, data=0x%x)", IR_Name(IR), data);
    }
}

// Asserts and then releases the reset pin, retrying a level on kDcError and stopping at once on
// kDcFatalError. The 100 attempts are shared by both levels: if asserting uses them all, the
// release loop never runs and the last error is returned.
DcResult JTAG_TAP_Interface::Reset() {
    DcResult result = kDcError;
    int budget = 100;
    for (bool level : {true, false}) {
        while (budget-- > 0) {
            result = RESET_Pin(level);
            if (result == kDcOk) break;
            if (result == kDcFatalError) {
                debug_printf("\nJTAG_TAP_Interface::Reset() fatal error in RESET_Pin(%d).",
                             level ? 1 : 0);
                return result;
            }
            debug_printf("\nJTAG_TAP_Interface::Reset() re-trying RESET_Pin(%d)...",
                         level ? 1 : 10);
        }
    }
    // The pin call itself never fails, but a pulse that never reached the target is no reset.
    return Hardware_Lost() ? kDcFatalError : result;
}

// The result of TAP_reset is not checked; kDcOk is returned whatever it reports.
DcResult JTAG_TAP_Interface::EnterBypassMode() {
    TAP_reset();
    return kDcOk;
}

// ---------------------------------------------------------------------------
// Modes

bool JTAG_TAP_Interface::Mode_Is_Bypass() const {
    return IR == IR_INST_BYPASS011;
}
bool JTAG_TAP_Interface::Mode_Is_Bootloader() const {
    // Both modes need IR at ICDEBUG. DR_SPE, last written by a SYSPROG scan, tells the bootloader
    // (any nonzero source) from the background-debug engine (NOP).
    return IR == IR_INST_ICDEBUG && DR_SPE != SYSPROG_NOP;
}
bool JTAG_TAP_Interface::Mode_Is_Background() const {
    return IR == IR_INST_ICDEBUG && DR_SPE == SYSPROG_NOP;
}
bool JTAG_TAP_Interface::Mode_Is_Debug() const {
    return Mode_Is_Background();
}

// SYSPROG must select the JTAG source before the reset pulse so that the restart lands in the ROM
// bootloader. The 100 ms pauses separate the pin changes from each other and from the first prompt
// poll, which gets up to ten NOPs.
bool JTAG_TAP_Interface::EnterBootLoader() {
    debug_printf("\nJTAG_TAP_Interface::EnterBootLoader()");
    if (Hardware_Lost()) return false;
    if (EnterBypassMode() != kDcOk) return false;
    TAP_IR_scan(IR_INST_SYSPROG);
    TAP_DR_scan(SYSPROG_SRC_JTAG, SYSPROG_DR_LENGTH);
    TAP_IR_scan(IR_INST_ICDEBUG);
    // SYSPROG outlives the reset pulse: the target restarts in its ROM bootloader.
    platform::SleepMs(100);
    RESET_Pin(true);
    platform::SleepMs(100);
    RESET_Pin(false);
    platform::SleepMs(100);
    TAP_IR_scan(IR_INST_ICDEBUG);
    if (Verify_Bootloader_Prompt(10)) return true;

    debug_printf(
        "\n*** Fatal Error: JTAG_TAP_Interface::EnterBootLoader did not get bootloader prompt\n");
    // TAP_reset and the explicit NOP scan both return SYSPROG to normal, and DR_SPE ends at
    // SYSPROG_NOP with IR at ICDEBUG, so Mode_Is_Background holds afterwards. False is returned
    // whatever these steps report.
    TAP_reset();
    RESET_Pin(true);
    RESET_Pin(false);
    TAP_IR_scan(IR_INST_SYSPROG);
    TAP_DR_scan(SYSPROG_NOP, SYSPROG_DR_LENGTH);
    TAP_IR_scan(IR_INST_ICDEBUG);
    return false;
}

// Each attempt is one BOOTLOAD_NOP through BgDbg_WriteAndRead_Byte, which already waits out busy
// status, so attempts count complete replies. On success Prompt_Failure is cleared to -1. After
// max_num_attempts misses, or none when the count is zero or less, it keeps the low 10 bits of the
// last ICDEBUG scan for Fault_Text.
bool JTAG_TAP_Interface::Verify_Bootloader_Prompt(int max_num_attempts) {
    for (int attempt = 0; attempt < max_num_attempts; ++attempt) {
        uint8_t reply = BgDbg_WriteAndRead_Byte(BOOTLOAD_NOP);
        debug_printf("\n  Verify_Bootloader_Prompt(attempt # %d) got 0x%2.2X", attempt, reply);
        if (reply == BOOTLOADER_PROMPT) {
            Prompt_Failure = -1;
            if (attempt > 0)
                platform::ConsolePrintf("\n  Verify_Bootloader_Prompt success; %d retries ",
                                        attempt);
            return true;
        }
    }
    debug_printf(
        "\n*** Fatal Error: JTAG_TAP_Interface::Verify_Bootloader_Prompt did not get bootloader "
        "prompt\n");
    Prompt_Failure = static_cast<int>(Last_ICDEBUG_Scan & 0x3FF);
    return false;
}

// Chooses by the recorded mode. From the bootloader it resets with SYSPROG normal; from bypass it
// selects the NOP source and ICDEBUG without a reset; from debug mode it sends a return command.
bool JTAG_TAP_Interface::EnterBackgroundMode() {
    debug_printf("\nJTAG_TAP_Interface::EnterBackgroundMode()");
    if (Mode_Is_Bootloader()) {
        // SYSPROG back to normal (the TAP reset, and a scan for a target whose TAP reset
        // leaves it), so the pulse starts the application.
        TAP_reset();
        TAP_IR_scan(IR_INST_SYSPROG);
        TAP_DR_scan(SYSPROG_NOP, SYSPROG_DR_LENGTH);
        RESET_Pin(true);
        RESET_Pin(false);
        // This branch ends with IR at SYSPROG. BgDbg_WriteAndRead_Byte re-selects ICDEBUG by
        // itself on its next call.
        return !Hardware_Lost();
    }
    if (Mode_Is_Bypass()) {
        TAP_IR_scan(IR_INST_SYSPROG);
        TAP_DR_scan(SYSPROG_NOP, SYSPROG_DR_LENGTH);
        TAP_IR_scan(IR_INST_ICDEBUG);
        return true;
    }
    if (Mode_Is_Debug()) {
        // The reply to the return command is not read. Up to six debug NOPs then wait for reply 0;
        // a final 1 means the engine wants a password, which is only reported, and any other reply
        // also fails.
        BgDbg_WriteAndRead_Byte(DBG_CMD_RETURN);
        uint8_t reply = 0xFF;
        for (int i = 0; i < 6; ++i) {
            reply = BgDbg_WriteAndRead_Byte(DBG_CMD_NOP);
            if (reply == 0) break;
        }
        if (reply == 0) return true;
        if (reply == 1) {
            debug_printf("  from MODE_DEBUG, needing DebugModePasswordClear() ");
            debug_printf(
                "\n*** Fatal Error: JTAG_TAP_Interface::DebugModePasswordClear Not "
                "Implemented\n");
        }
        return false;
    }
    // IR at SYSPROG or at a bypass code other than 011 lands here and counts as success with no
    // scan.
    return true;
}

bool JTAG_TAP_Interface::Run() {
    debug_printf("\nJTAG_TAP_Interface::Run()");
    // SYSPROG outlives a target reset: a pulse alone restarts whatever it selects (the
    // bootloader, after programming). Return it to normal first, both ways.
    TAP_reset();
    TAP_IR_scan(IR_INST_SYSPROG);
    TAP_DR_scan(SYSPROG_NOP, SYSPROG_DR_LENGTH);
    RESET_Pin(true);
    RESET_Pin(false);
    // Unlike leaving the bootloader in EnterBackgroundMode, success here needs more than the
    // adapter surviving: Application_Answers must see a valid reply.
    if (Application_Answers()) return true;
    platform::ConsolePrintf(
        "\n*** Error: the target did not start its application (its background-debug engine "
        "does not answer)");
    return false;
}

// After a reset with SYSPROG normal the application runs with its background-debug
// engine on ICDEBUG: a debug NOP is answered valid with 0 (1 when the engine is
// password-locked). A bootloader, a silent target or a stuck TDO answers otherwise.
bool JTAG_TAP_Interface::Application_Answers() {
    // Scans directly rather than through BgDbg_WriteAndRead_Byte so the status can be tested. Only
    // a valid status ends the wait with an answer; anything else keeps polling, with the first
    // three scans back to back and then 1 ms apart, until 3000 ms pass or the adapter is lost.
    if (Hardware_Lost()) return false;
    TAP_IR_scan(IR_INST_ICDEBUG);
    const uint32_t start = platform::TickCountMs();
    for (int attempt = 0;; ++attempt) {
        const unsigned scan =
            TAP_DR_scan(static_cast<unsigned>(DBG_CMD_NOP) << 2, ICDEBUG_DR_LENGTH);
        if (Hardware_Lost()) return false;
        const unsigned status = scan & 3, reply = (scan >> 2) & 0xFF;
        // A valid scan of 0x003 (byte 0) or 0x007 (byte 1) passes; a valid 0x0FB, the bootloader
        // prompt, fails.
        if (status == ICDEBUG_STATUS_VALID) return reply <= 1;
        if (platform::ElapsedMs(start) > kBgDbgByteTimeoutMs) return false;
        if (attempt >= 2) platform::SleepMs(1);
    }
}

// ---------------------------------------------------------------------------
// Background-debug byte handshake

namespace {
// An ICDEBUG scan carries the status in bits 0 to 1 and the byte in bits 2 to 9; 0x0FB is status 3
// with byte 0x3E.
constexpr unsigned Status_Of(unsigned scan) {
    return scan & 3;
}
constexpr uint8_t Byte_Of(unsigned scan) {
    return static_cast<uint8_t>((scan >> 2) & 0xFF);
}
// After a few immediate retries, polls of a silent target sleep between scans.
void Poll_Pause(int attempt) {
    // Attempts 0 and 1 return at once, so the first three scans run back to back.
    if (attempt >= 2) platform::SleepMs(1);
}
}  // namespace

// Re-sends the same command while the target reports busy, so the byte returned comes from the
// first scan with any other status, valid or not. After a 3000 ms timeout or a lost adapter, it
// returns the byte of the busy scan. The return value alone cannot tell these cases apart;
// Last_ICDEBUG_Scan keeps the full scan.
uint8_t JTAG_TAP_Interface::BgDbg_WriteAndRead_Byte(uint8_t cmd) {
    if (IR != IR_INST_ICDEBUG) TAP_IR_scan(IR_INST_ICDEBUG);
    const uint32_t start = platform::TickCountMs();
    unsigned scan = TAP_DR_scan(static_cast<unsigned>(cmd) << 2, ICDEBUG_DR_LENGTH);
    for (int attempt = 0; Status_Of(scan) == ICDEBUG_STATUS_BUSY; ++attempt) {
        if (Hardware_Lost()) break;
        if (platform::ElapsedMs(start) > kBgDbgByteTimeoutMs) {
            debug_printf("\n*** Warning: timeout in BgDbg_WriteAndRead_Byte ***");
            break;
        }
        debug_printf("\n  BgDbg_WriteAndRead_Byte status %d; retry...", Status_Of(scan));
        Poll_Pause(attempt);
        scan = TAP_DR_scan(static_cast<unsigned>(cmd) << 2, ICDEBUG_DR_LENGTH);
    }
    return Byte_Of(scan);
}

// Unlike the single-byte form, this does not select ICDEBUG, so IR must already be there. Each
// byte has its own 3000 ms limit and the whole call 20000 ms; once the call limit has passed, each
// further byte gets one scan only. out[i] is written only after in[i] is last read, so in and out
// may be the same buffer.
void JTAG_TAP_Interface::BgDbg_WriteAndRead_Bytes(int count, const uint8_t* in, uint8_t* out) {
    const uint32_t call_start = platform::TickCountMs();
    for (int i = 0; i < count; ++i) {
        const uint32_t byte_start = platform::TickCountMs();
        unsigned scan = TAP_DR_scan(static_cast<unsigned>(in[i]) << 2, ICDEBUG_DR_LENGTH);
        for (int attempt = 0; Status_Of(scan) == ICDEBUG_STATUS_BUSY; ++attempt) {
            if (Hardware_Lost()) break;
            if (platform::ElapsedMs(byte_start) > kBgDbgByteTimeoutMs ||
                platform::ElapsedMs(call_start) > kBgDbgTransferTimeoutMs) {
                debug_printf("\n*** Warning: timeout in BgDbg_WriteAndRead_Bytes ***");
                break;
            }
            Poll_Pause(attempt);
            scan = TAP_DR_scan(static_cast<unsigned>(in[i]) << 2, ICDEBUG_DR_LENGTH);
        }
        out[i] = Byte_Of(scan);
    }
}

void JTAG_TAP_Interface::BgDbg_Write_Bytes(const uint8_t* data, int count) {
    // The hex dump, 16 bytes per line with the offset, is printed only when tracing goes
    // somewhere. The bytes are then sent with no replies read.
    if (tarn::TraceToConsole() || tarn::TraceToDebugFile()) {
        for (int i = 0; i < count; ++i) {
            if (i % 16 == 0) debug_printf("\n  BgDbg_Write_Bytes datain 0x%4.4x: ", i);
            debug_printf("0x%2.2x ", data[i]);
        }
    }
    TAP_DR_TDI_scan_raw_bytes(data, count);
}

// Clocks nullchar out for each reply byte and waits for a valid status, whereas the write paths
// only wait out busy. The time limits match BgDbg_WriteAndRead_Bytes, and out always receives
// count bytes.
void JTAG_TAP_Interface::BgDbg_ReadResponse(uint8_t nullchar, uint8_t* out, int count) {
    const uint32_t call_start = platform::TickCountMs();
    bool gave_up = false;
    for (int i = 0; i < count; ++i) {
        // A target that let one byte time out is not waited for again within this
        // reply: the rest reads as 0 and the framing checks above report it.
        if (gave_up || Hardware_Lost()) {
            out[i] = 0;
            continue;
        }
        const uint32_t byte_start = platform::TickCountMs();
        unsigned scan = TAP_DR_scan(static_cast<unsigned>(nullchar) << 2, ICDEBUG_DR_LENGTH);
        for (int attempt = 0; Status_Of(scan) != ICDEBUG_STATUS_VALID; ++attempt) {
            if (Hardware_Lost()) break;
            if (platform::ElapsedMs(byte_start) > kBgDbgByteTimeoutMs ||
                platform::ElapsedMs(call_start) > kBgDbgTransferTimeoutMs) {
                debug_printf("\n*** Warning: timeout in BgDbg_ReadResponse ***");
                // Busy all along is a slow target; never a valid status, a silent one.
                if (Status_Of(scan) != ICDEBUG_STATUS_BUSY) Target_Silent = gave_up = true;
                break;
            }
            Poll_Pause(attempt);
            scan = TAP_DR_scan(static_cast<unsigned>(nullchar) << 2, ICDEBUG_DR_LENGTH);
        }
        // Any valid status clears the flag, even one set by an earlier call, so Target_Silent
        // reflects the last byte that was waited for.
        if (Status_Of(scan) == ICDEBUG_STATUS_VALID) Target_Silent = false;
        out[i] = Byte_Of(scan);
    }
}
