// The programmer's interactive menus.
#pragma once
#include <memory>

class CheapMenu;
class Intel_Hex_File_Buffer;
class JTAG_TAP_Interface;

// "TARNJTAG interactive main menu": code and data buffers, TARN commands, JTAG.
std::unique_ptr<CheapMenu> Build_Main_Menu(JTAG_TAP_Interface& hw, Intel_Hex_File_Buffer& codebuf,
                                           Intel_Hex_File_Buffer& databuf);
