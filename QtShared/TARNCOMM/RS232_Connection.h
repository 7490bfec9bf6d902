// The interface module behind a serial port (a real port, a USB virtual COM port
// or a pseudo-terminal from the virtual kit). Port index n is the n+1-th port of
// the platform port lister ("COMn+1").
#pragma once
#include <string>

#include "Connection.h"
#include "platform/SerialDevice.h"

class RS232_Connection : public Connection {
  public:
    RS232_Connection() : Connection(ct_TARN232) {}
    ~RS232_Connection() override;

    bool Try_Open_Port(uint32_t port) override;
    bool Try_Open_Port_Send_CR(uint32_t port) override;
    void Close() override;
    int CommRTS(bool level) override;
    int CommCTS() override { return ModemBit(platform::kModemCTS); }
    int CommDSR() override { return ModemBit(platform::kModemDSR); }
    int CommDCD() override { return ModemBit(platform::kModemDCD); }
    int CommRI() override { return ModemBit(platform::kModemRI); }
    bool Hold_Reset() override;
    bool Release_Reset() override;
    // Also notices a hang-up (adapter unplugged, terminal closed): closes.
    bool IsConnected() override;
    // The port opened last, found again by its device path in today's listing.
    bool Try_Reopen_Port() override;

    // Line settings (8N1, no flow control, DTR and RTS left off) at `baud`; a
    // failure closes the port.
    bool Set_BaudRate(uint32_t baud);
    uint32_t BaudRate() const { return dcb.BaudRate; }

    // Line settings kept across Set_BaudRate calls.
    struct LineSettings {
        uint32_t BaudRate = 0;
        uint8_t ByteSize = 0;
        uint8_t Parity = 0;
        uint8_t StopBits = 0;
    };
    LineSettings dcb;
    uint32_t nInQueue = 1024;
    uint32_t nOutQueue = 1024;
    bool bResetOnDTRhigh = false;

  protected:
    const char* ClassName() const override { return "RS232_Connection"; }
    bool Handle_Valid() const override { return hCommPort.IsOpen(); }
    const void* Handle_Id() const override;
    void Trace_Modem_Status() override;
    bool Send(const uint8_t* bytes, uint32_t count) override;
    long Fetch(uint8_t* buf, uint32_t room, uint32_t waitMs) override;
    ReadTexts Read_Texts() const override;

  private:
    bool Open_Port(uint32_t port, bool sendCR);
    bool Open_Path(uint32_t port, const std::string& path, bool sendCR);
    int ModemBit(uint8_t bit);
    platform::SerialDevice hCommPort;
    std::string openedPath_;     // device path of the port last connected
    bool openedWithCR_ = false;  // ... and whether its banner needed a carriage return
};
