// The programmer's interactive menu tree, bound to the hardware object and the two
// image buffers.
#include "TarnJTAG_Menus.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "CheapMenu.h"
#include "Intel_Hex_File_Buffer.h"
#include "JTAG_TAP_Interface.h"
#include "TarnJTAG_Reports.h"
#include "platform/Console.h"

using platform::ConsolePrintf;

namespace {
// Shared action for every entry that only prints this notice.
void Not_Implemented() {
    ConsolePrintf("Not implemented...\n");
}
// Prints the outcome of a buffer file operation on its own line.
void Report_File_Result(bool ok) {
    ConsolePrintf("%s\n", ok ? "success." : "FAILED.");
}
}  // namespace

// ---------------------------------------------------------------------------
// Buffer menu

class BufferMenu : public CheapMenu {
  public:
    // Every action captures the buffer by reference, so the menu must not outlive the buffer it
    // was built for.
    class DumpMenu : public CheapMenu {
      public:
        explicit DumpMenu(Intel_Hex_File_Buffer& buf) : CheapMenu("Dump", "D") {
            // Dumps from address 0 over the buffer's current Length().
            Add_Action("All memory", "A", [&buf] { buf.Dump(0, buf.Length()); });
            Add_Action("Range (addr, length)", "R", [&buf] {
                // The prompts run in this order, and their values go to Dump unchecked.
                const uint32_t addr = Menu_Input::Read_Hex(" addr (hex):");
                const uint32_t length = Menu_Input::Read_Hex(" length (hex):");
                buf.Dump(addr, length);
            });
            // A single byte is a Dump of length 1.
            Add_Action("Single byte (addr)", "B",
                       [&buf] { buf.Dump(Menu_Input::Read_Hex(" addr (hex):"), 1); });
        }
    };

    class FillMenu : public CheapMenu {
      public:
        // Same prompt-and-fill as the lambda entries, but written as a handler class; Add
        // constructs it with the buffer.
        class Fill_Range_Handler : public CheapMenuItemHandler {
          public:
            explicit Fill_Range_Handler(Intel_Hex_File_Buffer& buf)
                : CheapMenuItemHandler("Range (addr, length, data)", "R"), buf_(buf) {}
            void Handle() override {
                const uint32_t addr = Menu_Input::Read_Hex(" addr (hex):");
                const uint32_t length = Menu_Input::Read_Hex(" length (hex):");
                const uint32_t data = Menu_Input::Read_Hex(" data (hex):");
                // Only the low eight bits of the entered value are used: 0x1AB fills with 0xAB.
                buf_.Fill_Range(addr, length, static_cast<uint8_t>(data));
            }

          private:
            Intel_Hex_File_Buffer& buf_;
        };

        explicit FillMenu(Intel_Hex_File_Buffer& buf) : CheapMenu("Fill", "F") {
            Add_Action("All memory (data)", "A", [&buf] {
                // Fills the whole buffer with one byte, again cut to eight bits.
                buf.Fill_Byte(static_cast<uint8_t>(Menu_Input::Read_Hex(" data (hex):")));
            });
            Add<Fill_Range_Handler>(buf);
            Add_Action("Single byte (addr, data)", "B", [&buf] {
                const uint32_t addr = Menu_Input::Read_Hex(" addr (hex):");
                const uint32_t data = Menu_Input::Read_Hex(" data (hex):");
                // A single byte is Fill_Range with length 1.
                buf.Fill_Range(addr, 1, static_cast<uint8_t>(data));
            });
        }
    };

    class LoadMenu : public CheapMenu {
      public:
        explicit LoadMenu(Intel_Hex_File_Buffer& buf) : CheapMenu("Load", "L") {
            // Prompts for the filename, then reports success or FAILED from the reader's bool.
            Add_Action("Hex file (filename)", "H", [&buf] {
                const std::string name = Menu_Input::Read_Filename("filename: ");
                ConsolePrintf("\nLoading %s...\n", name.c_str());
                Report_File_Result(buf.Read_Intel_Hex_File(name));
            });
            Add_Action("Binary file (filename)", "B", [&buf] {
                const std::string name = Menu_Input::Read_Filename("filename: ");
                ConsolePrintf("\nLoading %s...\n", name.c_str());
                Report_File_Result(buf.Read_Binary_File(name));
            });
        }
    };

    class SaveMenu : public CheapMenu {
      public:
        explicit SaveMenu(Intel_Hex_File_Buffer& buf) : CheapMenu("Save", "S") {
            Add_Action("Hex file (filename)", "H", [&buf] {
                // Prompts run addr, length, then filename, and the range goes to the writer as
                // entered.
                const uint32_t addr = Menu_Input::Read_Hex(" addr (hex):");
                const uint32_t length = Menu_Input::Read_Hex(" length (hex):");
                const std::string name = Menu_Input::Read_Filename("filename: ");
                ConsolePrintf("\nSaving %s...\n", name.c_str());
                Report_File_Result(buf.Write_Intel_Hex_File(name, addr, length));
            });
            Add_Action("Binary file (filename)", "B", [&buf] {
                const uint32_t addr = Menu_Input::Read_Hex(" addr (hex):");
                const uint32_t length = Menu_Input::Read_Hex(" length (hex):");
                const std::string name = Menu_Input::Read_Filename("filename: ");
                ConsolePrintf("\nSaving %s...\n", name.c_str());
                Report_File_Result(buf.Write_Binary_File(name, addr, length));
            });
        }
    };

    // Built once for each buffer; all four submenus share buf.
    BufferMenu(const char* title, const char* letter, Intel_Hex_File_Buffer& buf)
        : CheapMenu(title, letter) {
        Add<DumpMenu>(buf);
        Add<FillMenu>(buf);
        Add<LoadMenu>(buf);
        Add<SaveMenu>(buf);
    }
};

class TarnMenu : public CheapMenu {
  public:
    // Holds only its title and key; no entries are added.
    TarnMenu() : CheapMenu("TARN Commands menu", "C") {}
};

// ---------------------------------------------------------------------------
// JTAG menu

class JTAGConnectionMenu : public CheapMenu {
  public:
    explicit JTAGConnectionMenu(JTAG_TAP_Interface& hw) : CheapMenu("Connection Menu", "C") {
        // Prints the fields directly, whether connected or not.
        Add_Action("status", "?", [&hw] {
            ConsolePrintf("The_JTAG_Hardware->Connected = %d\n", hw.Connected ? 1 : 0);
            ConsolePrintf("The_JTAG_Hardware->TCK_Rate_Hz = %g\n", hw.TCK_Rate_Hz);
            ConsolePrintf("The_JTAG_Hardware->Min_TCK_Rate_Hz = %g\n", hw.Min_TCK_Rate_Hz);
            ConsolePrintf("The_JTAG_Hardware->Max_TCK_Rate_Hz = %g\n", hw.Max_TCK_Rate_Hz);
        });
        // The predicate offers this entry only while disconnected, because the rate is applied
        // only when connecting.
        Add_Action(
            "Set TCK_Rate_Hz for connect", "@",
            [&hw] {
                const double rate = Menu_Input::Read_Double(" TCK rate (Hz):");
                if (!std::isfinite(rate)) {
                    ConsolePrintf("\n   Not a TCK rate; TCK_Rate_Hz stays %g", hw.TCK_Rate_Hz);
                    return;
                }
                if (hw.Min_TCK_Rate_Hz != 0 && rate < hw.Min_TCK_Rate_Hz)
                    ConsolePrintf("\n   Warning: Min_TCK_Rate_Hz = %g", hw.Min_TCK_Rate_Hz);
                if (hw.Max_TCK_Rate_Hz != 0 && rate > hw.Max_TCK_Rate_Hz)
                    ConsolePrintf("\n   Warning: Max_TCK_Rate_Hz = %g", hw.Max_TCK_Rate_Hz);
                // A rate beyond a nonzero limit is still stored after the warning; the connect
                // later clamps it to that limit.
                hw.TCK_Rate_Hz = rate;
            },
            [&hw] { return !hw.Connected; });
        // Connect and Disconnect are each offered only in the opposite connection state; their
        // results are not printed.
        Add_Action(
            "Connect", "C", [&hw] { hw.Connect(); }, [&hw] { return !hw.Connected; });
        Add_Action(
            "Disconnect", "D", [&hw] { hw.Disconnect(); }, [&hw] { return hw.Connected; });
    }
};

class JTAGPinsMenu : public CheapMenu {
  public:
    explicit JTAGPinsMenu(JTAG_TAP_Interface& hw) : CheapMenu("Pins Menu", "P") {
        Add_Action("TDO bit status", "?", [&hw] { ConsolePrintf("TDO = %d\n", hw.Read_TDO()); });
        struct Pin {
            const char* title;
            const char* key;
            const char* prompt;
            uint8_t mask;
        };
        // The masks match the adapter's pin bits (TMS 0x04, TCK 0x20, TDI 0x40, nRESET 0x10). The
        // array is static, so the reference each action captures stays valid after the constructor
        // returns.
        static const Pin kPins[] = {{"TMS pin", "M", " TMS (0=Low/1=High):", 0x04},
                                    {"TCK pin", "C", " TCK (0=Low/1=High):", 0x20},
                                    {"TDI pin", "D", " TDI (0=Low/1=High):", 0x40},
                                    {"RESET pin", "R", " nRESET (0=Low/1=High):", 0x10}};
        for (const Pin& pin : kPins) {
            Add_Action(pin.title, pin.key, [&hw, &pin] {
                // Any nonzero hex entry counts as high.
                const bool high = Menu_Input::Read_Hex(pin.prompt) != 0;
                // Read-modify-write of the current pin byte, so only the chosen pin changes; e.g.
                // pin byte 0x10 with TCK set high becomes 0x30.
                const uint8_t pins = high ? static_cast<uint8_t>(hw.Pin_Byte() | pin.mask)
                                          : static_cast<uint8_t>(hw.Pin_Byte() & ~pin.mask);
                hw.Write_Pin_Byte(pins);
            });
        }
    }
};

class JTAGTAPMenu : public CheapMenu {
  public:
    class DRscan_Handler : public CheapMenuItemHandler {
      public:
        explicit DRscan_Handler(JTAG_TAP_Interface& hw)
            : CheapMenuItemHandler("DR Scan(data, width)", "D"), hw_(hw) {}
        void Handle() override {
            const uint32_t data = Menu_Input::Read_Hex(" data (hex):");
            // The width is read as decimal and narrowed to int; the result is printed in hex.
            const long width = Menu_Input::Read_Decimal(" width (decimal):");
            const unsigned result = hw_.TAP_DR_scan(data, static_cast<int>(width));
            ConsolePrintf("TAP_DR_scan(int data, int num_bits) returns 0x%x\n", result);
        }

      private:
        JTAG_TAP_Interface& hw_;
    };

    explicit JTAGTAPMenu(JTAG_TAP_Interface& hw) : CheapMenu("TAP Shift Register Menu", "T") {
        Add_Action("TAP status", "?", [&hw] {
            // IR and DR_SPE are shown with their names, DR_BUG as three hex digits.
            ConsolePrintf(" IR = %d %s\n", hw.IR, IR_Name(hw.IR));
            ConsolePrintf(" DR_SPE = %u %s\n", hw.DR_SPE, SYSPROG_Name(hw.DR_SPE));
            ConsolePrintf(" DR_BUG = 0x%3.3x\n", hw.DR_BUG);
        });
        Add_Action("TAP RESET", "R", [&hw] { hw.TAP_reset(); });
        Add_Action("IR Scan(data)", "I", [&hw] {
            hw.TAP_IR_scan(static_cast<int>(Menu_Input::Read_Hex(" data (hex):")));
        });
        Add<DRscan_Handler>(hw);
    }
};

class JTAGOperationModeMenu : public CheapMenu {
  public:
    explicit JTAGOperationModeMenu(JTAG_TAP_Interface& hw) : CheapMenu("Operation Mode Menu", "M") {
        Add_Action("status", "?", [&hw] {
            ConsolePrintf("Mode_Is_Bypass() == %d\n", hw.Mode_Is_Bypass() ? 1 : 0);
            ConsolePrintf("Mode_Is_Bootloader() == %d\n", hw.Mode_Is_Bootloader() ? 1 : 0);
            ConsolePrintf("Mode_Is_Background() == %d\n", hw.Mode_Is_Background() ? 1 : 0);
            ConsolePrintf("Mode_Is_Debug() == %d\n", hw.Mode_Is_Debug() ? 1 : 0);
        });
        // Each mode entry only scans the instruction (for Bootloader also a SYSPROG source word);
        // the status entry above reports the resulting mode.
        Add_Action("Bypass", "P", [&hw] { hw.TAP_IR_scan(IR_INST_BYPASS011); });
        Add_Action("Debug", "D", [&hw] { hw.TAP_IR_scan(IR_INST_ICDEBUG); });
        Add_Action("Bootloader", "L", [&hw] {
            // The instruction goes in first, so the following DR scan reaches the SYSPROG
            // register.
            hw.TAP_IR_scan(IR_INST_SYSPROG);
            hw.TAP_DR_scan(SYSPROG_SRC_JTAG, SYSPROG_DR_LENGTH);
        });
        Add_Action("Background", "G", [&hw] { hw.EnterBackgroundMode(); });
        Add_Action("Run", "N", [&hw] { hw.Run(); });
        Add_Action("Reset", "R", [&hw] { hw.Reset(); });
    }
};

// ---------------------------------------------------------------------------
// Bootloader family menus

namespace {
// family & 15 keeps the index inside the 16 titles, e.g. 0x13 gives family 3's title.
const char* Family_Title(int family) {
    static const char* const kTitles[16] = {"Family 0 Information",
                                            "Family 1 Variable Length Load",
                                            "Family 2 Variable Length Dump",
                                            "Family 3 Variable Length CRC",
                                            "Family 4 Variable Length Verify",
                                            "Family 5 Variable Length Load & Verify",
                                            "Family 6 Variable Length Erase",
                                            "Family 7 Reserved",
                                            "Family 8 Reserved",
                                            "Family 9 Fixed Length Load",
                                            "Family A Fixed Length Dump",
                                            "Family B Fixed Length CRC",
                                            "Family C Fixed Length Verify",
                                            "Family D Fixed Length Load & Verify",
                                            "Family E Fixed Length Erase",
                                            "Family F Reserved"};
    return kTitles[family & 15];
}

// A command name starting with '?' shows as BOOTLOAD_UNKNOWN; the key prints as one hex digit, so
// key 15 gives a title starting "F ".
std::string Command_Entry_Title(int key, unsigned cmd) {
    const char* name = Bootloader_CMD_Name(cmd);
    if (name[0] == '?') name = "BOOTLOAD_UNKNOWN";
    char title[80];
    std::snprintf(title, sizeof title, "%X %s", key, name);
    return title;
}

// Maps 0 to 15 to one hex digit, e.g. 10 to "A"; higher values wrap through & 15.
std::string Key(int k) {
    const char digits[] = "0123456789ABCDEF";
    return std::string(1, digits[k & 15]);
}

// The value is printed only when the read returned kDcOk.
void Report_Device_CRC(DcResult r, uint16_t crc) {
    if (r == kDcOk)
        ConsolePrintf("\n  device_CRC = 0x%4.4x", crc);
    else
        ConsolePrintf("\n  device_CRC = FAILED");
}

// value refers to the hw field that the getter fills, so it is read after the call; when the
// getter fails, only the failure note is printed.
void Report_Value(JTAG_TAP_Interface& hw, const char* name, DcResult (JTAG_TAP_Interface::*get)(),
                  const uint16_t& value, bool size) {
    ConsolePrintf("\n%s()...", name);
    if ((hw.*get)() != kDcOk) {
        ConsolePrintf("   %s failed", name);
        return;
    }
    // name must start with "Bootloader_Get_": for "Bootloader_Get_Code_Size", 15 characters are
    // skipped to "Code_Size", and the label becomes "Bootloader_Code_Size".
    const char* field = name + std::string("Bootloader_Get_").size();
    char label[64];
    std::snprintf(label, sizeof label, "Bootloader_%s", field);
    // Sizes go through Print_Memory_Size; versions print as four hex digits.
    if (size)
        Print_Memory_Size(label, value);
    else
        ConsolePrintf("\n   %s = 0x%4.4x", label, value);
}
}  // namespace

class Bootloader_0_Menu : public CheapMenu {
  public:
    // Each entry's key is the low digit of its command; keys B and C have no entry.
    Bootloader_0_Menu(JTAG_TAP_Interface& hw, Intel_Hex_File_Buffer& codebuf)
        : CheapMenu(Family_Title(0), "0") {
        Add_Action("0 Bootloader_NOP", "0", [&hw] { hw.Bootloader_NOP(); });
        Add_Action("1 Bootloader_Exit", "1", [&hw] { hw.Bootloader_Exit(); });
        Add_Action("2 Bootloader_Master_Erase", "2", [&hw] { hw.Bootloader_Master_Erase(); });
        Add_Action("3 Bootloader_Password_Match", "3", [&hw, &codebuf] {
            ConsolePrintf("\nBootloader_Password_Match(codebuf)...");
            // Status is queried and printed only when the match call succeeds.
            if (hw.Bootloader_Password_Match(codebuf, 0x20) == kDcOk) Report_Get_Status(hw);
        });
        Add_Action("4 Bootloader_Get_Status", "4", [&hw] { Report_Get_Status(hw); });
        // The command list is printed only after a successful query.
        Add_Action("5 Bootloader_Get_Supported_Commands", "5", [&hw] {
            ConsolePrintf("\nBootloader_Get_Supported_Commands()...");
            if (hw.Bootloader_Get_Supported_Commands() == kDcOk)
                Print_Supported_Commands(hw);
            else
                ConsolePrintf("   Bootloader_Get_Supported_Commands failed");
        });
        Add_Action("6 Bootloader_Get_Code_Size", "6", [&hw] {
            Report_Value(hw, "Bootloader_Get_Code_Size",
                         &JTAG_TAP_Interface::Bootloader_Get_Code_Size, hw.Bootloader_Code_Size,
                         true);
        });
        Add_Action("7 Bootloader_Get_Data_Size", "7", [&hw] {
            Report_Value(hw, "Bootloader_Get_Data_Size",
                         &JTAG_TAP_Interface::Bootloader_Get_Data_Size, hw.Bootloader_Data_Size,
                         true);
        });
        Add_Action("8 Bootloader_Get_Loader_Version", "8", [&hw] {
            Report_Value(hw, "Bootloader_Get_Loader_Version",
                         &JTAG_TAP_Interface::Bootloader_Get_Loader_Version,
                         hw.Bootloader_Loader_Version, false);
        });
        Add_Action("9 Bootloader_Get_ROM_Version", "9", [&hw] {
            Report_Value(hw, "Bootloader_Get_ROM_Version",
                         &JTAG_TAP_Interface::Bootloader_Get_ROM_Version, hw.Bootloader_ROM_Version,
                         false);
        });
        Add_Action("A Bootloader_Set_Word_Byte_Mode", "A", [&hw] {
            const long mode = Menu_Input::Read_Decimal("wordModeEnabled (0=false, 1=true):");
            // The decimal entry is narrowed to eight bits before it is sent, so 256 sends 0.
            hw.Bootloader_Set_Word_Byte_Mode(static_cast<uint8_t>(mode));
        });
        Add_Action("D Bootloader_Get_Banner", "D", [&hw] {
            ConsolePrintf("\nBootloader_Get_Banner()...");
            if (hw.Bootloader_Get_Banner() == kDcOk)
                ConsolePrintf("\n  Bootloader_Banner = \"%s\"", hw.Bootloader_Banner);
            else
                ConsolePrintf("   Bootloader_Get_Banner failed");
        });
    }
};

// Families 1-F: entry 0 (code) and 1 (data), with the few code commands this
// program sends; family 6 has only entry 0, family F entries 0 and F.
class Bootloader_Family_Menu : public CheapMenu {
  public:
    Bootloader_Family_Menu(int family, JTAG_TAP_Interface& hw, Intel_Hex_File_Buffer& codebuf)
        : CheapMenu(Family_Title(family), Key(family)) {
        // The family fills the high nibble of the command: family 3 gives 0x30 for entry 0 and
        // 0x31 for entry 1.
        const unsigned code = static_cast<unsigned>(family) << 4;
        // The fixed-length load entry is named after the operation it runs.
        const std::string title = family == FAMILY_LOAD_FIXED
                                      ? std::string("0 Bootloader_Load_Code_Fixed_Length")
                                      : Command_Entry_Title(0, code);
        Add_Action(title, "0", Code_Action(family, hw, codebuf));
        // Every entry other than 0 only prints the notice.
        if (family == 0xF)
            Add_Action(Command_Entry_Title(0xF, code | 0xF), "F", Not_Implemented);
        else if (family != 6)
            Add_Action(Command_Entry_Title(1, code | 1), "1", Not_Implemented);
    }

  private:
    // Chooses entry 0's action by family: ranged or fixed loads, load-and-verify, or CRC reads;
    // all other families get the notice.
    static std::function<void()> Code_Action(int family, JTAG_TAP_Interface& hw,
                                             Intel_Hex_File_Buffer& buf) {
        using Loader =
            DcResult (JTAG_TAP_Interface::*)(uint32_t, uint32_t, const Intel_Hex_File_Buffer&);
        // Ranged actions prompt for address and count; the call's result is not reported.
        auto ranged = [&hw, &buf](Loader load) {
            return [&hw, &buf, load] {
                const uint32_t addr = Menu_Input::Read_Hex(" addr (hex):");
                const uint32_t count = Menu_Input::Read_Hex(" count (hex):");
                (hw.*load)(addr, count, buf);
            };
        };
        // Fixed actions prompt only for the address and take the count from
        // hw.Bootloader_Fixed_Code_Length as it stands when the entry runs.
        auto fixed = [&hw, &buf](Loader load) {
            return [&hw, &buf, load] {
                const uint32_t addr = Menu_Input::Read_Hex(" addr (hex):");
                (hw.*load)(addr, hw.Bootloader_Fixed_Code_Length, buf);
            };
        };
        using Crc = DcResult (JTAG_TAP_Interface::*)(uint32_t, uint32_t, uint16_t&);
        // CRC actions print the value only if the read returned kDcOk.
        auto crc = [&hw](Crc read) {
            return [&hw, read] {
                const uint32_t addr = Menu_Input::Read_Hex(" addr (hex):");
                const uint32_t count = Menu_Input::Read_Hex(" count (hex):");
                uint16_t value = 0;
                Report_Device_CRC((hw.*read)(addr, count, value), value);
            };
        };
        switch (family) {
            case FAMILY_LOAD_VARIABLE:
                return ranged(&JTAG_TAP_Interface::Bootloader_Load_Code_Variable_Length);
            case FAMILY_CRC_VARIABLE:
                return crc(&JTAG_TAP_Interface::Bootloader_CRC_Code_Variable_Length);
            case FAMILY_LOAD_VERIFY_VARIABLE:
                return ranged(&JTAG_TAP_Interface::Bootloader_Load_And_Verify_Code_Variable_Length);
            case FAMILY_LOAD_FIXED:
                return fixed(&JTAG_TAP_Interface::Bootloader_Load_Code_Fixed_Length);
            case FAMILY_CRC_FIXED:
                return crc(&JTAG_TAP_Interface::Bootloader_CRC_Code_Fixed_Length);
            case FAMILY_LOAD_VERIFY_FIXED:
                return fixed(&JTAG_TAP_Interface::Bootloader_Load_And_Verify_Code_Fixed_Length);
            default:
                return Not_Implemented;
        }
    }
};

// A family menu shown only while the last support query listed the family.
template <class Menu>
class Family_Gated : public Menu {
  public:
    // The first two arguments are kept for the gate and the rest are forwarded to Menu, which is
    // why hw appears twice when Family_Gated is added: once for the gate and once for the wrapped
    // menu.
    template <class... Args>
    Family_Gated(int family, JTAG_TAP_Interface& hw, Args&&... args)
        : Menu(std::forward<Args>(args)...), family_(family), hw_(hw) {}
    // The family support is asked of hw on every call, so the gate follows the last support query.
    bool IsEnabled() override { return hw_.Bootloader_Supports_Family(family_); }

  private:
    int family_;
    JTAG_TAP_Interface& hw_;
};

class JTAGBootloaderMenu : public CheapMenu {
  public:
    JTAGBootloaderMenu(JTAG_TAP_Interface& hw, Intel_Hex_File_Buffer& codebuf)
        : CheapMenu("Bootloader Menu", "L") {
        Add<Family_Gated<Bootloader_0_Menu>>(0, hw, hw, codebuf);
        // Families 1 to 15 each get their own gated menu, built as Bootloader_Family_Menu(family,
        // hw, codebuf).
        for (int family = 1; family < 16; ++family)
            Add<Family_Gated<Bootloader_Family_Menu>>(family, hw, family, hw, codebuf);
    }
};

class JTAGDeviceMenu : public CheapMenu {
  public:
    JTAGDeviceMenu(JTAG_TAP_Interface& hw, Intel_Hex_File_Buffer& codebuf)
        : CheapMenu("Device Programming Menu", "D") {
        using Operation =
            bool (JTAG_TAP_Interface::*)(uint32_t, uint32_t, const Intel_Hex_File_Buffer&);
        // Each operation submenu is gated on two families and offers a Code entry that prompts for
        // address and count. The Data entry only prints the notice, and op's bool result is not
        // reported.
        auto add_operation = [&](const char* title, const char* key, Operation op, int family_a,
                                 int family_b) {
            auto* menu = Add<Gated_Menu>(title, key, hw, family_a, family_b);
            menu->Add_Action("Code", "C", [&hw, &codebuf, op] {
                const uint32_t addr = Menu_Input::Read_Hex(" addr (hex):");
                const uint32_t count = Menu_Input::Read_Hex(" count (hex):");
                (hw.*op)(addr, count, codebuf);
            });
            menu->Add_Action("Data", "D", Not_Implemented);
        };
        // Load and Load And Verify are both gated on the two load families, and CRC on the two CRC
        // families.
        add_operation("Load", "L", &JTAG_TAP_Interface::Device_Load_Code, FAMILY_LOAD_VARIABLE,
                      FAMILY_LOAD_FIXED);
        add_operation("CRC", "C", &JTAG_TAP_Interface::Device_CRC_Code, FAMILY_CRC_VARIABLE,
                      FAMILY_CRC_FIXED);
        add_operation("Load And Verify", "W", &JTAG_TAP_Interface::Device_Load_And_Verify_Code,
                      FAMILY_LOAD_VARIABLE, FAMILY_LOAD_FIXED);
        // The Erase menu itself is always shown and All is always enabled; only Code and Data
        // depend on the erase families.
        auto* erase = Add<CheapMenu>("Erase", "E");
        erase->Add_Action("All", "A", [&hw] {
            ConsolePrintf("Erasing target device...\n");
            hw.Bootloader_Master_Erase();
        });
        auto erase_enabled = [&hw] {
            return hw.Bootloader_Supports_Family(FAMILY_ERASE_VARIABLE) ||
                   hw.Bootloader_Supports_Family(FAMILY_ERASE_FIXED);
        };
        erase->Add_Action("Code", "C", Not_Implemented, erase_enabled);
        erase->Add_Action("Data", "D", Not_Implemented, erase_enabled);
    }

  private:
    // Shown while either of two families is supported.
    class Gated_Menu : public CheapMenu {
      public:
        Gated_Menu(const char* title, const char* key, JTAG_TAP_Interface& hw, int a, int b)
            : CheapMenu(title, key), hw_(hw), a_(a), b_(b) {}
        // Enabled while either of the two families is supported.
        bool IsEnabled() override {
            return hw_.Bootloader_Supports_Family(a_) || hw_.Bootloader_Supports_Family(b_);
        }

      private:
        JTAG_TAP_Interface& hw_;
        int a_, b_;
    };
};

class JTAGMenu : public CheapMenu {
  public:
    // Submenus appear in this order, and the JTAG side gets only the code buffer.
    JTAGMenu(JTAG_TAP_Interface& hw, Intel_Hex_File_Buffer& codebuf) : CheapMenu("JTAG menu", "J") {
        Add<JTAGConnectionMenu>(hw);
        Add<JTAGPinsMenu>(hw);
        Add<JTAGTAPMenu>(hw);
        Add<JTAGOperationModeMenu>(hw);
        Add<JTAGBootloaderMenu>(hw, codebuf);
        Add<JTAGDeviceMenu>(hw, codebuf);
    }
};

// Builds the whole tree and hands ownership to the caller; every submenu keeps references to hw
// and the buffers, so those must outlive the returned menu.
std::unique_ptr<CheapMenu> Build_Main_Menu(JTAG_TAP_Interface& hw, Intel_Hex_File_Buffer& codebuf,
                                           Intel_Hex_File_Buffer& databuf) {
    // The root menu has an empty key; the data buffer reaches only its own buffer menu.
    auto menu = std::make_unique<CheapMenu>("TARNJTAG interactive main menu", "");
    menu->Add<BufferMenu>("Code Buffer menu", "B", codebuf);
    menu->Add<BufferMenu>("Data Buffer menu", "D", databuf);
    menu->Add<TarnMenu>();
    menu->Add<JTAGMenu>(hw, codebuf);
    return menu;
}
