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
    // Exclusive also against root, who passes TIOCEXCL: the port's lock file is
    // taken as Qt's serial port takes it ("LCK..<name>" in the first usable
    // lock folder, /var/lock first, held with flock), so a port another program
    // (this library, a Qt program) holds is refused with EBUSY.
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
    // A hung-up port (unplugged adapter, closed pseudo-terminal) is an error:
    // -1 with LastError() EIO, never an endless stream of empty reads.
    long ReadAvailable(uint8_t* buf, size_t max);
    // Blocks until input is readable, the port hung up, or timeoutMs passed;
    // true when a read will not block (data or hang-up).
    bool WaitReadable(uint32_t timeoutMs);
    // True when the port has hung up.
    bool HungUp();
    // Writes all bytes (waiting for room as needed); bytes written, -1 on error.
    long Write(const uint8_t* data, size_t len);

    // The lock file Open takes for `path` ("" when no lock folder is usable).
    static std::string LockFilePath(const std::string& path);

private:
    bool ModemBits(int bits, bool on);
    bool Lock(const std::string& path);
    void Unlock();
    int fd_ = -1;
    int lockFd_ = -1;
    std::string lockPath_;
    int lastError_ = 0;
};

}  // namespace platform
