/*
 * Drives a JTAG target through an FTDI chip in asynchronous bit-bang mode: each byte written sets
 * the output pins, and TDO is sampled with FT_GetBitMode. Connect_TOLV_Bootloader_Any_USB probes
 * device indexes 0 to 15 for each search pair. It opens each one with Connect_TOLV_Bootloader_USB,
 * asks the bootloader for status, commands and banner, and closes it again, then reopens the last
 * index whose banner contains "TOLV". TAP walks are built as Tap_Sequence byte lists from Base(),
 * so nRESET keeps its level while TCK, TMS and TDI start low, and pin_byte always holds the last
 * byte handed to Write_Pins. After the first failed write or read, Lost records the call; later
 * pin calls then skip the driver and Read_TDO returns 0 until the next connect clears lost_call.
 */
#include "JTAG_TAP_USB_KELPUSB.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "Log.h"
#include "Tap_Sequence.h"
#include "platform/Clock.h"
#include "platform/Console.h"

// -1 cast to a handle, distinct from a null handle; every open/close check compares against this
// value rather than testing for null.
const FT_HANDLE kNoFtHandle = reinterpret_cast<FT_HANDLE>(static_cast<intptr_t>(-1));

namespace {
// FTDI's own vendor id: its Linux library lists it without being told.
constexpr uint16_t kFtdiVendorId = 0x0403;
}  // namespace

// Types 0 to 7 index the table; type 3 and anything from 8 up give an empty string, so the trace
// just omits the name.
const char* FT_Device_Trace_Name(FT_DWORD type) {
    static const char* const kNames[] = {
        " FT_DEVICE_BM",    " FT_DEVICE_AM",   " FT_DEVICE_100AX", "",
        " FT_DEVICE_2232C", " FT_DEVICE_232R", " FT_DEVICE_2232H", " FT_DEVICE_4232H"};
    return type < 8 ? kNames[type] : "";
}

// A null table entry (type 3) and any type from 8 up both fall back to the "unknown" text, so the
// console always gets a printable string.
const char* FT_Device_Console_Name(FT_DWORD type) {
    static const char* const kNames[] = {" FT232B",  " FT232A", " FT_100AX", nullptr,
                                         " FT2232C", " FT232R", " FT2232H",  " FT4232H"};
    const char* name = type < 8 ? kNames[type] : nullptr;
    return name ? name : " (unknown ftDevice value)";
}

// The default rate of 10 MHz gives a baud rate of 1,250,000 at eight pin updates per TCK period;
// Connect_TOLV_Bootloader_USB also takes this default from a fresh object when the requested rate
// is unusable.
JTAG_TAP_USB_KELPUSB::JTAG_TAP_USB_KELPUSB() : ftHandle(kNoFtHandle) {
    TCK_Rate_Hz = 10000000.0;
}

JTAG_TAP_USB_KELPUSB::~JTAG_TAP_USB_KELPUSB() = default;

// Returns true only when the library object exists and reports itself loaded; callers use
// TheFTDIdll only after this succeeds, and operation just names the caller in the trace.
bool JTAG_TAP_USB_KELPUSB::Have_Driver(const char* operation) {
    FTDI_DLL* dll = CreateTheFTDIdll();
    if (dll && dll->Loaded()) return true;
    debug_printf("\nJTAG_TAP_USB_KELPUSB::%s Missing file FTD2XX.dll", operation);
    return false;
}

bool JTAG_TAP_USB_KELPUSB::Connect() {
    return Connect_TOLV_Bootloader_Any_USB();
}

// Clears the connection and fault state (lost_call included, so a lost adapter can be reconnected)
// before anything can fail, then closes any adapter already open here and opens the device at this
// index.
bool JTAG_TAP_USB_KELPUSB::Connect_TOLV_Bootloader_USB(int index) {
    Connected = false;
    pin_byte = 0;
    lost_call = nullptr;
    Target_Silent = false;
    Prompt_Failure = -1;
    open_index = index;
    if (!Have_Driver("Connect_TOLV_Bootloader_USB")) return false;
    if (ftHandle != kNoFtHandle) Disconnect();

    // On failure the handle is set back to kNoFtHandle so a later Disconnect has nothing to close.
    ftStatus = TheFTDIdll->FT_Open(index, &ftHandle);
    if (ftStatus != FT_OK) {
        ftHandle = kNoFtHandle;
        debug_printf("\n  FT_Open failed: ftStatus=%d (%s)", static_cast<int>(ftStatus),
                     FT_StatusName(ftStatus));
        return false;
    }

    char serial[96] = {}, description[96] = {};
    ftStatus =
        TheFTDIdll->FT_GetDeviceInfo(ftHandle, &ftDevice, &dwID, serial, description, nullptr);
    // Device info is only traced and copied; its failure does not stop the connect, and the
    // buffers then keep whatever they held before.
    if (ftStatus == FT_OK) {
        // The driver's strings may be longer than our buffers: keep what fits.
        std::snprintf(SerialNumberBuf, sizeof SerialNumberBuf, "%.*s",
                      static_cast<int>(sizeof SerialNumberBuf - 1), serial);
        std::snprintf(DescriptionBuf, sizeof DescriptionBuf, "%.*s",
                      static_cast<int>(sizeof DescriptionBuf - 1), description);
        debug_printf("\nFT_GetDeviceInfo(): ftDevice=0x%4.4x%s", ftDevice,
                     FT_Device_Trace_Name(ftDevice));
        debug_printf("\nFT_GetDeviceInfo(): dwID=0x%4.4x", dwID);
        // dwID packs the vendor id in its high 16 bits and the product id in the low 16, e.g.
        // 0x0B6A434D traces as VID 0x0B6A, PID 0x434D.
        debug_printf(" USB VID=0x%4.4X, PID=0x%4.4X", dwID >> 16, dwID & 0xFFFF);
        debug_printf("\nFT_GetDeviceInfo(): DescriptionBuf=\"%s\"", DescriptionBuf);
        debug_printf("\nFT_GetDeviceInfo(): SerialNumberBuf=\"%s\"", SerialNumberBuf);
    }

    // A rate no baud rate can carry (nan, inf, beyond 32 bits) falls back to the default.
    if (!std::isfinite(TCK_Rate_Hz) || TCK_Rate_Hz * 0.125 > 4294967295.0) {
        // A temporary object supplies the constructor's default rate, so the fallback always
        // matches it.
        TCK_Rate_Hz = JTAG_TAP_USB_KELPUSB().TCK_Rate_Hz;
        platform::ConsolePrintf("\n  Ignoring invalid TCK rate request.");
    }
    // A limit of 0 means no limit; an out-of-range rate is clamped to the nearest limit rather
    // than rejected, so the connect still proceeds.
    if (Min_TCK_Rate_Hz != 0 && TCK_Rate_Hz < Min_TCK_Rate_Hz) {
        TCK_Rate_Hz = Min_TCK_Rate_Hz;
        platform::ConsolePrintf("\n  Ignoring invalid TCK rate request.");
    }
    if (Max_TCK_Rate_Hz != 0 && TCK_Rate_Hz > Max_TCK_Rate_Hz) {
        TCK_Rate_Hz = Max_TCK_Rate_Hz;
        platform::ConsolePrintf("\n  Ignoring invalid TCK rate request.");
    }

    // One TCK period takes eight pin updates.
    const FT_DWORD baud = static_cast<FT_DWORD>(TCK_Rate_Hz * 0.125);
    // The cast truncates: 10,000,001 Hz gives baud 1,250,000, and the trace reports the 10,000,000
    // Hz that baud actually yields.
    debug_printf("\n  baudrate = %d; expected TCK_Rate_Hz = %1.1f", static_cast<int>(baud),
                 baud * 8.0);
    ftStatus = TheFTDIdll->FT_SetBaudRate(ftHandle, baud);
    if (ftStatus != FT_OK) {
        platform::ConsolePrintf("\n  Unable to set JTAG interface to %u baud.", baud);
        platform::ConsolePrintf(" FT_SetBaudRate ftStatus=%d (%s)", static_cast<int>(ftStatus),
                                FT_StatusName(ftStatus));
        // bitbang_set is still false here, so Disconnect only closes the handle and sends no
        // bit-mode reset.
        Disconnect();
        return false;
    }
    bitbang_set = true;  // even a refused call may have changed the pins
    // PIN_OUTPUT_MASK makes TMS, nRESET, TCK and TDI outputs; TDO stays an input and is read back
    // as bit 7.
    ftStatus = TheFTDIdll->FT_SetBitMode(ftHandle, PIN_OUTPUT_MASK, FT_BITMODE_ASYNC_BITBANG);
    if (ftStatus != FT_OK) {
        debug_printf("\n  FT_SetBitMode failed: ftStatus=%d (%s)", static_cast<int>(ftStatus),
                     FT_StatusName(ftStatus));
        Disconnect();
        return false;
    }
    // The pin byte starts at 0, so the first write asserts nRESET: whatever mode the
    // target was left in, a bootloader command must enter the bootloader again.
    IR = IR_INST_BYPASS011;
    // Connected becomes true only after both configuration calls have succeeded.
    Connected = true;
    return true;
}

// Pairs already listed and vendor 0x0403 are skipped, so repeated calls never add a duplicate
// search pass.
void JTAG_TAP_USB_KELPUSB::Add_Search_Id(uint16_t vid, uint16_t pid) {
    if (vid == kFtdiVendorId) return;
    for (const USB_Id& id : Search_Ids)
        if (id.vid == vid && id.pid == pid) return;
    Search_Ids.push_back({vid, pid});
}

bool JTAG_TAP_USB_KELPUSB::Connect_TOLV_Bootloader_Any_USB() {
    // One entry per index within a single pass, 16 at most; the pass loop stops after the first
    // pair that finds any bootloader, so this never fills past that.
    int found[kMaxDeviceIndex + 1];
    int num_found = 0;
    FT_DWORD found_device = 0;
    const char* kWho = "\nJTAG_TAP_USB_KELPUSB::Connect_TOLV_Bootloader_Any_USB:";
    if (!Have_Driver("Connect_TOLV_Bootloader_Any_USB")) return false;
    for (size_t pair = 0; pair < Search_Ids.size() && num_found == 0; ++pair) {
        const USB_Id id = Search_Ids[pair];
        if (id.vid != kFtdiVendorId) {
            // Each call replaces the previous extra pair, so only this pair plus the built-in
            // vendor are listed during the index scan below.
            ftStatus = TheFTDIdll->FT_SetVIDPID(id.vid, id.pid);
            debug_printf("\n  FT_SetVIDPID(0x%4.4X, 0x%4.4X): ftStatus=%d (%s)", id.vid, id.pid,
                         static_cast<int>(ftStatus), FT_StatusName(ftStatus));
        }
        for (int index = 0; index <= kMaxDeviceIndex; ++index) {
            // An index that fails to open is skipped; only the trace shows why.
            if (!Connect_TOLV_Bootloader_USB(index)) continue;
            const char* failed_step = nullptr;
            // The steps run in order and stop at the first failure; the banner check is reached
            // only when all four succeed.
            if (Reset() != kDcOk)
                failed_step = "Reset()";
            else if (Bootloader_Get_Status() != kDcOk)
                failed_step = "Bootloader_Get_Status()";
            else if (Bootloader_Get_Supported_Commands() != kDcOk)
                failed_step = "Bootloader_Get_Supported_Commands()";
            else if (Bootloader_Get_Banner() != kDcOk)
                failed_step = "Bootloader_Get_Banner()";

            if (failed_step) {
                debug_printf("%s %s failed; try next port.", kWho, failed_step);
                // Say on the console why an adapter that opened is not used.
                const std::string why = Fault_Text();
                platform::ConsolePrintf("\n  USB:%d%s: %s failed%s%s", index,
                                        FT_Device_Console_Name(ftDevice), failed_step,
                                        why.empty() ? "" : ": ", why.c_str());
            } else if (!std::strstr(Bootloader_Banner, "TOLV")) {
                debug_printf("%s Bootloader_Banner does not contain \"TOLV\"; try next port.",
                             kWho);
            } else {
                found[num_found++] = index;
                // When several adapters qualify, each overwrites Selected_Index and found_device,
                // so the highest qualifying index is the one reopened at the end.
                Selected_Index = index;
                found_device = ftDevice;
                platform::ConsolePrintf("%s%s on USB:%d", kWho, FT_Device_Console_Name(ftDevice),
                                        index);
                platform::ConsolePrintf("\n  Bootloader_Banner = \"%s\"", Bootloader_Banner);
            }
            // Every probed adapter is closed, qualifying or not, so no handle is left open when
            // the final connect runs.
            Disconnect();
        }
    }
    if (num_found == 0) {
        debug_printf("%s failed.", kWho);
        platform::ConsolePrintf("\nNo valid TOLV bootloader connection found on any USB port.");
        return false;
    }
    if (num_found == 1) {
        platform::ConsolePrintf("\nOnly one TOLV bootloader found, %s on USB:%d",
                                FT_Device_Console_Name(found_device), Selected_Index);
    } else {
        platform::ConsolePrintf("\nTOLV bootloaders found on multiple ports ( ");
        for (int i = 0; i < num_found; ++i) platform::ConsolePrintf("USB:%d ", found[i]);
        platform::ConsolePrintf(")");
        platform::ConsolePrintf("\nSelected TOLV bootloader %s on USB:%d",
                                FT_Device_Console_Name(found_device), Selected_Index);
    }
    // The final open repeats the full setup, including clearing the fault state, but not the
    // bootloader queries.
    return Connect_TOLV_Bootloader_USB(Selected_Index);
}

// Returns whether the object ends up disconnected; with no handle open it just reports !Connected.
bool JTAG_TAP_USB_KELPUSB::Disconnect() {
    if (!Have_Driver("Disconnect")) return false;
    if (ftHandle != kNoFtHandle) {
        // The chip keeps its bit mode after FT_Close: a UART (someone's interface module)
        // left in bit-bang would drive its modem pins and listen on TXD.
        if (bitbang_set) {
            const FT_STATUS st = TheFTDIdll->FT_SetBitMode(ftHandle, 0, FT_BITMODE_RESET);
            if (st != FT_OK)
                debug_printf("\n  FT_SetBitMode(0, 0) failed: ftStatus=%d (%s)",
                             static_cast<int>(st), FT_StatusName(st));
            bitbang_set = false;
        }
        // If FT_Close fails, the handle and Connected are kept, so the call returns false and a
        // later Disconnect retries the close.
        ftStatus = TheFTDIdll->FT_Close(ftHandle);
        if (ftStatus == FT_OK) {
            ftHandle = kNoFtHandle;
            Connected = false;
        } else {
            debug_printf("\n  FT_Close failed: ftStatus=%d (%s)", static_cast<int>(ftStatus),
                         FT_StatusName(ftStatus));
        }
    }
    return !Connected;
}

// Only the first failure is kept, so the console shows one error even if every later pin call
// would fail as well.
void JTAG_TAP_USB_KELPUSB::Lost(const char* call, FT_STATUS status) {
    if (lost_call) return;
    lost_call = call;
    lost_status = status;
    platform::ConsolePrintf("\n*** Error: %s", Fault_Text().c_str());
}

std::string JTAG_TAP_USB_KELPUSB::Fault_Text() const {
    // With no loss recorded, the base class text is used; Connect_TOLV_Bootloader_Any_USB prints
    // either one on the console.
    if (!lost_call) return JTAG_TAP_Interface::Fault_Text();
    char text[160];
    // The text names the index opened last, e.g. "lost the JTAG adapter on USB:2 (FT_Write failed:
    // ...)"; anything past 159 characters is cut.
    std::snprintf(text, sizeof text, "lost the JTAG adapter on USB:%d (%s failed: %s)", open_index,
                  lost_call, FT_StatusName(lost_status));
    return text;
}

void JTAG_TAP_USB_KELPUSB::Write_Pins(const uint8_t* bytes, size_t count) {
    if (count == 0) return;
    // pin_byte takes the last byte even when nothing is sent, so later walks built from Base()
    // keep the intended nRESET level.
    pin_byte = bytes[count - 1];
    if (!TheFTDIdll || ftHandle == kNoFtHandle || lost_call) return;
    FT_DWORD written = 0;
    // The whole sequence goes out in one write; the written count is not checked.
    ftStatus = TheFTDIdll->FT_Write(ftHandle, bytes, static_cast<FT_DWORD>(count), &written);
    if (ftStatus != FT_OK) {
        debug_printf("\n  FT_Write failed: ftStatus=%d (%s)", static_cast<int>(ftStatus),
                     FT_StatusName(ftStatus));
        Lost("FT_Write", ftStatus);
    }
}

// Returns 0 whenever the adapter is not open or is already lost, and also when this read fails.
int JTAG_TAP_USB_KELPUSB::Read_TDO() {
    uint8_t pins = 0;
    if (TheFTDIdll && ftHandle != kNoFtHandle && !lost_call) {
        ftStatus = TheFTDIdll->FT_GetBitMode(ftHandle, &pins);
        if (ftStatus != FT_OK) {
            debug_printf("\n  FT_GetBitMode failed: ftStatus=%d (%s)", static_cast<int>(ftStatus),
                         FT_StatusName(ftStatus));
            Lost("FT_GetBitMode", ftStatus);
        }
    }
    // FT_GetBitMode reports the current pin levels; only bit 7 (PIN_TDO) is used.
    return (pins & PIN_TDO) ? 1 : 0;
}

DcResult JTAG_TAP_USB_KELPUSB::RESET_Pin(bool assert_low) {
    if (assert_low)
        debug_printf("\nJTAG_TAP_Interface::RESET_Pin(assert)\n nRESET:-\\____ Low (active)");
    else
        debug_printf("\nJTAG_TAP_Interface::RESET_Pin(release)\n nRESET:_/---- High (inactive)");
    // The target reset also resets its TAP instruction register.
    IR = IR_INST_BYPASS011;
    // Only the nRESET bit changes; TCK, TMS and TDI keep their last levels. The result is kDcOk
    // even when the write was skipped or failed.
    const uint8_t pins = assert_low ? static_cast<uint8_t>(pin_byte & ~PIN_nRESET)
                                    : static_cast<uint8_t>(pin_byte | PIN_nRESET);
    Write_Pins(&pins, 1);
    return kDcOk;
}

DcResult JTAG_TAP_USB_KELPUSB::TAP_reset() {
    debug_printf("\nJTAG_TAP_USB_KELPUSB::TAP_reset()");
    // TDI keeps its last level here; only TCK and TMS are cleared. Five TMS-high
    // clocks reach Test-Logic-Reset from anywhere, one low clock Run-Test/Idle.
    Tap_Sequence seq(pin_byte & static_cast<uint8_t>(~(PIN_TCK | PIN_TMS)));
    // Six clocks with TMS bits 0x1F, lowest bit first: 1,1,1,1,1,0. The leading Hold writes the
    // cleared TCK and TMS before the first edge.
    Write_Pins(seq.Hold().Move(0x1F, 6).Hold().Bytes());
    // After Test-Logic-Reset the tracked IR is BYPASS and the SYSPROG data register is noted as
    // NOP.
    IR = IR_INST_BYPASS011;
    DR_SPE = SYSPROG_NOP;
    return kDcOk;
}

void JTAG_TAP_USB_KELPUSB::TAP_IR_scan(int data) {
    // The base class call runs first, before any pins move.
    JTAG_TAP_Interface::TAP_IR_scan(data);
    debug_printf("\nJTAG_TAP_USB_KELPUSB::TAP_IR_scan(%d %s)", data, IR_Name(data));
    // Run-Test/Idle, Select-DR, Select-IR, Capture-IR, Shift-IR; the bits; Update-IR,
    // Run-Test/Idle.
    Tap_Sequence seq(Base());
    // 0x06 taken lowest bit first over five clocks is 0,1,1,0,0; the last IR bit carries TMS high,
    // and 0x1 over two clocks is then 1,0.
    seq.Move(0x06, 5).Shift(static_cast<unsigned>(data), IR_LENGTH).Move(0x1, 2).Hold();
    Write_Pins(seq.Bytes());
}

void JTAG_TAP_USB_KELPUSB::TAP_DR_TDI_scan_raw(unsigned data, int num_bits) {
    // Both unsupported widths return without touching the pins.
    if (num_bits == 8) {
        debug_printf("\n!!! Not implemented for 8 bit DR scans");
        return;
    }
    if (num_bits != SYSPROG_DR_LENGTH && num_bits != ICDEBUG_DR_LENGTH) {
        debug_printf("\n!!! %d-bit DR scans not implemented; is this illegal?", num_bits);
        return;
    }
    // Run-Test/Idle, Select-DR, Capture-DR, Shift-DR; the bits; Update-DR, Run-Test/Idle.
    Tap_Sequence seq(Base());
    // 0x2 taken lowest bit first over four clocks is 0,1,0,0.
    seq.Move(0x2, 4).Shift(data, num_bits).Move(0x1, 2).Hold();
    Write_Pins(seq.Bytes());
}

void JTAG_TAP_USB_KELPUSB::TAP_DR_TDI_scan_raw_bytes(const uint8_t* data, int count) {
    // Each byte goes out as its own ICDEBUG-length scan, with the byte placed above the two low
    // bits, which are sent as 0; e.g. 0x41 is sent as 0x104.
    for (int i = 0; i < count; ++i)
        TAP_DR_TDI_scan(static_cast<unsigned>(data[i]) << 2, ICDEBUG_DR_LENGTH);
}

unsigned JTAG_TAP_USB_KELPUSB::TAP_DR_scan_raw(unsigned data, int num_bits) {
    // Bits are collected with 1u << i in an unsigned, so the width is limited to 1 to 32; other
    // widths return 0 without moving the pins.
    if (num_bits < 1 || num_bits > 32) {
        debug_printf("\n!!! %d-bit DR scans not implemented; is this illegal?", num_bits);
        return 0;
    }
    // The first walk stops in Shift-DR with TCK low, so TDO already shows the first captured bit
    // before the loop reads it.
    const uint8_t b = Base();
    // Run-Test/Idle, Select-DR, Capture-DR, Shift-DR.
    Write_Pins(Tap_Sequence(b).Move(0x2, 4).Hold().Bytes());
    const uint32_t start = platform::TickCountMs();
    unsigned result = 0;
    for (int attempt = 0;; ++attempt) {
        result = 0;
        for (int i = 0; i < num_bits; ++i) {
            // TDO is read before each rising edge, so bit i of result is what the target shifted
            // out before data bit i is clocked in; result is built lowest bit first.
            if (Read_TDO()) result |= 1u << i;
            // One bit, TMS high on the last (to Exit1-DR), TCK left low.
            Write_Pins(Tap_Sequence(b).Shift(data >> i, 1, i == num_bits - 1).Hold().Bytes());
        }
        // Only ICDEBUG-width scans have the busy handshake; every other width makes a single pass.
        if (num_bits != ICDEBUG_DR_LENGTH) break;
        // The low two bits are status and the rest is data: 0x105 gives byte 0x41 with status bits
        // 0 and 1.
        const unsigned byte = result >> 2;
        debug_printf(
            "\n  TAP_DR_scan_raw(data=0x%2.2x, num_bits=%d) received 10-bit data+status = "
            "0x%2.2x %d%d",
            data, num_bits, byte, (result >> 1) & 1, result & 1);
        // 128 to 507 shifted right by two is 32 to 126, the printable ASCII range; e.g. 0x105
        // prints 'A'.
        if (result >= 128 && result <= 507) debug_printf(" = '%c' ", static_cast<char>(byte));
        // Any status other than busy ends the loop, and the result is returned with its status
        // bits.
        if ((result & 3) != ICDEBUG_STATUS_BUSY) {
            debug_printf("\n  Exit through Update-DR -> Run-Test-Idle");
            break;
        }
        // Busy: the target is given a bounded time; the handshake above reports it.
        if (platform::ElapsedMs(start) > kBusyRetryTimeoutMs) {
            // The time is checked only between passes, so one slow pass can run past the limit;
            // the busy result is still returned.
            debug_printf("\n*** Warning: target still busy after %u ms; leaving the scan",
                         static_cast<unsigned>(kBusyRetryTimeoutMs));
            break;
        }
        // The retry goes 0,1,0 from Exit1-DR to Pause-DR, Exit2-DR and Shift-DR without passing
        // Update-DR. The first three passes run back to back; from the fourth on, each waits 1 ms
        // first.
        debug_printf("\n  Retry through Pause-DR -> Exit2-DR -> Shift-DR");
        if (attempt >= 2) platform::SleepMs(1);
        // Exit1-DR, Pause-DR, Exit2-DR, back to Shift-DR.
        Write_Pins(Tap_Sequence(b).Move(0x2, 3).Hold().Bytes());
    }
    // Exit1-DR, Update-DR, Run-Test/Idle.
    Write_Pins(Tap_Sequence(b).Move(0x1, 2).Hold().Bytes());
    // result holds the last pass, status bits included; the exit walk 1,0 goes from Exit1-DR
    // through Update-DR to Run-Test/Idle.
    return result;
}
