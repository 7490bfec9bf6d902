// The FTDI USB chip of a simulated adapter, with the board behind its pins.
//
// UART mode: host bytes go to a UartBoard, its replies wait in the receive
// queue (after the configured reply latency) until the host reads them; DTR and
// RTS reach the board, its modem status comes back. Bit-bang mode: every byte
// the host writes is one pin byte driven at the board in order. Both kinds of
// board sit on the same eight pins, so either works in either mode:
//   bit 0 TXD, 1 RXD, 2 RTS#, 3 CTS#, 4 DTR#, 5 DSR#, 6 DCD#, 7 RI#
// (the modem lines are active low on the pins). A BitBangTarget behind a chip
// in UART mode sees TXD idle and RTS#/DTR# follow the control lines; a UartBoard
// behind a chip in bit-bang mode sees its DTR/RTS follow pins 4 and 2.
//
// Thread-safe: one lock per chip; FT_Read blocks without holding it.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "common/BitBangTarget.h"
#include "common/LinkFaults.h"
#include "common/UartBoard.h"
#include "ftdi/D2xxTypes.h"

namespace vkit {

class FtdiChip {
  public:
    // Exactly one of uart/target is set. `latencyMs` delays every byte the
    // board sends (the USB latency the host sees); `faults` shape the link.
    FtdiChip(std::unique_ptr<UartBoard> uart, std::unique_ptr<BitBangTarget> target,
             uint32_t latencyMs, LinkFaults faults = LinkFaults());
    ~FtdiChip();
    FtdiChip(const FtdiChip&) = delete;
    FtdiChip& operator=(const FtdiChip&) = delete;

    // What FT_Open does to the chip: queues purged, driver time-outs back to
    // "wait forever". Lines, rate and bit mode stay as they were.
    void Open();
    // FT_Close: a read blocked in another thread returns.
    void Close();
    // True once the device has been unplugged (a link fault): the D2XX calls
    // on it then fail, and a read waiting in another thread ends with FT_IO_ERROR.
    bool Gone();
    // True once an unplugged device is plugged in again (option replug_ms=).
    bool BackAgain();

    d2xx::Status SetBaudRate(uint32_t baud);
    d2xx::Status SetDataCharacteristics(uint8_t bits, uint8_t stopBits, uint8_t parity);
    d2xx::Status SetFlowControl(uint16_t flow, uint8_t xon, uint8_t xoff);
    d2xx::Status SetTimeouts(uint32_t readMs, uint32_t writeMs);
    d2xx::Status SetChars(uint8_t eventChar, uint8_t eventEnable, uint8_t errorChar,
                          uint8_t errorEnable);
    d2xx::Status SetUsbParameters(uint32_t inSize, uint32_t outSize);
    d2xx::Status Purge(uint32_t mask);
    d2xx::Status SetLatencyTimer(uint8_t ms);
    uint8_t LatencyTimer() const;
    void SetDtr(bool on);
    void SetRts(bool on);
    void SetBreak(bool on);
    // Flow control none, queues purged, DTR and RTS cleared (rate, format and
    // bit mode stay).
    void Reset();

    // Modem status in the low byte, line status in the second.
    uint32_t ModemStatus();
    void Status(uint32_t& rx, uint32_t& tx, uint32_t& events);
    uint32_t QueueStatus();
    // Waits up to the read time-out (forever when 0) for `count` bytes; a
    // time-out is not an error: `got` says how many came.
    d2xx::Status Read(uint8_t* buf, uint32_t count, uint32_t& got);
    d2xx::Status Write(const uint8_t* buf, uint32_t count, uint32_t& written);

    d2xx::Status SetBitMode(uint8_t mask, uint8_t mode);
    // Instantaneous pins: outputs as driven, inputs as the board presents them.
    uint8_t Pins();

    // Configuration the host chose, for tests and the trace.
    uint32_t BaudRate() const;
    uint16_t FlowControl() const;
    uint8_t BitMode() const;
    uint8_t BitMask() const;
    bool Dtr() const;
    bool Rts() const;

    // Receive queue and held-transmit limits (the driver's buffers).
    static constexpr size_t kRxCapacity = 65536;
    static constexpr size_t kTxCapacity = 65536;

  private:
    using Clock = std::chrono::steady_clock;
    struct RxByte {
        uint8_t b;
        Clock::time_point due;
    };

    // All below run with mu_ held.
    void Pump(Clock::time_point now);
    // `reply`: bytes the board sent in UART mode, shaped by the link faults.
    void Enqueue(const Bytes& out, Clock::time_point now, bool reply = true);
    size_t Available(Clock::time_point now) const;
    void DrivePins();
    uint8_t PinsLocked() const;
    uint8_t InputPins() const;
    uint8_t OutputPins() const;
    uint8_t OutputMask() const;
    uint8_t BoardModemStatus() const;
    bool CtsAllowsSending() const;
    void SendToBoard(const uint8_t* data, size_t len, Clock::time_point now);
    uint8_t DataMask() const { return wordLength_ == 7 ? 0x7F : 0xFF; }

    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::unique_ptr<UartBoard> uart_;
    std::unique_ptr<BitBangTarget> target_;
    std::chrono::milliseconds latency_;
    LinkFaults faults_;

    std::deque<RxByte> rx_;
    Bytes txHeld_;  // bytes held back by RTS/CTS flow control
    uint8_t lineStatus_ = 0;
    uint8_t lastModem_ = 0;
    bool open_ = false;

    uint32_t baud_ = 9600;
    uint8_t wordLength_ = 8, stopBits_ = 0, parity_ = 0;
    uint16_t flow_ = d2xx::kFlowNone;
    uint8_t xon_ = 0x11, xoff_ = 0x13;
    uint8_t eventChar_ = 0, eventEnable_ = 0, errorChar_ = 0, errorEnable_ = 0;
    uint32_t usbIn_ = 4096, usbOut_ = 4096;
    uint32_t readTimeoutMs_ = 0, writeTimeoutMs_ = 0;
    uint8_t latencyTimer_ = 16;
    bool dtr_ = false, rts_ = false, break_ = false;
    bool boardDtr_ = false, boardRts_ = false;  // what the UART board last saw
    uint8_t bitMode_ = d2xx::kBitModeReset;
    uint8_t bitMask_ = 0;
    uint8_t latch_ = 0;  // pin byte last written in bit-bang mode
};

}  // namespace vkit
