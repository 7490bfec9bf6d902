// The JTAG TAP over an FTDI chip in asynchronous bit-bang mode: every written byte
// sets TCK, TMS, TDI and the target's nRESET at once; TDO is read back as bit 7.
#pragma once
#include <cstdint>
#include <vector>

#include "FTDI_DLL.h"
#include "JTAG_TAP_Interface.h"

// Pin byte of the adapter.
enum : uint8_t {
    PIN_TMS = 0x04,
    PIN_nRESET = 0x10,
    PIN_TCK = 0x20,
    PIN_TDI = 0x40,
    PIN_TDO = 0x80,
    PIN_OUTPUT_MASK = PIN_TMS | PIN_nRESET | PIN_TCK | PIN_TDI,
};

// Chip names of FT_GetDeviceInfo types 0-7, for the trace and for the console.
const char* FT_Device_Trace_Name(FT_DWORD type);    // " FT_DEVICE_BM", ...
const char* FT_Device_Console_Name(FT_DWORD type);  // " FT232B", ...

class JTAG_TAP_USB_KELPUSB : public JTAG_TAP_Interface {
  public:
    JTAG_TAP_USB_KELPUSB();
    ~JTAG_TAP_USB_KELPUSB() override;

    bool Connect() override;
    bool Disconnect() override;
    DcResult TAP_reset() override;
    void TAP_IR_scan(int data) override;
    unsigned TAP_DR_scan_raw(unsigned data, int num_bits) override;
    void TAP_DR_TDI_scan_raw(unsigned data, int num_bits) override;
    void TAP_DR_TDI_scan_raw_bytes(const uint8_t* data, int count) override;
    DcResult RESET_Pin(bool assert_low) override;
    int Read_TDO() override;
    uint8_t Pin_Byte() const override { return pin_byte; }
    void Write_Pin_Byte(uint8_t pins) override { Write_Pins(&pins, 1); }
    bool Hardware_Lost() const override { return lost_call != nullptr; }
    std::string Fault_Text() const override;

    bool Connect_TOLV_Bootloader_USB(int index);
    bool Connect_TOLV_Bootloader_Any_USB();

    static constexpr int kMaxDeviceIndex = 15;
    // The kit's adapters carry vendor 0x0B6A, which FTDI's Linux library lists only
    // when told with FT_SetVIDPID. It takes one extra pair at a time (each call
    // replaces the last), so the search runs once per pair here, in order, and the
    // first pass that finds a bootloader wins; vendor 0x0403 is listed in every pass.
    struct USB_Id {
        uint16_t vid, pid;
    };
    std::vector<USB_Id> Search_Ids{{0x0B6A, 0x434D}};
    // Adds a pair to search after those already listed (not vendor 0x0403, which
    // needs no call, nor a pair already listed).
    void Add_Search_Id(uint16_t vid, uint16_t pid);
    FT_HANDLE ftHandle;
    FT_STATUS ftStatus = FT_OK;
    FT_DWORD ftDevice = 0;
    FT_DWORD dwID = 0;
    char SerialNumberBuf[65] = {};
    char DescriptionBuf[65] = {};
    int Selected_Index = -1;

  private:
    bool Have_Driver(const char* operation);
    void Write_Pins(const uint8_t* bytes, size_t count);
    void Write_Pins(const std::vector<uint8_t>& bytes) { Write_Pins(bytes.data(), bytes.size()); }
    // b: the pin byte with TCK, TMS and TDI low (nRESET as it is).
    uint8_t Base() const { return pin_byte & static_cast<uint8_t>(~(PIN_TCK | PIN_TMS | PIN_TDI)); }

    // Notes the first failed pin call of an open adapter: it is gone (or broken),
    // and nothing it reads back means anything any more.
    void Lost(const char* call, FT_STATUS status);

    uint8_t pin_byte = 0;
    bool bitbang_set = false;         // FT_SetBitMode put the open chip into bit-bang
    const char* lost_call = nullptr;  // the call that failed, while the adapter is lost
    FT_STATUS lost_status = FT_OK;
    int open_index = -1;
};

// The "no adapter open" handle value.
extern const FT_HANDLE kNoFtHandle;
