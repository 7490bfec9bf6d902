// A serial port over termios: the stand-in for the Win32 serial calls.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// Modem status bits, in the Win32 / D2XX layout the library uses.
enum : uint8_t { kModemCTS = 0x10, kModemDSR = 0x20, kModemRI = 0x40, kModemDCD = 0x80 };

class SerialDevice {
public:
    SerialDevice() = default;
    ~SerialDevice();
    SerialDevice(const SerialDevice&) = delete;
    SerialDevice& operator=(const SerialDevice&) = delete;

    // Opens exclusively, raw 8N1, no flow control, non-blocking reads.
    bool Open(const std::string& path);
    void Close();
    bool IsOpen() const { return fd_ >= 0; }
    int Fd() const { return fd_; }
    // errno of the last failed call (0 when none).
    int LastError() const { return lastError_; }

    // Any rate termios knows, others through the Linux arbitrary-rate ioctl.
    bool SetBaudRate(uint32_t baud);
    // Modem control lines. Pseudo-terminals have none: these then fail with
    // LastError() set, and callers decide whether that matters.
    bool SetDtr(bool on);
    bool SetRts(bool on);
    bool GetModemStatus(uint8_t& bits);
    bool Purge(bool rx, bool tx);

    // Returns what is buffered at once: bytes read, 0 when nothing, -1 on error.
    long ReadAvailable(uint8_t* buf, size_t max);
    // Blocks until input is readable or timeoutMs passed; true when readable.
    bool WaitReadable(uint32_t timeoutMs);
    // Writes all bytes (waiting for room as needed); bytes written, -1 on error.
    long Write(const uint8_t* data, size_t len);

private:
    bool ModemBits(int bits, bool on);
    int fd_ = -1;
    int lastError_ = 0;
};

}  // namespace platform
