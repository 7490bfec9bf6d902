/*
 * Runs a connection over a USB-serial device through the D2XX driver, reaching each driver
 * function through the object CreateTheFTDIdll returns. Opening records the port index, opens the
 * device by index and logs its identity. It then hands baud selection and the start-up exchange to
 * Baud_And_Banner, with Set_BaudRate as the step for each rate. The serial number of a successful
 * open is kept, so Try_Reopen_Port can find the same device under a new index. m_ftHandle,
 * bConnected and ftStatus (the last driver status) are shared by the methods; Lost and Close drop
 * the handle, and Send and Fetch move the bytes.
 */
#include "USB_Connection.h"

#include <algorithm>
#include <cstring>

#include "platform/Clock.h"

namespace {
FTDI_DLL& Dll() {
    return *CreateTheFTDIdll();
}
}  // namespace

USB_Connection::~USB_Connection() {
    if (bConnected) Close();
}

bool USB_Connection::Try_Open_Port(uint32_t n) {
    return Open_Port(n, false);
}
bool USB_Connection::Try_Open_Port_Send_CR(uint32_t n) {
    return Open_Port(n, true);
}

bool USB_Connection::Open_Port(uint32_t n, bool sendCR) {
    const char* fn = sendCR ? "Try_Open_Port_Send_CR" : "Try_Open_Port";
    if (sendCR) Trace("%s(%u) gAutoBaudFlag = %s", fn, n, gAutoBaudFlag ? "true" : "false");
    // The port index and name are set before any check, so they name the attempted port even on
    // failure.
    port = n;
    SetPortName("USB:%u", n);
    if (!Dll().Loaded()) {
        Trace("%s(%u) Missing file FTD2XX.dll", fn, n);
        return false;
    }
    FT_HANDLE h = Invalid();
    // Opening is by device index, which can change when devices are plugged in or removed.
    ftStatus = Dll().FT_Open(static_cast<int>(n), &h);
    if (ftStatus != FT_OK || h == Invalid()) {
        Trace("%s FT_Open failed", fn);
        return false;
    }
    m_ftHandle = h;
    FT_DWORD devType = 0, id = 0;
    char serial[kInfoTextSize] = {}, description[kInfoTextSize] = {};
    if (Get_Device_Info(&devType, &id, serial, description)) {
        // The id holds the vendor id in its upper 16 bits and the product id in its lower 16:
        // 0x12345678 logs VID=0x1234, PID=0x5678.
        Trace("USB VID=0x%4.4X, PID=0x%4.4X", id >> 16, id & 0xFFFF);
        if (serial[0])
            Trace("%s S/N %s", description, serial);
        else
            Trace("%s", description);
        const char* chip = devType == FT_DEVICE_BM      ? "BM"
                           : devType == FT_DEVICE_AM    ? "AM"
                           : devType == FT_DEVICE_100AX ? "100AX"
                                                        : "Unknown";
        Trace("Interface chip: FT-%s type", chip);
    }
    // The lambda lets Baud_And_Banner try each rate of gUSBBaudList on this handle.
    const bool ok = Baud_And_Banner(
        fn, sendCR, gUSBBaudList, "try", sendCR ? Retry::ResetOrBanner : Retry::ResetFailed,
        bResetOnDTRhigh, [this](uint32_t baud) { return Set_BaudRate(baud); });
    // The serial is remembered only after a successful open; an empty serial makes Try_Reopen_Port
    // fall back to the old index.
    if (ok) std::memcpy(openedSerial_, serial, sizeof openedSerial_);
    return ok;
}

bool USB_Connection::Try_Reopen_Port() {
    // Without a remembered serial, or without the driver, the old index is reused.
    if (!openedSerial_[0] || !Dll().Loaded()) return Try_Open_Port(port);
    FT_DWORD devices = 0;
    // A failed count is taken as no devices, so the loop is skipped and the device is reported
    // gone.
    if (Dll().FT_ListDevices(&devices, nullptr, FT_LIST_NUMBER_ONLY) != FT_OK) devices = 0;
    for (FT_DWORD i = 0; i < devices; ++i) {
        char serial[kInfoTextSize] = {};  // D2XX fills at most 16 bytes here
        const FT_DWORD byIndexSerial = 0x40000000u | 0x00000001u;  // LIST_BY_INDEX, BY_SERIAL
        // In index mode D2XX takes the index itself in the pointer argument.
        if (Dll().FT_ListDevices(reinterpret_cast<void*>(static_cast<uintptr_t>(i)), serial,
                                 byIndexSerial) != FT_OK)
            continue;
        serial[kInfoTextSize - 1] = 0;
        // Opening at the new index also updates port to that index.
        if (std::strcmp(serial, openedSerial_) == 0) return Try_Open_Port(i);
    }
    Trace("Try_Reopen_Port: the device with serial number %s is gone.", openedSerial_);
    return false;
}

bool USB_Connection::Lost(FT_STATUS status, const char* what) {
    // Only these three statuses mean the device is gone; other failures leave the handle open for
    // the caller.
    if (status != FT_IO_ERROR && status != FT_DEVICE_NOT_FOUND && status != FT_INVALID_HANDLE)
        return false;
    Trace("%s: %s; the device is gone, closing.", what, FT_StatusName(status));
    // Unlike Close, the state is cleared whether or not FT_Close succeeds.
    if (Handle_Valid()) Dll().FT_Close(m_ftHandle);
    m_ftHandle = Invalid();
    bConnected = false;
    return true;
}

bool USB_Connection::Set_BaudRate(uint32_t baud) {
    // The rate is recorded before it is tried, so it holds the last attempted rate even on
    // failure.
    nBaudRate = baud;
    if ((ftStatus = Dll().FT_SetBaudRate(m_ftHandle, baud)) != FT_OK) {
        Trace("FT_SetBaudRate() failed");
        return false;
    }
    if ((ftStatus = Dll().FT_SetDataCharacteristics(m_ftHandle, FT_BITS_8, FT_STOP_BITS_2,
                                                    FT_PARITY_NONE)) != FT_OK) {
        Trace("FT_SetDataCharacteristics() failed");
        // Failures after the rate is set close the handle, while a failed rate alone leaves it
        // open for the next rate.
        Close();
        return false;
    }
    if ((ftStatus = Dll().FT_SetFlowControl(m_ftHandle, FT_FLOW_RTS_CTS, 0, 0)) != FT_OK) {
        Trace("FT_SetFlowControl() failed");
        Close();
        return false;
    }
    // Read and write time-outs are 300 ms; the results of this call and the purge are not checked.
    Dll().FT_SetTimeouts(m_ftHandle, 300, 300);
    Dll().FT_Purge(m_ftHandle, FT_PURGE_RX | FT_PURGE_TX);
    return true;
}

bool USB_Connection::Set_Latency(uint32_t ms) {
    if (!Handle_Valid()) return false;
    // Only the low byte is passed, so 300 ms becomes 44.
    ftStatus = Dll().FT_SetLatencyTimer(m_ftHandle, static_cast<uint8_t>(ms & 0xFF));
    return ftStatus == FT_OK;
}

bool USB_Connection::Get_Device_Info(FT_DWORD* devType, FT_DWORD* id, char* serial,
                                     char* description) {
    if (!Handle_Valid()) {
        Trace("failure: invalid handle!");
        return false;
    }
    // The driver writes into our own buffers; the caller gets terminated copies.
    FT_DWORD t = 0, i = 0;
    char s[kInfoTextSize] = {}, d[kInfoTextSize] = {};
    ftStatus = Dll().FT_GetDeviceInfo(m_ftHandle, &t, &i, s, d, nullptr);
    if (ftStatus != FT_OK) return false;
    // Forces a terminator in case the driver filled the whole buffer.
    s[kInfoTextSize - 1] = d[kInfoTextSize - 1] = 0;
    if (devType) *devType = t;
    if (id) *id = i;
    // Full kInfoTextSize bytes are copied, so caller buffers must hold that many; null outputs are
    // skipped.
    if (serial) std::memcpy(serial, s, kInfoTextSize);
    if (description) std::memcpy(description, d, kInfoTextSize);
    return true;
}

void USB_Connection::Close() {
    if (!Handle_Valid()) return;
    ftStatus = Dll().FT_Close(m_ftHandle);
    // After a failed close the handle and connected flag stay, so a later Close can try again.
    if (ftStatus == FT_OK) {
        m_ftHandle = Invalid();
        bConnected = false;
    }
}

bool USB_Connection::IsConnected() {
    if (bConnected) {
        FT_DWORD devices = 1;  // a driver that cannot count leaves the modem check to decide
        if (Dll().FT_ListDevices(&devices, nullptr, FT_LIST_NUMBER_ONLY) != FT_OK)
            Trace("IsConnected: FT_ListDevices failed");
        // The count covers all devices the driver sees; zero means this one is gone too.
        if (devices == 0) {
            Close();
        } else {
            FT_DWORD status = 0;
            const FT_STATUS st = Dll().FT_GetModemStatus(m_ftHandle, &status);
            // Lost has already closed on a lost-device status; any other failure closes here.
            if (st != FT_OK && !Lost(st, "IsConnected")) Close();
        }
    }
    return bConnected;
}

int USB_Connection::CommRTS(bool level) {
    // Returns the driver status as an int, or FT_INVALID_HANDLE when there is no handle.
    if (!Handle_Valid()) return FT_INVALID_HANDLE;
    return static_cast<int>(level ? Dll().FT_SetRts(m_ftHandle) : Dll().FT_ClrRts(m_ftHandle));
}

int USB_Connection::ModemBit(uint8_t bit) {
    FT_DWORD status = 0;
    // Returns 0 on any failure, the same as a clear bit.
    if (!Handle_Valid() || Dll().FT_GetModemStatus(m_ftHandle, &status) != FT_OK) return 0;
    return (status & bit) ? 1 : 0;
}

bool USB_Connection::Hold_Reset() {
    if (!Handle_Valid()) return false;
    // bResetOnDTRhigh chooses the levels: when true, holding clears DTR and releasing sets it;
    // otherwise the reverse.
    if (bResetOnDTRhigh)
        Dll().FT_ClrDtr(m_ftHandle);
    else
        Dll().FT_SetDtr(m_ftHandle);
    return true;
}

bool USB_Connection::Release_Reset() {
    if (!Handle_Valid()) return false;
    // Received bytes queued while reset was held are purged before release, so reads start with
    // what arrives after it.
    Dll().FT_Purge(m_ftHandle, FT_PURGE_RX);
    if (bResetOnDTRhigh)
        Dll().FT_SetDtr(m_ftHandle);
    else
        Dll().FT_ClrDtr(m_ftHandle);
    return true;
}

void USB_Connection::Trace_Modem_Status() {
    FT_DWORD status = 0;
    // Only a failure is logged; the status that was read is not reported.
    if (Dll().FT_GetModemStatus(m_ftHandle, &status) != FT_OK) Trace("FT_GetModemStatus failed!");
}

bool USB_Connection::Send(const uint8_t* bytes, uint32_t count) {
    FT_DWORD written = 0;
    ftStatus = Dll().FT_Write(m_ftHandle, bytes, count, &written);
    if (ftStatus != FT_OK) {
        Trace("Write failed (%s)", FT_StatusName(ftStatus));
        // A lost-device status also closes the handle here.
        Lost(ftStatus, "FT_Write");
        return false;
    }
    // A write that reports success but moves no byte counts as a failure.
    if (written == 0) {
        Trace("Write failed (result=%u)", written);
        return false;
    }
    return true;
}

// The driver has no blocking wait: ask for the queue and sleep 1 ms slices.
long USB_Connection::Fetch(uint8_t* buf, uint32_t room, uint32_t waitMs) {
    // Returns -1 on a driver error, 0 when waitMs passes with nothing queued, and otherwise the
    // count read; a waitMs of 0 polls once.
    const uint32_t start = platform::TickCountMs();
    for (;;) {
        FT_DWORD rx = 0, tx = 0, events = 0;
        const FT_STATUS st = Dll().FT_GetStatus(m_ftHandle, &rx, &tx, &events);
        if (st != FT_OK) {
            // No waiting out the time-out on a device that is not there.
            Trace("FT_GetStatus failed (%s)", FT_StatusName(st));
            ftStatus = st;
            Lost(st, "FT_GetStatus");
            return -1;
        }
        if (rx > 0) {
            FT_DWORD got = 0;
            // Reads no more than is queued and no more than fits: with room 64 and 100 queued, 36
            // bytes stay for the next call.
            ftStatus = Dll().FT_Read(m_ftHandle, buf, std::min<FT_DWORD>(room, rx), &got);
            if (ftStatus != FT_OK) {
                Trace("Error %u: FT_Read failed.", ftStatus);
                Lost(ftStatus, "FT_Read");
                return -1;
            }
            // Returns as soon as any bytes arrive, without waiting to fill room.
            return static_cast<long>(std::min<FT_DWORD>(got, room));
        }
        if (platform::ElapsedMs(start) >= waitMs) return 0;
        platform::SleepMs(1);
    }
}

Connection::ReadTexts USB_Connection::Read_Texts() const {
    // Log texts for the three ways a read ends, each naming the time-out that ended it.
    return {"FT_Read terminated by gnREAD_IDLE_TIMEOUT_msec.",
            "FT_Read terminated by gnGROSS_READSTRING_TIMEOUT_msec.",
            "FT_Read terminated by gnGROSS_READSTRING_TIMEOUT_msec (RxBytes == 0)."};
}
