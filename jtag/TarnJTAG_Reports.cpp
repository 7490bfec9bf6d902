/*
 * Turns the bootloader state held in a JTAG_TAP_Interface into console text, for the programming
 * sequence and the menus. Only Report_Get_Status sends a command. The other functions print fields
 * that earlier queries already filled.
 */
#include "TarnJTAG_Reports.h"

#include "platform/Console.h"

using platform::ConsolePrintf;

void Print_Bootloader_Status(const JTAG_TAP_Interface& hw) {
    const uint8_t f = hw.Bootloader_Status_Flags;
    ConsolePrintf("\n   Bootloader_Status_Flags = 0x%2.2x", f);
    // Bit 7 is EEPROM-busy and bits 3 to 0 are the lock and mode flags; bits 4 to 6 are not shown.
    // For example, 0x89 prints EEPROM-busy=1, CodeLock=1 and PasswordLock=1.
    ConsolePrintf(
        "\n     EEPROM-busy=%d CodeLock=%d WordModeSupported=%d WordMode=%d PasswordLock=%d",
        (f >> 7) & 1, (f >> 3) & 1, (f >> 2) & 1, (f >> 1) & 1, f & 1);
    ConsolePrintf("\n   Bootloader_Status_Error = 0x%2.2x    %s", hw.Bootloader_Status_Error,
                  Bootloader_Error_Name(hw.Bootloader_Status_Error));
}

DcResult Report_Get_Status(JTAG_TAP_Interface& hw) {
    ConsolePrintf("\nBootloader_Get_Status()...");
    const DcResult r = hw.Bootloader_Get_Status();
    if (r == kDcOk)
        Print_Bootloader_Status(hw);
    else
        ConsolePrintf("   Bootloader_Get_Status failed");
    return r;
}

void Print_Supported_Commands(const JTAG_TAP_Interface& hw) {
    ConsolePrintf("\n   Bootloader_Supports_Command_76543210 = 0x%2.2x",
                  hw.Bootloader_Supports_Command_76543210);
    ConsolePrintf("\n   Bootloader_Supports_Command_FEDCBA98 = 0x%2.2x",
                  hw.Bootloader_Supports_Command_FEDCBA98);
    ConsolePrintf("\n   Bootloader_Fixed_Code_Length = 0x%2.2x%s", hw.Bootloader_Fixed_Code_Length,
                  hw.Bootloader_Fixed_Code_Length ? " bytes" : " (unknown)");
    ConsolePrintf("\n   Bootloader_Fixed_Data_Length = 0x%2.2x%s", hw.Bootloader_Fixed_Data_Length,
                  hw.Bootloader_Fixed_Data_Length ? " bytes" : " (unknown)");
    ConsolePrintf("\nBootloader supports command families ");
    // Families 0 to F are scanned twice. The first pass lists them as hex digits on one line; the
    // second prints one per line with its name.
    for (int family = 0; family < 16; ++family)
        if (hw.Bootloader_Supports_Family(family)) ConsolePrintf("%X ", family);
    for (int family = 0; family < 16; ++family)
        if (hw.Bootloader_Supports_Family(family))
            ConsolePrintf("\n   %X %s", family, Bootloader_Family_Name(family));
    switch (hw.Identify_Device()) {
        case TolvDevice::TOLVA1:
            ConsolePrintf("\n   These are the expected values for TOLVA1");
            break;
        case TolvDevice::TOLVB2:
            ConsolePrintf("\n   These are the expected values for TOLVB2");
            break;
        default:
            ConsolePrintf("\n   These are not the expected values for TOLVA1 or TOLVB2!");
    }
}

void Print_Memory_Size(const char* name, uint16_t size) {
    ConsolePrintf("\n   %s = 0x%4.4x", name, size);
    // A stored size n means n + 1 words, and zero means unknown. For example, 0x0FFF prints 4096
    // words.
    if (size == 0)
        ConsolePrintf(" (unknown amount of memory)");
    else
        ConsolePrintf(" = %d words", size + 1);
}
