// The interface module behind an FTDI chip, driven through the D2XX binding.
// Port index n is the D2XX device index.
#pragma once
#include "Connection.h"
#include "FTDI_DLL.h"

class USB_Connection : public Connection {
  public:
    USB_Connection() : Connection(ct_ZIZUVIR) {}
    ~USB_Connection() override;

    bool Try_Open_Port(uint32_t port) override;
    bool Try_Open_Port_Send_CR(uint32_t port) override;
    void Close() override;
    int CommRTS(bool level) override;  // the FT_STATUS (0 = success)
    int CommCTS() override { return ModemBit(0x10); }
    int CommDSR() override { return ModemBit(0x20); }
    int CommDCD() override { return ModemBit(0x80); }
    int CommRI() override { return ModemBit(0x40); }
    bool Hold_Reset() override;
    bool Release_Reset() override;
    // Also notices an unplugged module: no devices left, or the modem status
    // cannot be read, closes the connection.
    bool IsConnected() override;
    // The device connected last, found again by its serial number.
    bool Try_Reopen_Port() override;

    // 8 data bits, stop-bits code 2, no parity, RTS/CTS flow, 300 ms driver time-outs.
    bool Set_BaudRate(uint32_t baud);
    bool Set_Latency(uint32_t ms);
    // serial and description: 96-byte buffers (either may be null).
    bool Get_Device_Info(FT_DWORD* type, FT_DWORD* id, char* serial, char* description);
    uint32_t BaudRate() const { return nBaudRate; }

    static constexpr unsigned kInfoTextSize = 96;
    FT_HANDLE m_ftHandle = Invalid();
    FT_STATUS ftStatus = FT_OK;
    uint32_t nBaudRate = 0;
    bool bResetOnDTRhigh = false;

  protected:
    const char* ClassName() const override { return "USB_Connection"; }
    bool Handle_Valid() const override { return m_ftHandle != Invalid(); }
    const void* Handle_Id() const override { return m_ftHandle; }
    void Trace_Modem_Status() override;
    bool Send(const uint8_t* bytes, uint32_t count) override;
    long Fetch(uint8_t* buf, uint32_t room, uint32_t waitMs) override;
    ReadTexts Read_Texts() const override;

  private:
    static FT_HANDLE Invalid() { return reinterpret_cast<FT_HANDLE>(static_cast<intptr_t>(-1)); }
    bool Open_Port(uint32_t port, bool sendCR);
    int ModemBit(uint8_t bit);
    // A status that says the device is no longer there (unplugged): the
    // handle is released and the connection dropped, whatever FT_Close says.
    bool Lost(FT_STATUS status, const char* what);
    char openedSerial_[kInfoTextSize] = {};  // serial number of the device last connected
};
