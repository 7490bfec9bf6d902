// Chunked device operations: load, load-and-verify and CRC check of an image
// range, with retries, status polling and the console progress bar.
#include <algorithm>

#include "Intel_Hex_File_Buffer.h"
#include "JTAG_TAP_Interface.h"
#include "Log.h"
#include "platform/Clock.h"
#include "platform/Console.h"

namespace {
// Count_Retry returns false on the third failure (counter 3), so a chunk is attempted at most
// three times before the operation gives up.
constexpr int kMaxRetries = 3;
// 254 is the largest count Load_Frame accepts for a variable-length load (count < 255).
constexpr uint32_t kVariableLoadChunk = 254;
constexpr uint32_t kVerifyLoadChunk = 128;
// Fits the 16-bit count field of the variable-length CRC frame.
constexpr uint32_t kCrcChunk = 0x8000;

// "[>>>*<<<]": 41 cells, the star at done * 40 / total.
void Draw_Progress(uint32_t done, uint32_t total) {
    // Example: done 0x4000 of 0x10000 gives pos 10: ten '>', the '*', then thirty '<'. The 64-bit
    // product keeps done * 40 from wrapping. A total of 0 puts the star at the start.
    const uint64_t pos = total ? static_cast<uint64_t>(done) * 40 / total : 0;
    std::string bar = "\n[";
    for (uint64_t j = 0; j <= 40; ++j) bar += j < pos ? '>' : (j == pos ? '*' : '<');
    bar += ']';
    platform::ConsoleWrite(bar);
}

// All 41 cells, with no star, drawn once an operation finishes.
void Draw_Full_Bar() {
    platform::ConsoleWrite("\n[" + std::string(41, '>') + "]");
}

// Counts one retry of the current chunk; false once the operation must give up.
bool Count_Retry(int& retry_count, const char* trace_format) {
    // One counter serves both failed sends and verify failures of a chunk. Callers reset it to 0
    // when a chunk advances, so the limit is per chunk.
    ++retry_count;
    platform::ConsolePrintf(" ~!~ retry ~!~ ");
    debug_printf(trace_format, retry_count);
    platform::SleepMs(1);
    return retry_count < kMaxRetries;
}
}  // namespace

bool JTAG_TAP_Interface::Clamp_Range(const char* operation, uint32_t address, uint32_t& count,
                                     uint32_t granule, const Intel_Hex_File_Buffer& buffer) const {
    const uint32_t length = buffer.Length();
    // A zero count passes untouched, before the granule and address are checked.
    if (count == 0) return true;
    if (granule == 0) {
        platform::ConsolePrintf("\n*** Error: %s: fixed chunk length is 0", operation);
        return false;
    }
    if (address >= length) {
        platform::ConsolePrintf("\n*** Error: %s: address 0x%4.4x lies outside the image buffer",
                                operation, address);
        return false;
    }
    // No underflow here, since address < length has been checked. The clipped count is then
    // rounded up to whole chunks. Example: length 0x10000, address 0xFFC0, count 0x100, granule
    // 0x80. The count clips to 0x40 and pads to 0x80, and 0xFFC0 + 0x80 = 0x10040 exceeds the
    // length, so the range is refused.
    if (count > length - address) {
        count = length - address;
        platform::ConsolePrintf("\n  %s: count clipped to 0x%x at the end of the image buffer",
                                operation, count);
    }
    const uint64_t padded = (static_cast<uint64_t>(count) + granule - 1) / granule * granule;
    if (address + padded > length) {
        platform::ConsolePrintf(
            "\n*** Error: %s: the last %u-byte chunk would run past the image buffer", operation,
            granule);
        return false;
    }
    return true;
}

// Sets the EEPROM-busy bit and reads the status until the target clears it. The
// wait is bounded (a status read that keeps failing leaves the bit set).
bool JTAG_TAP_Interface::Poll_Until_Not_Busy(Poll_Style style, bool* doubtful) {
    // Setting the bit locally makes the loop read the status at least once. Only a successful
    // Bootloader_Get_Status can clear the bit, because failed reads leave the fields unchanged.
    // doubtful is dereferenced only for Variable_Verify, so other styles may pass nullptr.
    Bootloader_Status_Flags |= Bootloader_STATUS_EEPROM_BUSY;
    const uint32_t start = platform::TickCountMs();
    while (Bootloader_Status_Flags & Bootloader_STATUS_EEPROM_BUSY) {
        if (platform::ElapsedMs(start) > kEepromBusyTimeoutMs) {
            platform::ConsolePrintf(
                "\n*** Error: the target stayed EEPROM-busy for more than %u ms",
                static_cast<unsigned>(kEepromBusyTimeoutMs));
            return false;
        }
        // Plain polls without pausing. Both verify styles wait 10 ms before each status read.
        if (style != Poll_Style::Plain) platform::SleepMs(10);
        const DcResult r = Bootloader_Get_Status();
        // Neither a lost adapter nor a silent target will clear the bit.
        if (r != kDcOk && (Hardware_Lost() || Target_Silent)) {
            platform::ConsolePrintf("\n*** Error: %s", Fault_Text().c_str());
            return false;
        }
        // In Plain style a failed read is simply repeated until the timeout.
        if (style == Poll_Style::Plain) continue;
        if (r != kDcOk) {
            platform::ConsolePrintf("\n(!)Bootloader_Get_Status() returned %s(!)%s",
                                    r == kDcFatalError ? "kDcFatalError" : "kDcError",
                                    style == Poll_Style::Variable_Verify ? " -- retrying..." : "");
            if (style == Poll_Style::Variable_Verify) {
                // A failed read here marks the chunk doubtful. Bootloader_Status_Error may then
                // still hold an earlier reading, and the caller checks the chunk by CRC instead of
                // trusting it.
                platform::SleepMs(150);
                *doubtful = true;
            }
            continue;
        }
        if (Bootloader_Status_Flags & Bootloader_STATUS_EEPROM_BUSY)
            platform::ConsolePrintf("\n(!)Bootloader_STATUS_EEPROM_BUSY(!)");
        // Bootloader_Get_Status has shown a non-zero error already.
        if (style == Poll_Style::Variable_Verify && Bootloader_Status_Error != 0)
            platform::SleepMs(150);
    }
    return true;
}

// A load the bootloader refused for any reason but a failed verify (which is
// retried): a locked chip, an unsupported command, a bad parameter.
bool JTAG_TAP_Interface::Load_Refused(const char* operation) const {
    // Judges the error byte left by the latest successful status read.
    const uint8_t error = Bootloader_Status_Error;
    if (error == Bootloader_ERROR_NONE || error == Bootloader_ERROR_VERIFY_FAILED) return false;
    platform::ConsolePrintf("\n*** Error: %s: the bootloader refused the load (%s)", operation,
                            Bootloader_Error_Name(error));
    return true;
}

bool JTAG_TAP_Interface::Device_Load_Code(uint32_t address, uint32_t count,
                                          const Intel_Hex_File_Buffer& buffer) {
    // The fixed-length command is preferred whenever its family is supported, with chunks of
    // exactly Bootloader_Fixed_Code_Length. Otherwise variable chunks of up to 254 bytes are used.
    const bool fixed = Bootloader_Supports_Family(FAMILY_LOAD_FIXED);
    if (!fixed && !Bootloader_Supports_Family(FAMILY_LOAD_VARIABLE)) {
        debug_printf("\nJTAG_TAP_Interface::Device_Load_Code() failed\n");
        return false;
    }
    const uint32_t granule = fixed ? Bootloader_Fixed_Code_Length : 1;
    if (!Clamp_Range("Device_Load_Code", address, count, granule, buffer)) return false;
    int retry_count = 0;
    uint32_t addr = address, remaining = count;
    while (remaining > 0) {
        // A fixed chunk is always a full granule, so the last one may reach past count.
        // Clamp_Range has already ensured it stays in the buffer, and remaining is floored at 0.
        // Example: count 0x30, granule 0x20 sends chunks at +0 and +0x20, the second covering 0x10
        // extra bytes.
        const uint32_t chunk = fixed ? granule : std::min(remaining, kVariableLoadChunk);
        Draw_Progress(addr - address, count);
        platform::ConsolePrintf("\n\taddr=0x%4.4x\tcount=%u\tremaining_count=%u...", addr, chunk,
                                remaining);
        const DcResult r = fixed ? Bootloader_Load_Code_Fixed_Length(addr, chunk, buffer)
                                 : Bootloader_Load_Code_Variable_Length(addr, chunk, buffer);
        const char* kRetryTrace =
            "\nJTAG_TAP_Interface::Device_Load_Code() operation failed, retry_count=%d \n";
        if (r != kDcOk && !Count_Retry(retry_count, kRetryTrace)) {
            debug_printf("\nJTAG_TAP_Interface::Device_Load_Code() failed, too many retries.\n");
            return false;
        }
        // Even a failed send waits out the busy bit before the same chunk is sent again.
        if (!Poll_Until_Not_Busy(Poll_Style::Plain, nullptr)) return false;
        // Refusal is judged only after a send that reached the target.
        if (r == kDcOk && Load_Refused("Device_Load_Code")) return false;
        // A failed verify resends the same chunk, without advancing, counting against the same
        // three attempts.
        if (Bootloader_Status_Error == Bootloader_ERROR_VERIFY_FAILED) {
            if (!Count_Retry(retry_count, kRetryTrace)) {
                debug_printf(
                    "\nJTAG_TAP_Interface::Device_Load_Code() failed, too many retries.\n");
                return false;
            }
            continue;
        }
        if (r == kDcOk) {
            addr += chunk;
            remaining = remaining > chunk ? remaining - chunk : 0;
            retry_count = 0;
        }
    }
    Draw_Full_Bar();
    debug_printf("\nJTAG_TAP_Interface::Device_Load_Code() success");
    return true;
}

bool JTAG_TAP_Interface::Device_CRC_Code(uint32_t address, uint32_t count,
                                         const Intel_Hex_File_Buffer& buffer) {
    // Each check runs only when its family is supported, and both may run. The fixed check
    // compares one whole-device CRC, so when Device_Load_And_Verify_Code calls this for one chunk,
    // the whole device is still compared here. With neither family supported, nothing is compared
    // and the result is true.
    if (Bootloader_Supports_Family(FAMILY_CRC_FIXED)) {
        uint16_t device_crc = 0;
        if (Bootloader_CRC_Code_Fixed_Length(address, Bootloader_Fixed_Code_Length, device_crc) !=
            kDcOk) {
            platform::ConsolePrintf("\nFailed to read CRC (entire device)");
            return false;
        }
        platform::ConsolePrintf("\nCRC (entire device) = 0x%4.4x", device_crc);
        // The whole code memory, but never past the end of the buffer.
        const uint32_t length = buffer.Length();
        // Bootloader_Code_Size is 16-bit, so this cannot overflow. Example: 0x7FFF gives 0x10000
        // bytes. The count is then clipped to the buffer's end from address.
        uint32_t bytes = Bootloader_Code_Size * 2u + 2u;
        if (address >= length)
            bytes = 0;
        else if (bytes > length - address)
            bytes = length - address;
        const uint16_t buffer_crc = buffer.calculate_CRC16_LSBfirst(bytes, address, 0);
        platform::ConsolePrintf("\nCRC (entire buffer) = 0x%4.4x", buffer_crc);
        platform::ConsolePrintf("\nBootloader_Code_Size_Bytes = 0x%x", bytes);
        // The diagnostic prints CRCs from address 0 over lengths bytes - 3 ... bytes + 3, skipping
        // lengths below 1. It does not start at address.
        for (int64_t n = static_cast<int64_t>(bytes) - 3; n <= static_cast<int64_t>(bytes) + 3;
             ++n) {
            // Past the buffer's end the diagnostic counts the missing bytes as 0.
            if (n < 1) continue;
            const uint32_t last = static_cast<uint32_t>(n - 1);
            platform::ConsolePrintf(
                "\nbuf.calculate_CRC16_LSBfirst(progressive, 0..0x%4.4x, last value = 0x%2.2x, "
                "natural byte order) returns 0x%4.4x",
                last, buffer.Get_Byte(last),
                buffer.calculate_CRC16_LSBfirst(static_cast<uint32_t>(n), 0, 0));
        }
        // A whole-device mismatch fails at once, before any chunked check.
        if (device_crc != buffer_crc) return false;
    }
    if (Bootloader_Supports_Family(FAMILY_CRC_VARIABLE)) {
        if (!Clamp_Range("Device_CRC_Code", address, count, 1, buffer)) return false;
        int retry_count = 0;
        uint32_t addr = address, remaining = count;
        while (remaining > 0) {
            const uint32_t chunk = std::min(remaining, kCrcChunk);
            platform::ConsolePrintf("\n\taddr=0x%4.4x\tcount=%u\tremaining_count=%u...", addr,
                                    chunk, remaining);
            uint16_t device_crc = 0;
            // Only a failed command is retried. A CRC mismatch returns false at once.
            if (Bootloader_CRC_Code_Variable_Length(addr, chunk, device_crc) != kDcOk) {
                if (!Count_Retry(retry_count,
                                 "\nJTAG_TAP_Interface::Device_CRC_Code() operation failed, "
                                 "retry_count=%d \n"))
                    return false;
                continue;
            }
            const uint16_t buffer_crc = buffer.calculate_CRC16_LSBfirst(chunk, addr, 0);
            platform::ConsolePrintf("\n\tCRC (device) = 0x%4.4x", device_crc);
            platform::ConsolePrintf("\n\tCRC (buffer) = 0x%4.4x", buffer_crc);
            if (device_crc != buffer_crc) return false;
            addr += chunk;
            remaining -= chunk;
            retry_count = 0;
        }
    }
    return true;
}

bool JTAG_TAP_Interface::Device_Load_And_Verify_Code(uint32_t address, uint32_t count,
                                                     const Intel_Hex_File_Buffer& buffer) {
    const bool fixed = Bootloader_Supports_Family(FAMILY_LOAD_FIXED);
    if (!fixed && !Bootloader_Supports_Family(FAMILY_LOAD_VARIABLE)) {
        debug_printf("\nJTAG_TAP_Interface::Device_Load_And_Verify_Code() failed\n");
        return false;
    }
    const uint32_t granule = fixed ? Bootloader_Fixed_Code_Length : 1;
    if (!Clamp_Range("Device_Load_And_Verify_Code", address, count, granule, buffer)) return false;
    const char* kRetryTrace =
        "\nJTAG_TAP_Interface::Device_Load_And_Verify_Code() operation failed, retry_count=%d \n";
    const char* kTooMany =
        "\nJTAG_TAP_Interface::Device_Load_And_Verify_Code() failed, too many retries.\n";
    int retry_count = 0;
    uint32_t addr = address, remaining = count;

    // Mirrors Device_Load_Code but with the verify command, a 10 ms pause before each chunk, and
    // Fixed_Verify polling.
    if (fixed) {
        while (remaining > 0) {
            Draw_Progress(addr - address, count);
            platform::ConsolePrintf("\n\taddr=0x%4.4x\tcount=%u\tremaining_count=%u...", addr,
                                    granule, remaining);
            platform::SleepMs(10);
            const DcResult r = Bootloader_Load_And_Verify_Code_Fixed_Length(addr, granule, buffer);
            if (r != kDcOk && !Count_Retry(retry_count, kRetryTrace)) {
                debug_printf("%s", kTooMany);
                return false;
            }
            if (!Poll_Until_Not_Busy(Poll_Style::Fixed_Verify, nullptr)) return false;
            if (r == kDcOk && Load_Refused("Device_Load_And_Verify_Code")) return false;
            if (Bootloader_Status_Error == Bootloader_ERROR_VERIFY_FAILED) {
                if (!Count_Retry(retry_count, kRetryTrace)) {
                    debug_printf("%s", kTooMany);
                    return false;
                }
                continue;
            }
            if (r == kDcOk) {
                addr += granule;
                remaining = remaining > granule ? remaining - granule : 0;
                retry_count = 0;
            }
        }
        Draw_Full_Bar();
        return true;
    }

    // The variable path uses 128-byte chunks and redraws the progress line at most once a second.
    const uint32_t start = platform::TickCountMs();
    uint32_t last_progress = start;
    while (remaining > 0) {
        const uint32_t chunk = std::min(remaining, kVerifyLoadChunk);
        if (platform::ElapsedMs(last_progress) > 1000) {
            last_progress = platform::TickCountMs();
            const double seconds = platform::ElapsedMs(start) * 0.001;
            const unsigned minutes = static_cast<unsigned>(seconds / 60);
            Draw_Progress(addr - address, count);
            // Example: 0x8000 of 0x10000 done after 125.4 s prints 50% and 02:05. count is nonzero
            // here, because the loop runs only while remaining > 0.
            platform::ConsolePrintf(
                " %u%% %g seconds (%2.2u:%2.2u)",
                static_cast<unsigned>(static_cast<uint64_t>(addr - address) * 100 / count), seconds,
                minutes, static_cast<unsigned>(seconds) % 60);
        }
        platform::ConsolePrintf(
            "\nLoad And Verify Code:\taddr=0x%4.4x\tcount=%u\tremaining_count=0x%4.4x ", addr,
            chunk, remaining);
        platform::SleepMs(10);
        const DcResult r = Bootloader_Load_And_Verify_Code_Variable_Length(addr, chunk, buffer);
        if (r != kDcOk && !Count_Retry(retry_count, kRetryTrace)) {
            debug_printf("%s", kTooMany);
            return false;
        }
        bool doubtful = false;
        if (!Poll_Until_Not_Busy(Poll_Style::Variable_Verify, &doubtful)) return false;
        // A doubtful poll skips the refusal test, since the error byte may predate this chunk, and
        // forces the CRC check below instead.
        if (r == kDcOk && !doubtful && Load_Refused("Device_Load_And_Verify_Code")) return false;
        // Retried inline on the same per-chunk counter: the third failure of a chunk ends the
        // operation.
        if (Bootloader_Status_Error == Bootloader_ERROR_VERIFY_FAILED) {
            ++retry_count;
            platform::ConsolePrintf(" ~!~ retry ~!~ ");
            platform::ConsolePrintf(
                "\nJTAG_TAP_Interface::Device_Load_And_Verify_Code() failed, retry_count=%d\n",
                retry_count);
            platform::SleepMs(1);
            if (retry_count >= kMaxRetries) {
                debug_printf("%s", kTooMany);
                return false;
            }
            continue;
        }
        // A failed send that still has attempts left resends the same chunk.
        if (r != kDcOk) continue;
        if (doubtful || opt_diagnostic_progressive_crc) {
            platform::ConsolePrintf(
                "\ncalling Device_CRC_Code(bootloader_addr=0x%4.4x, bootloader_count=%u)", addr,
                chunk);
            platform::SleepMs(10);
            // A CRC mismatch or failed CRC read ends the whole operation; the chunk is not sent
            // again.
            if (!Device_CRC_Code(addr, chunk, buffer)) {
                platform::ConsolePrintf(
                    "\n*** Failed *** Device_CRC_Code(bootloader_addr=0x%4.4x, "
                    "bootloader_count=%u)",
                    addr, chunk);
                platform::ConsolePrintf(" ~!~ retry ~!~ ");
                platform::ConsolePrintf("\ntoo many retries.");
                return false;
            }
        }
        addr += chunk;
        remaining -= chunk;
        retry_count = 0;
    }
    Draw_Full_Bar();
    return true;
}
