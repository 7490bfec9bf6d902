// A simulated board behind a UART: the FTDI chip model in UART mode and
// vkit-serial's pseudo-terminal both feed it host bytes and carry its replies.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vkit {

using Bytes = std::vector<uint8_t>;

class UartBoard {
public:
    virtual ~UartBoard() = default;

    // Bytes the host sent; the board appends what it transmits to `out`.
    // Models parse the byte stream as firmware would, never the host's intentions.
    virtual void Receive(const uint8_t* data, size_t len, Bytes& out) = 0;

    // Control lines driven by the host, true = asserted (DTR/RTS). Pseudo-terminals
    // cannot carry them, so boards served there never see this call.
    virtual void SetControlLines(bool dtr, bool rts, Bytes& out) {
        (void)dtr;
        (void)rts;
        (void)out;
    }

    // Modem status inputs in the Win32/D2XX layout: CTS 0x10, DSR 0x20, RI 0x40, DCD 0x80.
    virtual uint8_t ModemStatus() const { return 0x30; }

    // Line rate chosen by the host; a board may stay silent at a rate it does not speak.
    virtual void SetBaudRate(uint32_t baud) { (void)baud; }

    // Called now and then with a millisecond clock, for boards with timed behaviour.
    virtual void Poll(uint32_t nowMs, Bytes& out) {
        (void)nowMs;
        (void)out;
    }
};

}  // namespace vkit
