// Console reports shared by the programming sequence and the menus.
#pragma once
#include "JTAG_TAP_Interface.h"

// "\n   Bootloader_Status_Flags = 0x.." with the flag bits and the error name.
void Print_Bootloader_Status(const JTAG_TAP_Interface& hw);
// "\nBootloader_Get_Status()..." and the command; the status block or
// "   Bootloader_Get_Status failed". Returns the command's result.
DcResult Report_Get_Status(JTAG_TAP_Interface& hw);
// The support masks, fixed lengths, families and the identification verdict.
void Print_Supported_Commands(const JTAG_TAP_Interface& hw);
// "\n   Bootloader_Code_Size = 0x...." and its word count (likewise for data).
void Print_Memory_Size(const char* name, uint16_t size);
