// The programmer's JTAG hardware: the TAP layer (abstract, with one FTDI bit-bang
// implementation), the background-debug byte handshake and the TOLV ROM bootloader
// commands built on 10-bit ICDEBUG scans, and the chunked device operations.
#pragma once
#include <cstdint>
#include <string>

class Intel_Hex_File_Buffer;

// Result of hardware and bootloader operations. Callers test for kDcOk; only the
// target reset tells kDcFatalError (stop) from kDcError (retry).
enum DcResult { kDcFatalError = 0, kDcOk = 1, kDcError = 2 };
// "kDcFatalError ", "kDcOk ", "kDcError ", else "kDcUnknown ".
const char* DcResult_Name(int result);

// TAP instructions (3-bit IR).
enum : int {
    IR_INST_ICDEBUG = 2,
    IR_INST_BYPASS011 = 3,
    IR_INST_SYSPROG = 4,
    IR_INST_BYPASS101 = 5,
    IR_INST_BYPASS111 = 7,
};
constexpr int IR_LENGTH = 3;
constexpr int ICDEBUG_DR_LENGTH = 10;
constexpr int SYSPROG_DR_LENGTH = 3;

// SYSPROG data register: which engine answers on ICDEBUG after a target reset.
enum : unsigned { SYSPROG_NOP = 0, SYSPROG_SRC_JTAG = 1, SYSPROG_SRC_UART = 3 };

// The two status bits below the byte of an ICDEBUG scan.
enum : unsigned { ICDEBUG_STATUS_BUSY = 2, ICDEBUG_STATUS_VALID = 3 };

// Background-debug and debug-mode command bytes used by this program.
enum : uint8_t { BG_CMD_NOP = 0x00, DBG_CMD_NOP = 0x20, DBG_CMD_RETURN = 0x27 };

// Bootloader command bytes: the high nibble is the family, the low nibble selects
// code (0) or data (1) memory for the families above 0.
enum : uint8_t {
    BOOTLOAD_NOP = 0x00,
    BOOTLOAD_EXIT = 0x01,
    BOOTLOAD_MASTER_ERASE = 0x02,
    BOOTLOAD_PASSWORD_MATCH = 0x03,
    BOOTLOAD_GET_STATUS = 0x04,
    BOOTLOAD_GET_SUPPORTED_COMMANDS = 0x05,
    BOOTLOAD_GET_CODE_SIZE = 0x06,
    BOOTLOAD_GET_DATA_SIZE = 0x07,
    BOOTLOAD_GET_LOADER_VERSION = 0x08,
    BOOTLOAD_GET_ROM_VERSION = 0x09,
    BOOTLOAD_SET_WORD_BYTE_MODE = 0x0A,
    BOOTLOAD_BANNER = 0x0D,
    BOOTLOAD_LOAD_CODE_VARIABLE_LENGTH = 0x10,
    BOOTLOAD_CRC_CODE_VARIABLE_LENGTH = 0x30,
    BOOTLOAD_LOAD_VERIFY_CODE_VARIABLE_LENGTH = 0x50,
    BOOTLOAD_LOAD_CODE_FIXED_LENGTH = 0x90,
    BOOTLOAD_CRC_CODE_FIXED_LENGTH = 0xB0,
    BOOTLOAD_LOAD_VERIFY_CODE_FIXED_LENGTH = 0xD0,
};
constexpr uint8_t BOOTLOADER_PROMPT = 0x3E;  // '>'

// Bootloader_Status_Flags bits.
enum : uint8_t {
    Bootloader_STATUS_EEPROM_BUSY = 0x80,
    Bootloader_STATUS_CODE_LOCK = 0x08,
    Bootloader_STATUS_WORD_MODE_SUPPORTED = 0x04,
    Bootloader_STATUS_WORD_MODE = 0x02,
    Bootloader_STATUS_PASSWORD_LOCK = 0x01,
};
enum : uint8_t { Bootloader_ERROR_NONE = 0, Bootloader_ERROR_VERIFY_FAILED = 5 };

// Command families of the support masks.
enum : int {
    FAMILY_INFORMATION = 0x0,
    FAMILY_LOAD_VARIABLE = 0x1,
    FAMILY_CRC_VARIABLE = 0x3,
    FAMILY_LOAD_VERIFY_VARIABLE = 0x5,
    FAMILY_ERASE_VARIABLE = 0x6,
    FAMILY_LOAD_FIXED = 0x9,
    FAMILY_CRC_FIXED = 0xB,
    FAMILY_LOAD_VERIFY_FIXED = 0xD,
    FAMILY_ERASE_FIXED = 0xE,
};

// Identification values of the known devices (Get_Supported_Commands).
enum class TolvDevice { Unknown, TOLVA1, TOLVB2 };

// Names printed in traces and menus.
const char* IR_Name(int ir);                        // "?IR_INST_unknown?" for others
const char* SYSPROG_Name(unsigned value);           // "?SYSPROG_unknown?"
const char* BG_CMD_Name(unsigned cmd);              // "?BG_CMD_unknown?"
const char* Bootloader_CMD_Name(unsigned cmd);      // "?Bootloader_CMD_unknown?"
const char* Bootloader_Error_Name(unsigned error);  // "(unknown) "
const char* Bootloader_Family_Name(int family);     // "Information" ... "reserved"
const char* ICDEBUG_Status_Name(unsigned status, bool bootloader_mode);

// Time limits of the background-debug handshake and of the waits the protocol
// leaves open (see docs/programmer.md).
constexpr uint32_t kBgDbgByteTimeoutMs = 3000;
constexpr uint32_t kBgDbgTransferTimeoutMs = 20000;
constexpr uint32_t kBusyRetryTimeoutMs = 3000;   // Pause-DR retry inside one scan
constexpr uint32_t kBannerTimeoutMs = 3000;      // prompt skipping and trailing prompt
constexpr uint32_t kEepromBusyTimeoutMs = 5000;  // status poll of one load chunk

class JTAG_TAP_Interface {
  public:
    JTAG_TAP_Interface();
    virtual ~JTAG_TAP_Interface();
    JTAG_TAP_Interface(const JTAG_TAP_Interface&) = delete;
    JTAG_TAP_Interface& operator=(const JTAG_TAP_Interface&) = delete;

    // --- TAP layer ------------------------------------------------------------
    virtual bool Connect() = 0;
    virtual bool Disconnect() = 0;
    virtual DcResult TAP_reset() = 0;
    virtual void TAP_IR_scan(int data);
    virtual unsigned TAP_DR_scan_raw(unsigned data, int num_bits);
    virtual void TAP_DR_TDI_scan_raw(unsigned data, int num_bits);
    virtual void TAP_DR_TDI_scan_raw_bytes(const uint8_t* data, int count);
    virtual DcResult RESET_Pin(bool assert_low) = 0;
    // Pin access for the bench menu; implementations without pins do nothing.
    virtual int Read_TDO() { return 0; }
    virtual uint8_t Pin_Byte() const { return 0; }
    virtual void Write_Pin_Byte(uint8_t) {}
    // True once the adapter has stopped taking calls (unplugged, say): every
    // operation then fails at once instead of waiting for replies that cannot come.
    virtual bool Hardware_Lost() const { return false; }
    // What went wrong with the adapter or the target, for the closing message; empty
    // when nothing is known.
    virtual std::string Fault_Text() const;

    unsigned TAP_DR_scan(unsigned data, int num_bits);
    void TAP_DR_TDI_scan(unsigned data, int num_bits);
    DcResult Reset();
    DcResult EnterBypassMode();

    // --- Modes ----------------------------------------------------------------
    bool Mode_Is_Bypass() const;
    bool Mode_Is_Bootloader() const;
    bool Mode_Is_Background() const;
    bool Mode_Is_Debug() const;
    bool EnterBootLoader();
    bool EnterBackgroundMode();
    // Starts the application and checks that it runs: SYSPROG back to normal (by the
    // TAP reset and by an explicit scan, since it outlives a target reset), a reset
    // pulse, and an answer from the application's background-debug engine.
    bool Run();
    bool Verify_Bootloader_Prompt(int max_num_attempts);

    // --- Background-debug byte handshake ----------------------------------------
    uint8_t BgDbg_WriteAndRead_Byte(uint8_t cmd);
    void BgDbg_WriteAndRead_Bytes(int count, const uint8_t* in, uint8_t* out);
    void BgDbg_Write_Bytes(const uint8_t* data, int count);
    void BgDbg_ReadResponse(uint8_t nullchar, uint8_t* out, int count);

    // --- Bootloader commands ----------------------------------------------------
    DcResult Bootloader_NOP();
    DcResult Bootloader_Exit();
    DcResult Bootloader_Master_Erase();
    DcResult Bootloader_Password_Match(const Intel_Hex_File_Buffer& buffer, uint32_t address);
    DcResult Bootloader_Get_Status();
    DcResult Bootloader_Get_Supported_Commands();
    DcResult Bootloader_Get_Code_Size();
    DcResult Bootloader_Get_Data_Size();
    DcResult Bootloader_Get_Loader_Version();
    DcResult Bootloader_Get_ROM_Version();
    DcResult Bootloader_Set_Word_Byte_Mode(uint8_t mode);
    DcResult Bootloader_Get_Banner();
    DcResult Bootloader_Load_Code_Variable_Length(uint32_t address, uint32_t count,
                                                  const Intel_Hex_File_Buffer& buffer);
    DcResult Bootloader_Load_Code_Fixed_Length(uint32_t address, uint32_t count,
                                               const Intel_Hex_File_Buffer& buffer);
    DcResult Bootloader_Load_And_Verify_Code_Variable_Length(uint32_t address, uint32_t count,
                                                             const Intel_Hex_File_Buffer& buffer);
    DcResult Bootloader_Load_And_Verify_Code_Fixed_Length(uint32_t address, uint32_t count,
                                                          const Intel_Hex_File_Buffer& buffer);
    DcResult Bootloader_CRC_Code_Variable_Length(uint32_t address, uint32_t count, uint16_t& crc);
    DcResult Bootloader_CRC_Code_Fixed_Length(uint32_t address, uint32_t count, uint16_t& crc);

    bool Bootloader_Supports_Family(int family) const;
    TolvDevice Identify_Device() const;

    // --- Device operations (byte addresses and counts of the image buffer) -------
    bool Device_Load_Code(uint32_t address, uint32_t count, const Intel_Hex_File_Buffer& buffer);
    bool Device_CRC_Code(uint32_t address, uint32_t count, const Intel_Hex_File_Buffer& buffer);
    bool Device_Load_And_Verify_Code(uint32_t address, uint32_t count,
                                     const Intel_Hex_File_Buffer& buffer);

    // --- State ----------------------------------------------------------------
    bool Connected = false;
    double TCK_Rate_Hz = 2500000.0;
    double Min_TCK_Rate_Hz = 2400.0;  // 0: no minimum
    double Max_TCK_Rate_Hz = 0.0;     // 0: no maximum
    int IR = IR_INST_BYPASS011;
    unsigned DR_SPE = SYSPROG_NOP;
    unsigned DR_BUG = 0;

    uint8_t Bootloader_Status_Error = 0;
    uint8_t Bootloader_Status_Flags = 0;
    uint8_t Bootloader_Supports_Command_76543210 = 0;
    uint8_t Bootloader_Supports_Command_FEDCBA98 = 0;
    uint8_t Bootloader_Fixed_Code_Length = 0;
    uint8_t Bootloader_Fixed_Data_Length = 0;
    uint16_t Bootloader_Code_Size = 0;
    uint16_t Bootloader_Data_Size = 0;
    uint16_t Bootloader_Loader_Version = 0;
    uint16_t Bootloader_ROM_Version = 0;
    static constexpr int kBannerMax = 79;
    char Bootloader_Banner[kBannerMax + 1] = {};

    // Set when a reply byte never came (no valid status within its time limit),
    // cleared by the next valid status.
    bool Target_Silent = false;
    // The last ICDEBUG scan (byte << 2 | status) and, after a failed prompt check,
    // the scan it ended with (-1 otherwise), to say how the target answered.
    unsigned Last_ICDEBUG_Scan = 0;
    int Prompt_Failure = -1;

  private:
    bool Bootloader_Preamble(const char* command);
    DcResult Done(const char* command, DcResult result) const;
    bool Application_Answers();
    bool Load_Refused(const char* operation) const;
    DcResult Read_Short_Reply(const char* command, uint8_t cmd, uint16_t& value);
    DcResult Load_Frame(const char* command, uint8_t cmd, uint32_t address, uint32_t count,
                        const Intel_Hex_File_Buffer& buffer);
    DcResult CRC_Reply(const char* command, uint16_t& crc);
    // How the status poll after a load chunk reports: silently, or with the notes of
    // the fixed- or variable-length load-and-verify (the latter marks doubtful chunks).
    enum class Poll_Style { Plain, Fixed_Verify, Variable_Verify };
    bool Poll_Until_Not_Busy(Poll_Style style, bool* doubtful);
    bool Clamp_Range(const char* operation, uint32_t address, uint32_t& count, uint32_t granule,
                     const Intel_Hex_File_Buffer& buffer) const;
};

// The program's one hardware object.
extern JTAG_TAP_Interface* The_JTAG_Hardware;
// -Z?: progressive CRC checks while loading and verifying.
extern bool opt_diagnostic_progressive_crc;
