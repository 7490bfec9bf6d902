// The TOLV ROM bootloader commands: frames sent over ICDEBUG scans and the parsing
// of their short replies.
#include <cstdio>
#include <cstring>

#include "Intel_Hex_File_Buffer.h"
#include "JTAG_TAP_Interface.h"
#include "Log.h"
#include "platform/Clock.h"
#include "platform/Console.h"

namespace {
// Sized for the largest load frame: four header bytes (command, count, address low, address high)
// and up to 255 data bytes, since a fixed-length count is a uint8_t and a variable one is held
// below 255.
constexpr int kFrameMax = 4 + 255;  // command, count, address, data (count < 256)
}

// Every bootloader command passes through here before sending: false when the adapter is lost,
// true at once when already in bootloader mode, otherwise whatever EnterBootLoader returns.
// Callers turn false into kDcFatalError without writing anything.
bool JTAG_TAP_Interface::Bootloader_Preamble(const char* command) {
    if (Hardware_Lost()) {
        debug_printf("\nJTAG_TAP_Interface::%s returning kDcFatalError: the adapter is lost",
                     command);
        return false;
    }
    if (Mode_Is_Bootloader()) return true;
    if (EnterBootLoader()) return true;
    debug_printf("\nJTAG_TAP_Interface::%s returning kDcFatalError after EnterBootLoader", command);
    return false;
}

// A command whose bytes did not all reach the target did not happen.
DcResult JTAG_TAP_Interface::Done(const char* command, DcResult result) const {
    // The adapter is checked after the command's scans, so a loss during them turns even kDcOk
    // into kDcFatalError. The traced name is the result actually returned.
    if (Hardware_Lost()) result = kDcFatalError;
    debug_printf("\nJTAG_TAP_Interface::%s returning %s", command, DcResult_Name(result));
    return result;
}

namespace {

// The value of a short reply starts at index 1, or at 2 when the bootloader put
// one extra zero ahead of it (the closing prompt is then not where it belongs).
int Value_Index(const uint8_t* r, int length) {
    // A closing prompt is expected at index 3 for a 4-byte reply and at index 5 for a 6-byte one.
    // Example with length 4: reply {prompt, 0x00, 0x12, 0x34} has r[3] = 0x34, not the prompt, and
    // r[1] = 0, so p becomes 2 and the value bytes are r[2], r[3]. The caller's array must reach
    // the closing index.
    int p = 1;
    const int closing = length == 6 ? p + 4 : p + 2;
    if (r[closing] != BOOTLOADER_PROMPT && r[p] == 0) p = 2;
    return p;
}

void Trace_Reply(const uint8_t* r, int n) {
    for (int i = 0; i < n; ++i) debug_printf("\n  result[%d] = 0x%2.2X ", i, r[i]);
}
}  // namespace

// The byte read back is ignored. The result is kDcOk unless the adapter is lost.
DcResult JTAG_TAP_Interface::Bootloader_NOP() {
    if (!Bootloader_Preamble("Bootloader_NOP()")) return kDcFatalError;
    BgDbg_WriteAndRead_Byte(BOOTLOAD_NOP);
    return Done("Bootloader_NOP()", kDcOk);
}

DcResult JTAG_TAP_Interface::Bootloader_Exit() {
    if (!Bootloader_Preamble("Bootloader_Exit()")) return kDcFatalError;
    BgDbg_WriteAndRead_Byte(BOOTLOAD_EXIT);
    DR_SPE = SYSPROG_NOP;
    return Done("Bootloader_Exit()", kDcOk);
}

// Timing starts before the command. After the command and one NOP it sleeps 1 s, then sends NOP up
// to 240 times, 250 ms apart (about 61 s plus scan time). It stops at the first prompt, or early
// when the adapter is lost.
DcResult JTAG_TAP_Interface::Bootloader_Master_Erase() {
    if (!Bootloader_Preamble("Bootloader_Master_Erase()")) return kDcFatalError;
    const uint32_t start = platform::TickCountMs();
    BgDbg_WriteAndRead_Byte(BOOTLOAD_MASTER_ERASE);
    BgDbg_WriteAndRead_Byte(BOOTLOAD_NOP);
    debug_printf("\nWaiting for Master Erase operation to complete...");
    platform::SleepMs(1000);
    bool prompt = false;
    for (int attempt = 0; attempt < 240 && !Hardware_Lost(); ++attempt) {
        prompt = BgDbg_WriteAndRead_Byte(BOOTLOAD_NOP) == BOOTLOADER_PROMPT;
        if (prompt) break;
        debug_printf("\nStill waiting for Master Erase operation to complete...");
        platform::SleepMs(250);
    }
    // The elapsed time is printed whether or not the prompt came.
    platform::ConsolePrintf("\n  master erase time: %g sec", platform::ElapsedMs(start) * 0.001);
    // Without the prompt nothing says the chip is blank.
    if (!prompt)
        platform::ConsolePrintf(
            "\n*** Error: the master erase did not end with a bootloader prompt");
    // A missing prompt gives kDcError, which Done raises to kDcFatalError if the adapter was lost.
    return Done("Bootloader_Master_Erase()", prompt ? kDcOk : kDcError);
}

// One 34-byte write: the command, the 32 bytes at address ... address + 31 of the buffer (0 past
// its end), and a trailing NOP. No reply is read, so kDcOk says only that the frame went out.
DcResult JTAG_TAP_Interface::Bootloader_Password_Match(const Intel_Hex_File_Buffer& buffer,
                                                       uint32_t address) {
    if (!Bootloader_Preamble("Bootloader_Password_Match()")) return kDcFatalError;
    uint8_t frame[34];
    frame[0] = BOOTLOAD_PASSWORD_MATCH;
    for (int i = 0; i < 32; ++i) frame[1 + i] = buffer.Get_Byte(address + i);
    frame[33] = BOOTLOAD_NOP;
    BgDbg_Write_Bytes(frame, sizeof frame);
    return Done("Bootloader_Password_Match()", kDcOk);
}

// Both r[0] and r[3] must be the prompt. Otherwise the reply is printed and kDcError returned,
// leaving Bootloader_Status_Flags and Bootloader_Status_Error as they were. Poll_Until_Not_Busy
// relies on that: a failed read cannot clear the busy bit.
DcResult JTAG_TAP_Interface::Bootloader_Get_Status() {
    const char* kName = "Bootloader_Get_Status()";
    if (!Bootloader_Preamble(kName)) return kDcFatalError;
    platform::SleepMs(50);
    BgDbg_WriteAndRead_Byte(BOOTLOAD_GET_STATUS);
    platform::SleepMs(10);
    platform::SleepMs(50);
    uint8_t r[4];
    BgDbg_ReadResponse(BOOTLOAD_NOP, r, 4);
    Trace_Reply(r, 4);
    for (int bad : {0, 3}) {
        if (r[bad] == BOOTLOADER_PROMPT) continue;
        platform::ConsolePrintf("\n(!)Bootloader_Get_Status() result[%d] not 0x3E(!)", bad);
        for (int i = 0; i < 4; ++i)
            platform::ConsolePrintf("\n(!)result[%d] = 0x%2.2X(!)", i, r[i]);
        platform::ConsolePrintf(
            "\n(!)Bootloader_Get_Status() returning kDcError - result[%d] not 0x3E(!)", bad);
        return Done(kName, kDcError);
    }
    // r[3] has already passed as the prompt, so Value_Index returns 1 here. The flags are r[1] and
    // the error is r[2].
    const int p = Value_Index(r, 4);
    Bootloader_Status_Flags = r[p];
    Bootloader_Status_Error = r[p + 1];
    if (Bootloader_Status_Error != 0)
        platform::ConsolePrintf("\n(!)Bootloader_Status_Error %s (!)",
                                Bootloader_Error_Name(Bootloader_Status_Error));
    return Done(kName, kDcOk);
}

// Matches the four values stored by Bootloader_Get_Supported_Commands against two fixed
// signatures. Any other combination is Unknown.
TolvDevice JTAG_TAP_Interface::Identify_Device() const {
    const uint8_t a = Bootloader_Supports_Command_76543210,
                  b = Bootloader_Supports_Command_FEDCBA98, c = Bootloader_Fixed_Code_Length,
                  d = Bootloader_Fixed_Data_Length;
    if (a == 0x7F && b == 0x40 && c == 0x00 && d == 0x01) return TolvDevice::TOLVA1;
    if (a == 0x05 && b == 0xBA && c == 0x10 && d == 0x04) return TolvDevice::TOLVB2;
    return TolvDevice::Unknown;
}

// Families 0-7 are bits of the low mask and 8-15 bits of the high mask. Example: family 10 tests
// bit 2 of Bootloader_Supports_Command_FEDCBA98. With the TOLVB2 value 0xBA (1011 1010) that bit
// is 0, so family 10 is unsupported. Values outside 0-15 are unsupported.
bool JTAG_TAP_Interface::Bootloader_Supports_Family(int family) const {
    if (family < 0 || family > 15) return false;
    return family < 8 ? (Bootloader_Supports_Command_76543210 >> family) & 1
                      : (Bootloader_Supports_Command_FEDCBA98 >> (family - 8)) & 1;
}

// The 6-byte reply carries two command masks and the fixed code and data lengths after the prompt.
// With an extra leading zero they are read from r[2] ... r[5] instead. The device match only
// changes the trace: unknown values still return kDcOk.
DcResult JTAG_TAP_Interface::Bootloader_Get_Supported_Commands() {
    const char* kName = "Bootloader_Get_Supported_Commands()";
    if (!Bootloader_Preamble(kName)) return kDcFatalError;
    BgDbg_WriteAndRead_Byte(BOOTLOAD_GET_SUPPORTED_COMMANDS);
    platform::SleepMs(10);
    uint8_t r[6];
    BgDbg_ReadResponse(BOOTLOAD_NOP, r, 6);
    Trace_Reply(r, 6);
    const int p = Value_Index(r, 6);
    Bootloader_Supports_Command_76543210 = r[p];
    Bootloader_Supports_Command_FEDCBA98 = r[p + 1];
    Bootloader_Fixed_Code_Length = r[p + 2];
    Bootloader_Fixed_Data_Length = r[p + 3];
    debug_printf("\n   Bootloader_Supports_Command_76543210 = 0x%2.2x",
                 Bootloader_Supports_Command_76543210);
    debug_printf("\n   Bootloader_Supports_Command_FEDCBA98 = 0x%2.2x",
                 Bootloader_Supports_Command_FEDCBA98);
    debug_printf("\n   Bootloader_Fixed_Code_Length = 0x%2.2x", Bootloader_Fixed_Code_Length);
    debug_printf("\n   Bootloader_Fixed_Data_Length = 0x%2.2x", Bootloader_Fixed_Data_Length);
    switch (Identify_Device()) {
        case TolvDevice::TOLVA1:
            debug_printf("\n   These are the expected values for TOLVA1");
            break;
        case TolvDevice::TOLVB2:
            debug_printf("\n   These are the expected values for TOLVB2");
            break;
        default:
            debug_printf("\n   These are not the expected values for TOLVA1 or TOLVB2!");
    }
    return Done(kName, kDcOk);
}

// Shared by the four size and version getters: one command byte, a 10 ms pause, four reply bytes
// read with NOPs. The reply's prompts are not tested, so the result reflects only the adapter
// state.
DcResult JTAG_TAP_Interface::Read_Short_Reply(const char* command, uint8_t cmd, uint16_t& value) {
    if (!Bootloader_Preamble(command)) return kDcFatalError;
    BgDbg_WriteAndRead_Byte(cmd);
    platform::SleepMs(10);
    uint8_t r[4];
    BgDbg_ReadResponse(BOOTLOAD_NOP, r, 4);
    Trace_Reply(r, 4);
    const int p = Value_Index(r, 4);
    // Low byte first: value bytes 0x00, 0x20 give 0x2000.
    value = static_cast<uint16_t>(r[p] | r[p + 1] << 8);
    return Done(command, kDcOk);
}

// Device_CRC_Code turns this value into a byte count of Bootloader_Code_Size * 2 + 2.
DcResult JTAG_TAP_Interface::Bootloader_Get_Code_Size() {
    return Read_Short_Reply("Bootloader_Get_Code_Size()", BOOTLOAD_GET_CODE_SIZE,
                            Bootloader_Code_Size);
}
DcResult JTAG_TAP_Interface::Bootloader_Get_Data_Size() {
    return Read_Short_Reply("Bootloader_Get_Data_Size()", BOOTLOAD_GET_DATA_SIZE,
                            Bootloader_Data_Size);
}
DcResult JTAG_TAP_Interface::Bootloader_Get_Loader_Version() {
    return Read_Short_Reply("Bootloader_Get_Loader_Version()", BOOTLOAD_GET_LOADER_VERSION,
                            Bootloader_Loader_Version);
}
DcResult JTAG_TAP_Interface::Bootloader_Get_ROM_Version() {
    return Read_Short_Reply("Bootloader_Get_ROM_Version()", BOOTLOAD_GET_ROM_VERSION,
                            Bootloader_ROM_Version);
}

// Two bytes, command and mode, with no reply read.
DcResult JTAG_TAP_Interface::Bootloader_Set_Word_Byte_Mode(uint8_t mode) {
    if (!Bootloader_Preamble("Bootloader_Set_Word_Byte_Mode()")) return kDcFatalError;
    const uint8_t frame[2] = {BOOTLOAD_SET_WORD_BYTE_MODE, mode};
    BgDbg_Write_Bytes(frame, 2);
    return Done("Bootloader_Set_Word_Byte_Mode()", kDcOk);
}

// The text is clocked out with NUL bytes. Leading prompts are skipped under kBannerTimeoutMs, then
// up to kBannerMax characters are stored, then bytes are read until a prompt appears under a fresh
// timeout. Bootloader_Banner needs room for kBannerMax + 1 characters, because the terminator can
// land at index kBannerMax.
DcResult JTAG_TAP_Interface::Bootloader_Get_Banner() {
    const char* kName = "Bootloader_Get_Banner()";
    if (!Bootloader_Preamble(kName)) return kDcFatalError;
    BgDbg_WriteAndRead_Byte(BOOTLOAD_BANNER);
    const uint8_t nul = BOOTLOAD_NOP;
    // Starting c at the prompt makes the skip loop scan at least once.
    uint8_t c = BOOTLOADER_PROMPT;
    // Skip the prompts ahead of the text; a target that answers only prompts
    // gets the same time limit as the trailing prompt below.
    // Both waits pause between scans after the first few, as the other polls do.
    const uint32_t start = platform::TickCountMs();
    for (int attempt = 0; c == BOOTLOADER_PROMPT; ++attempt) {
        if (Hardware_Lost() || platform::ElapsedMs(start) > kBannerTimeoutMs) {
            debug_printf("\n*** Warning: timeout in Bootloader_Get_Banner ***");
            Bootloader_Banner[0] = '\0';
            return Done(kName, kDcError);
        }
        // The first two scans run back to back; later ones wait 1 ms each.
        if (attempt >= 2) platform::SleepMs(1);
        BgDbg_WriteAndRead_Bytes(1, &nul, &c);
    }
    int n = 0;
    Bootloader_Banner[n++] = static_cast<char>(c);
    // This loop has no timer but at most kBannerMax scans. When it breaks on a prompt, the
    // trailing wait is skipped. When it fills up, the rest of a long banner is drained by the
    // trailing wait and dropped.
    while (n < kBannerMax) {
        BgDbg_WriteAndRead_Bytes(1, &nul, &c);
        if (c == BOOTLOADER_PROMPT) break;
        Bootloader_Banner[n++] = static_cast<char>(c);
    }
    Bootloader_Banner[n] = '\0';
    const uint32_t tail = platform::TickCountMs();
    for (int attempt = 0; c != BOOTLOADER_PROMPT; ++attempt) {
        // A timeout here keeps the text already stored. A timeout in the first wait leaves the
        // banner empty.
        if (Hardware_Lost() || platform::ElapsedMs(tail) > kBannerTimeoutMs) {
            debug_printf("\n*** Warning: timeout in Bootloader_Get_Banner ***");
            return Done(kName, kDcError);
        }
        if (attempt >= 2) platform::SleepMs(1);
        BgDbg_WriteAndRead_Bytes(1, &nul, &c);
    }
    return Done(kName, kDcOk);
}

// The load frames: command, count, address low and high, then the data. A count the
// bootloader cannot take is refused before anything is sent.
DcResult JTAG_TAP_Interface::Load_Frame(const char* command, uint8_t cmd, uint32_t address,
                                        uint32_t count, const Intel_Hex_File_Buffer& buffer) {
    // Commands are told apart by value: any code at or above BOOTLOAD_LOAD_CODE_FIXED_LENGTH must
    // carry exactly the fixed length, any below it a count of 0 to 254. A refused count returns
    // kDcFatalError before bootloader entry is even tried.
    const bool fixed = cmd >= BOOTLOAD_LOAD_CODE_FIXED_LENGTH;
    if (fixed ? count != Bootloader_Fixed_Code_Length : count >= 255) {
        platform::ConsolePrintf(fixed ? "JTAG_TAP_Interface::%s: count must match "
                                        "Bootloader_Fixed_Code_Length\n"
                                      : "JTAG_TAP_Interface::%s: count must be < 255\n",
                                command);
        return kDcFatalError;
    }
    char name[80];
    std::snprintf(name, sizeof name, "%s()", command);
    if (!Bootloader_Preamble(name)) return kDcFatalError;
    uint8_t frame[kFrameMax];
    frame[0] = cmd;
    frame[1] = static_cast<uint8_t>(count);
    // Only the low 16 bits of the address are sent, while the data comes from the full 32-bit
    // buffer address. Example: 0x12345 sends 0x45, 0x23.
    frame[2] = static_cast<uint8_t>(address & 0xFF);
    frame[3] = static_cast<uint8_t>((address >> 8) & 0xFF);
    // Bytes past the buffer's end go out as 0.
    for (uint32_t i = 0; i < count; ++i) frame[4 + i] = buffer.Get_Byte(address + i);
    BgDbg_Write_Bytes(frame, static_cast<int>(count + 4));
    return Done(name, kDcOk);
}

DcResult JTAG_TAP_Interface::Bootloader_Load_Code_Variable_Length(
    uint32_t address, uint32_t count, const Intel_Hex_File_Buffer& buffer) {
    return Load_Frame("Bootloader_Load_Code_Variable_Length", BOOTLOAD_LOAD_CODE_VARIABLE_LENGTH,
                      address, count, buffer);
}

// The verify variants differ only in the command byte. The outcome of the verify is learned
// afterwards from the status flags and error read by Poll_Until_Not_Busy.
DcResult JTAG_TAP_Interface::Bootloader_Load_And_Verify_Code_Variable_Length(
    uint32_t address, uint32_t count, const Intel_Hex_File_Buffer& buffer) {
    return Load_Frame("Bootloader_Load_And_Verify_Code_Variable_Length",
                      BOOTLOAD_LOAD_VERIFY_CODE_VARIABLE_LENGTH, address, count, buffer);
}

DcResult JTAG_TAP_Interface::Bootloader_Load_Code_Fixed_Length(
    uint32_t address, uint32_t count, const Intel_Hex_File_Buffer& buffer) {
    return Load_Frame("Bootloader_Load_Code_Fixed_Length", BOOTLOAD_LOAD_CODE_FIXED_LENGTH, address,
                      count, buffer);
}

DcResult JTAG_TAP_Interface::Bootloader_Load_And_Verify_Code_Fixed_Length(
    uint32_t address, uint32_t count, const Intel_Hex_File_Buffer& buffer) {
    return Load_Frame("Bootloader_Load_And_Verify_Code_Fixed_Length",
                      BOOTLOAD_LOAD_VERIFY_CODE_FIXED_LENGTH, address, count, buffer);
}

// Parses the same four-byte reply as Read_Short_Reply, after the caller has sent its frame and
// waited. The CRC arrives low byte first.
DcResult JTAG_TAP_Interface::CRC_Reply(const char* command, uint16_t& crc) {
    uint8_t r[4];
    BgDbg_ReadResponse(BOOTLOAD_NOP, r, 4);
    Trace_Reply(r, 4);
    const int p = Value_Index(r, 4);
    crc = static_cast<uint16_t>(r[p] | r[p + 1] << 8);
    return Done(command, kDcOk);
}

DcResult JTAG_TAP_Interface::Bootloader_CRC_Code_Variable_Length(uint32_t address, uint32_t count,
                                                                 uint16_t& crc) {
    const char* kName = "Bootloader_CRC_Code_Variable_Length()";
    if (!Bootloader_Preamble(kName)) return kDcFatalError;
    // The frame is the command, a fixed 0x02, then the address and the count as 16 bits each. A
    // count of 0x10000 would go out as 0, which is why Device_CRC_Code keeps chunks at 0x8000 or
    // less.
    const uint8_t frame[6] = {
        BOOTLOAD_CRC_CODE_VARIABLE_LENGTH,    0x02,
        static_cast<uint8_t>(address & 0xFF), static_cast<uint8_t>((address >> 8) & 0xFF),
        static_cast<uint8_t>(count & 0xFF),   static_cast<uint8_t>((count >> 8) & 0xFF)};
    BgDbg_Write_Bytes(frame, 6);
    platform::SleepMs(100);
    return CRC_Reply(kName, crc);
}

DcResult JTAG_TAP_Interface::Bootloader_CRC_Code_Fixed_Length(uint32_t, uint32_t count,
                                                              uint16_t& crc) {
    const char* kName = "Bootloader_CRC_Code_Fixed_Length()";
    // Refused before bootloader entry when the count is not exactly Bootloader_Fixed_Code_Length.
    // The frame itself is the command and four zero bytes, followed by a 500 ms wait.
    if (count != Bootloader_Fixed_Code_Length) {
        platform::ConsolePrintf(
            "JTAG_TAP_Interface::Bootloader_CRC_Code_Fixed_Length: count must match "
            "Bootloader_Fixed_Code_Length\n");
        return kDcFatalError;
    }
    if (!Bootloader_Preamble(kName)) return kDcFatalError;
    const uint8_t frame[5] = {BOOTLOAD_CRC_CODE_FIXED_LENGTH, 0, 0, 0, 0};
    BgDbg_Write_Bytes(frame, 5);
    platform::SleepMs(500);
    return CRC_Reply(kName, crc);
}
