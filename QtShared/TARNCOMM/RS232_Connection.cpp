#include "RS232_Connection.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/Console.h"
#include "platform/PortLister.h"

namespace {

// Device path of "COM<number>" in the port lister's numbering, "" when absent.
std::string PathOfCom(uint32_t number) {
    const std::string name = "COM" + std::to_string(number);
    for (const auto& p : platform::ListSerialPorts())
        if (p.comName == name) return p.path;
    return std::string();
}

}  // namespace

RS232_Connection::~RS232_Connection() {
    if (bConnected) Close();
}

const void* RS232_Connection::Handle_Id() const {
    return reinterpret_cast<const void*>(static_cast<intptr_t>(hCommPort.Fd()));
}

bool RS232_Connection::Try_Open_Port(uint32_t n) {
    return Open_Port(n, false);
}
bool RS232_Connection::Try_Open_Port_Send_CR(uint32_t n) {
    return Open_Port(n, true);
}

bool RS232_Connection::Open_Port(uint32_t n, bool sendCR) {
    return Open_Path(n, PathOfCom(n + 1), sendCR);
}

bool RS232_Connection::Try_Reopen_Port() {
    if (openedPath_.empty()) return Try_Open_Port(port);
    // The same device, wherever the listing puts it now: another port that
    // appeared since must not take its place.
    for (const auto& p : platform::ListSerialPorts()) {
        if (p.path != openedPath_) continue;
        const long n = std::strtol(p.comName.c_str() + 3, nullptr, 10);
        return Open_Path(static_cast<uint32_t>(n - 1), openedPath_, openedWithCR_);
    }
    Trace("Try_Reopen_Port: %s is gone.", openedPath_.c_str());
    return false;
}

bool RS232_Connection::Open_Path(uint32_t n, const std::string& path, bool sendCR) {
    const char* fn = sendCR ? "Try_Open_Port_Send_CR" : "Try_Open_Port";
    port = n;
    SetPortName("\\\\.\\COM%u", n + 1);
    if (path.empty() || !hCommPort.Open(path)) {
        const int err = hCommPort.LastError();
        if (err == EBUSY)
            Trace("%s(%u) CreateFile failed: %s is in use by another program.", fn, n,
                  path.c_str());
        else
            Trace("%s(%u) CreateFile failed.", fn, n);
        return false;
    }
    if (sendCR) Trace("Opened comm port %s (%s)", szPortName, path.c_str());
    // Reads return at once with what is buffered; the queues are the driver's own.
    if (!hCommPort.Purge(false, true)) {
        Trace("%s(%u) PurgeComm(PURGE_TXABORT) failed.", fn, n);
        Close();
        return false;
    }
    if (!hCommPort.Purge(true, false)) {
        Trace("%s(%u) PurgeComm(PURGE_RXABORT) failed.", fn, n);
        Close();
        return false;
    }
    const bool ok = Baud_And_Banner(fn, sendCR, gRS232BaudList, sendCR ? "try" : "use",
                                    sendCR ? Retry::Anything : Retry::Never, bResetOnDTRhigh,
                                    [this](uint32_t baud) { return Set_BaudRate(baud); });
    if (ok) {
        openedPath_ = path;
        openedWithCR_ = sendCR;
    }
    return ok;
}

bool RS232_Connection::IsConnected() {
    if (bConnected && hCommPort.HungUp()) {
        Trace("IsConnected: the port hung up; closing.");
        Close();
    }
    return bConnected;
}

bool RS232_Connection::Set_BaudRate(uint32_t baud) {
    dcb.BaudRate = baud;
    dcb.ByteSize = 8;
    dcb.Parity = 0;
    dcb.StopBits = 0;  // one stop bit
    if (!hCommPort.SetBaudRate(baud)) {
        Trace("Set_BaudRate(%u) SetCommState failed.", baud);
        Close();
        return false;
    }
    // DTR and RTS control disabled: both lines off until Hold_Reset or CommRTS
    // drive them. Pseudo-terminals have no lines; that is not an error.
    hCommPort.SetDtr(false);
    hCommPort.SetRts(false);
    return true;
}

void RS232_Connection::Close() {
    hCommPort.Close();
    bConnected = false;
}

int RS232_Connection::CommRTS(bool level) {
    if (!hCommPort.IsOpen()) return 0;
    return hCommPort.SetRts(level) ? 1 : 0;
}

int RS232_Connection::ModemBit(uint8_t bit) {
    uint8_t bits = 0;
    if (!hCommPort.IsOpen() || !hCommPort.GetModemStatus(bits)) return 0;
    return (bits & bit) ? 1 : 0;
}

// The lines are driven for their effect on the module; a port without them
// (a pseudo-terminal) is no failure here.
bool RS232_Connection::Hold_Reset() {
    if (!hCommPort.IsOpen()) return false;
    hCommPort.SetDtr(!bResetOnDTRhigh);
    return true;
}

bool RS232_Connection::Release_Reset() {
    if (!hCommPort.IsOpen()) return false;
    if (!hCommPort.Purge(true, false)) {
        const int err = hCommPort.LastError();
        Trace("Release_Reset: Error %d: PurgeComm failed: %s", err,
              platform::SystemErrorText(err).c_str());
    }
    hCommPort.SetDtr(bResetOnDTRhigh);
    return true;
}

void RS232_Connection::Trace_Modem_Status() {
    uint8_t bits = 0;
    if (!hCommPort.GetModemStatus(bits)) Trace("GetCommModemStatus failed!");
}

bool RS232_Connection::Send(const uint8_t* bytes, uint32_t count) {
    const long n = hCommPort.Write(bytes, count);
    if (n < 0) {
        const int err = hCommPort.LastError();
        Trace("Write failed Error %d(%s)", err, platform::SystemErrorText(err).c_str());
        Close();
        return false;
    }
    if (n == 0) {
        Trace("Write failed.");
        return false;
    }
    return true;
}

long RS232_Connection::Fetch(uint8_t* buf, uint32_t room, uint32_t waitMs) {
    if (waitMs > 0) hCommPort.WaitReadable(waitMs);
    const long n = hCommPort.ReadAvailable(buf, room);
    if (n < 0) {
        // A hung-up port reads as failed at once, however long the wait was
        // meant to be; the connection is gone.
        const int err = hCommPort.LastError();
        Trace("Error %d: ReadFile failed: %s", err, platform::SystemErrorText(err).c_str());
        Close();
    }
    return n;
}

Connection::ReadTexts RS232_Connection::Read_Texts() const {
    return {"gnREAD_IDLE_TIMEOUT_msec!", "gnGROSS_READSTRING_TIMEOUT_msec!",
            "gnGROSS_READSTRING_TIMEOUT_msec!"};
}
