// A pseudo-terminal pair, for serving a simulated board behind a serial port path.
#pragma once
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

class Pty {
public:
    Pty() = default;
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    // Opens a master in raw mode; the slave side is kept open by us too, so the
    // master never sees a hang-up between two clients of the port.
    bool Open();
    void Close();
    const std::string& SlavePath() const { return slavePath_; }
    int MasterFd() const { return master_; }

    // Waits up to timeoutMs for input from the client; true when some is readable.
    bool WaitReadable(int timeoutMs);
    // Bytes read (0 when none is buffered), -1 on error.
    long Read(uint8_t* buf, size_t max);
    // Writes all bytes, waiting for room while the client reads slowly. A client
    // that stops reading fills the terminal for good (we hold its slave side
    // open), so the wait also ends, with false, once *stop is set.
    bool Write(const uint8_t* data, size_t len, const volatile sig_atomic_t* stop = nullptr);

private:
    int master_ = -1;
    int slave_ = -1;
    std::string slavePath_;
};

}  // namespace platform
