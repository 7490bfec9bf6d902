/*
 * Models the FTDI chip between D2XX calls and either a UART board or a bit-bang pin target. Host
 * writes reach the board through SendToBoard, or wait in txHeld_ while flow control blocks them,
 * or in bit-bang mode become pin bytes whose samples are read back. Everything the host will read
 * passes through Enqueue into rx_ with a due time built from the latency and the link faults, and
 * Available counts only bytes already due. Every public method takes mu_ and the internals expect
 * it held. Pump polls the board and flushes held bytes, and most status and data calls run it
 * first; cv_ wakes a waiting Read when bytes arrive, the chip closes or the device vanishes.
 */
#include "ftdi/FtdiChip.h"

#include <algorithm>

#include "platform/Clock.h"

namespace vkit {

namespace {
// Bit n of a pin byte in bit-bang mode; the control and modem pins are active low.
constexpr uint8_t kPinTxd = 0x01, kPinRxd = 0x02, kPinRts = 0x04, kPinCts = 0x08, kPinDtr = 0x10,
                  kPinDsr = 0x20, kPinDcd = 0x40, kPinRi = 0x80;
// In UART mode the chip drives TXD, RTS# and DTR#.
constexpr uint8_t kUartOutputs = kPinTxd | kPinRts | kPinDtr;
// Rates the chip's baud generator reaches (3 MHz / divisor up to 16383.875).
constexpr uint32_t kMinBaud = 183, kMaxBaud = 3000000;
// Boards with timed behaviour are polled at least this often while a read waits.
constexpr auto kPollSlice = std::chrono::milliseconds(1);
}  // namespace

FtdiChip::FtdiChip(std::unique_ptr<UartBoard> uart, std::unique_ptr<BitBangTarget> target,
                   uint32_t latencyMs, LinkFaults faults)
    : uart_(std::move(uart)),
      target_(std::move(target)),
      latency_(latencyMs),
      faults_(std::move(faults)) {
    std::lock_guard<std::mutex> lock(mu_);
    // A target sees the idle UART pins from power-up.
    if (target_) target_->Drive(OutputPins(), OutputMask());
    // Seeds the modem state so that the first Status call reports a modem event only if the lines
    // changed since power-up.
    lastModem_ = BoardModemStatus();
}

FtdiChip::~FtdiChip() = default;

void FtdiChip::Open() {
    std::lock_guard<std::mutex> lock(mu_);
    // Open clears the queues, line errors and time-outs but keeps baud, flow control and bit mode.
    rx_.clear();
    txHeld_.clear();
    lineStatus_ = 0;
    readTimeoutMs_ = writeTimeoutMs_ = 0;
    open_ = true;
}

void FtdiChip::Close() {
    std::lock_guard<std::mutex> lock(mu_);
    open_ = false;
    // Wakes a blocked Read, which then sees open_ false and returns kIoError.
    cv_.notify_all();
}

bool FtdiChip::Gone() {
    std::lock_guard<std::mutex> lock(mu_);
    return faults_.Gone(LinkFaults::NowMs());
}

bool FtdiChip::BackAgain() {
    std::lock_guard<std::mutex> lock(mu_);
    return faults_.BackAgain(LinkFaults::NowMs());
}

// ---- configuration ----

d2xx::Status FtdiChip::SetBaudRate(uint32_t baud) {
    std::lock_guard<std::mutex> lock(mu_);
    if (baud < kMinBaud || baud > kMaxBaud) return d2xx::kInvalidBaudRate;
    baud_ = baud;
    if (uart_) uart_->SetBaudRate(baud);
    return d2xx::kOk;
}

d2xx::Status FtdiChip::SetDataCharacteristics(uint8_t bits, uint8_t stopBits, uint8_t parity) {
    std::lock_guard<std::mutex> lock(mu_);
    // Accepts 7 or 8 data bits, stop bits 0 or 2 and parity 0 to 4; this method only stores them.
    if ((bits != 7 && bits != 8) || (stopBits != 0 && stopBits != 2) || parity > 4)
        return d2xx::kInvalidParameter;
    wordLength_ = bits;
    stopBits_ = stopBits;
    parity_ = parity;
    return d2xx::kOk;
}

d2xx::Status FtdiChip::SetFlowControl(uint16_t flow, uint8_t xon, uint8_t xoff) {
    std::lock_guard<std::mutex> lock(mu_);
    if (flow != d2xx::kFlowNone && flow != d2xx::kFlowRtsCts && flow != d2xx::kFlowDtrDsr &&
        flow != d2xx::kFlowXonXoff)
        return d2xx::kInvalidParameter;
    flow_ = flow;
    xon_ = xon;
    xoff_ = xoff;
    Pump(Clock::now());  // held bytes may go now
    return d2xx::kOk;
}

d2xx::Status FtdiChip::SetTimeouts(uint32_t readMs, uint32_t writeMs) {
    std::lock_guard<std::mutex> lock(mu_);
    readTimeoutMs_ = readMs;
    writeTimeoutMs_ = writeMs;
    return d2xx::kOk;
}

d2xx::Status FtdiChip::SetChars(uint8_t eventChar, uint8_t eventEnable, uint8_t errorChar,
                                uint8_t errorEnable) {
    std::lock_guard<std::mutex> lock(mu_);
    eventChar_ = eventChar;
    eventEnable_ = eventEnable;
    errorChar_ = errorChar;
    errorEnable_ = errorEnable;
    return d2xx::kOk;
}

d2xx::Status FtdiChip::SetUsbParameters(uint32_t inSize, uint32_t outSize) {
    std::lock_guard<std::mutex> lock(mu_);
    // Transfer sizes are multiples of 64 bytes from 64 to 64 KiB.
    if (inSize < 64 || inSize > 65536 || inSize % 64 != 0) return d2xx::kInvalidParameter;
    // An out size of 0 keeps the previous value.
    if (outSize != 0 && (outSize < 64 || outSize > 65536 || outSize % 64 != 0))
        return d2xx::kInvalidParameter;
    usbIn_ = inSize;
    if (outSize != 0) usbOut_ = outSize;
    return d2xx::kOk;
}

d2xx::Status FtdiChip::Purge(uint32_t mask) {
    std::lock_guard<std::mutex> lock(mu_);
    if (mask & d2xx::kPurgeRx) {
        rx_.clear();
        lineStatus_ = 0;
    }
    // Only bytes held back by flow control can be purged; the board has already taken the rest.
    if (mask & d2xx::kPurgeTx) txHeld_.clear();
    return d2xx::kOk;
}

d2xx::Status FtdiChip::SetLatencyTimer(uint8_t ms) {
    std::lock_guard<std::mutex> lock(mu_);
    if (ms == 0) return d2xx::kInvalidParameter;
    latencyTimer_ = ms;
    return d2xx::kOk;
}

uint8_t FtdiChip::LatencyTimer() const {
    std::lock_guard<std::mutex> lock(mu_);
    return latencyTimer_;
}

void FtdiChip::SetDtr(bool on) {
    std::lock_guard<std::mutex> lock(mu_);
    dtr_ = on;
    // In bit-bang mode the pins follow the latch, so the new level takes effect only when
    // SetBitMode returns to UART mode.
    if (bitMode_ == d2xx::kBitModeReset) DrivePins();
}

void FtdiChip::SetRts(bool on) {
    std::lock_guard<std::mutex> lock(mu_);
    rts_ = on;
    if (bitMode_ == d2xx::kBitModeReset) DrivePins();
}

void FtdiChip::SetBreak(bool on) {
    std::lock_guard<std::mutex> lock(mu_);
    break_ = on;
    // Only a pin target sees the break, as TXD held low; DrivePins passes a UART board nothing but
    // DTR and RTS.
    if (bitMode_ == d2xx::kBitModeReset && target_) DrivePins();
}

void FtdiChip::Reset() {
    std::lock_guard<std::mutex> lock(mu_);
    // Reset drops flow control, the event and error enables, both queues and DTR/RTS, but keeps
    // baud, data characteristics, time-outs and bit mode.
    flow_ = d2xx::kFlowNone;
    eventEnable_ = errorEnable_ = 0;
    rx_.clear();
    txHeld_.clear();
    lineStatus_ = 0;
    dtr_ = rts_ = false;
    if (bitMode_ == d2xx::kBitModeReset) DrivePins();
}

// ---- status and data ----

uint32_t FtdiChip::ModemStatus() {
    std::lock_guard<std::mutex> lock(mu_);
    Pump(Clock::now());
    // Modem bits go in the low byte and line status in the second: a board returning 0x30 plus an
    // overrun gives 0x230.
    uint32_t status = BoardModemStatus() | (uint32_t{lineStatus_} << 8);
    lineStatus_ = 0;  // line errors are reported once
    return status;
}

void FtdiChip::Status(uint32_t& rx, uint32_t& tx, uint32_t& events) {
    std::lock_guard<std::mutex> lock(mu_);
    auto now = Clock::now();
    Pump(now);
    rx = static_cast<uint32_t>(Available(now));
    tx = static_cast<uint32_t>(txHeld_.size());
    uint8_t modem = BoardModemStatus();
    // The RX event is set while any byte is due. The modem event is set when the modem byte
    // differs from the one seen by the previous Status call, which this call then replaces.
    events = (rx ? d2xx::kEventRxChar : 0) | (modem != lastModem_ ? d2xx::kEventModemStatus : 0);
    lastModem_ = modem;
}

uint32_t FtdiChip::QueueStatus() {
    std::lock_guard<std::mutex> lock(mu_);
    auto now = Clock::now();
    Pump(now);
    return static_cast<uint32_t>(Available(now));
}

d2xx::Status FtdiChip::Read(uint8_t* buf, uint32_t count, uint32_t& got) {
    std::unique_lock<std::mutex> lock(mu_);
    got = 0;
    auto now = Clock::now();
    // A read time-out of 0 waits until count bytes are due. Otherwise the read returns whatever is
    // due at the deadline, possibly nothing, with kOk: 4 bytes due at a 50 ms deadline for a
    // 10-byte read give got 4.
    const bool forever = readTimeoutMs_ == 0;
    const auto deadline = now + std::chrono::milliseconds(readTimeoutMs_);
    for (;;) {
        // This is checked on every pass, so a close or a vanishing device ends the wait with got 0
        // and kIoError.
        if (!open_ || faults_.Gone(LinkFaults::NowMs())) return d2xx::kIoError;
        Pump(now);
        size_t avail = Available(now);
        if (avail >= count || (!forever && now >= deadline)) {
            size_t n = std::min<size_t>(avail, count);
            for (size_t i = 0; i < n; ++i) buf[i] = rx_[i].b;
            rx_.erase(rx_.begin(), rx_.begin() + static_cast<std::ptrdiff_t>(n));
            got = static_cast<uint32_t>(n);
            return d2xx::kOk;
        }
        // Sleep until a byte falls due, the time-out, or the next board poll.
        auto wake = now + kPollSlice;
        if (!forever) wake = std::min(wake, deadline);
        // The bytes past avail are not due yet; waking at the first one's due time returns it as
        // soon as it falls due.
        if (rx_.size() > avail) wake = std::min(wake, rx_[avail].due);
        cv_.wait_until(lock, wake);
        now = Clock::now();
    }
}

d2xx::Status FtdiChip::Write(const uint8_t* buf, uint32_t count, uint32_t& written) {
    std::lock_guard<std::mutex> lock(mu_);
    auto now = Clock::now();
    written = 0;
    // Faults are checked before the length, so even a zero-byte write counts towards unplug_after.
    // A vanished device returns kIoError with written 0.
    if (!faults_.HostWrite(LinkFaults::NowMs())) {
        cv_.notify_all();  // a reader waiting on the vanished device gives up
        return d2xx::kIoError;
    }
    Pump(now);
    written = count;
    if (count == 0) return d2xx::kOk;
    if (bitMode_ == d2xx::kBitModeReset) {
        if (!uart_) return d2xx::kOk;  // serial data on TXD means nothing to a pin target
        // Once bytes are held, new ones queue behind them to keep the order even if CTS now allows
        // sending. written falls short of count when kTxCapacity fills.
        if (!txHeld_.empty() || !CtsAllowsSending()) {
            size_t room = kTxCapacity - txHeld_.size();
            written = static_cast<uint32_t>(std::min<size_t>(room, count));
            txHeld_.insert(txHeld_.end(), buf, buf + written);
            return d2xx::kOk;
        }
        SendToBoard(buf, count, now);
        return d2xx::kOk;
    }
    // Bit-bang: one pin byte per written byte, each sampled back into the
    // receive queue (synchronous mode samples before driving, asynchronous after).
    Bytes samples;
    samples.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        if (bitMode_ == d2xx::kBitModeSyncBitBang) samples.push_back(PinsLocked());
        latch_ = buf[i];
        DrivePins();
        if (bitMode_ == d2xx::kBitModeAsyncBitBang) samples.push_back(PinsLocked());
    }
    // Pin samples skip link-fault shaping but still get the latency.
    Enqueue(samples, now, /*reply=*/false);
    return d2xx::kOk;
}

d2xx::Status FtdiChip::SetBitMode(uint8_t mask, uint8_t mode) {
    std::lock_guard<std::mutex> lock(mu_);
    if (mode != d2xx::kBitModeReset && mode != d2xx::kBitModeAsyncBitBang &&
        mode != d2xx::kBitModeSyncBitBang)
        return d2xx::kInvalidParameter;
    bitMode_ = mode;
    // The mask matters only in bit-bang modes. DrivePins then shows the board or target the new
    // outputs at once, such as DTR and RTS going back from the latch to dtr_ and rts_.
    bitMask_ = mode == d2xx::kBitModeReset ? 0 : mask;
    DrivePins();
    return d2xx::kOk;
}

uint8_t FtdiChip::Pins() {
    std::lock_guard<std::mutex> lock(mu_);
    return PinsLocked();
}

uint32_t FtdiChip::BaudRate() const {
    std::lock_guard<std::mutex> lock(mu_);
    return baud_;
}
uint16_t FtdiChip::FlowControl() const {
    std::lock_guard<std::mutex> lock(mu_);
    return flow_;
}
uint8_t FtdiChip::BitMode() const {
    std::lock_guard<std::mutex> lock(mu_);
    return bitMode_;
}
uint8_t FtdiChip::BitMask() const {
    std::lock_guard<std::mutex> lock(mu_);
    return bitMask_;
}
bool FtdiChip::Dtr() const {
    std::lock_guard<std::mutex> lock(mu_);
    return dtr_;
}
bool FtdiChip::Rts() const {
    std::lock_guard<std::mutex> lock(mu_);
    return rts_;
}

// ---- internals (mu_ held) ----

void FtdiChip::Pump(Clock::time_point now) {
    if (!uart_) return;
    Bytes out;
    // The board keeps running in bit-bang mode, but what it transmits is dropped because the UART
    // is off. Held bytes go after the poll, once flow control allows.
    uart_->Poll(platform::TickCountMs(), out);
    if (bitMode_ == d2xx::kBitModeReset) Enqueue(out, now);
    if (!txHeld_.empty() && CtsAllowsSending()) {
        Bytes held;
        held.swap(txHeld_);
        SendToBoard(held.data(), held.size(), now);
    }
}

void FtdiChip::Enqueue(const Bytes& out, Clock::time_point now, bool reply) {
    if (out.empty()) return;
    // In UART mode each received byte is cut to the data mask; pin samples keep all eight bits.
    const uint8_t dataMask = bitMode_ == d2xx::kBitModeReset ? DataMask() : 0xFF;
    std::vector<LinkFaults::Piece> pieces;
    // Each non-empty board output counts as one reply for fault_from and fault_count, whether it
    // is an answer, poll output or a reaction to the control lines.
    if (reply)
        pieces = faults_.Shape(out);
    else
        pieces.push_back({out, 0});
    for (const auto& piece : pieces) {
        auto due = now + latency_ + std::chrono::milliseconds(piece.delayMs);
        // A serial line keeps its order: nothing overtakes a late byte.
        if (!rx_.empty()) due = std::max(due, rx_.back().due);
        for (uint8_t b : piece.bytes) {
            // At kRxCapacity the bytes that do not fit are dropped and an overrun is latched until
            // ModemStatus or an RX purge clears it.
            if (rx_.size() >= kRxCapacity) {
                lineStatus_ |= d2xx::kLineOverrun;
                break;
            }
            rx_.push_back({static_cast<uint8_t>(b & dataMask), due});
        }
    }
    cv_.notify_all();
}

size_t FtdiChip::Available(Clock::time_point now) const {
    // Due times never decrease along the queue.
    auto it = std::partition_point(rx_.begin(), rx_.end(),
                                   [now](const RxByte& r) { return r.due <= now; });
    return static_cast<size_t>(it - rx_.begin());
}

void FtdiChip::SendToBoard(const uint8_t* data, size_t len, Clock::time_point now) {
    Bytes out;
    // When DataMask is not 0xFF, each byte is ANDed with it in a copy before the board parses it.
    if (DataMask() == 0xFF) {
        uart_->Receive(data, len, out);
    } else {
        Bytes masked(data, data + len);
        for (auto& b : masked) b &= DataMask();
        uart_->Receive(masked.data(), masked.size(), out);
    }
    Enqueue(out, now);
}

void FtdiChip::DrivePins() {
    if (target_) {
        target_->Drive(OutputPins(), OutputMask());
        return;
    }
    // A UART board sees its control lines; undriven pins read as deasserted.
    bool dtr, rts;
    if (bitMode_ == d2xx::kBitModeReset) {
        dtr = dtr_;
        rts = rts_;
    } else {
        // In bit-bang mode a line is asserted only when it is an output driven low: mask 0x10 with
        // latch 0x00 asserts DTR.
        dtr = (bitMask_ & kPinDtr) && !(latch_ & kPinDtr);
        rts = (bitMask_ & kPinRts) && !(latch_ & kPinRts);
    }
    // The board hears only changes, so calling SetDtr(true) twice does not repeat its reaction.
    if (dtr == boardDtr_ && rts == boardRts_) return;
    boardDtr_ = dtr;
    boardRts_ = rts;
    Bytes out;
    uart_->SetControlLines(dtr, rts, out);
    // With the UART off (bit-bang) nothing receives what the board sends.
    if (bitMode_ == d2xx::kBitModeReset) Enqueue(out, Clock::now());
}

uint8_t FtdiChip::PinsLocked() const {
    uint8_t mask = OutputMask();
    return static_cast<uint8_t>((OutputPins() & mask) | (InputPins() & ~mask));
}

uint8_t FtdiChip::OutputMask() const {
    return bitMode_ == d2xx::kBitModeReset ? kUartOutputs : bitMask_;
}

uint8_t FtdiChip::OutputPins() const {
    if (bitMode_ != d2xx::kBitModeReset) return latch_;
    uint8_t pins = kUartOutputs;
    // TXD idles high and a break pulls it low; RTS and DTR are active low, so asserting one clears
    // its pin.
    if (break_) pins &= static_cast<uint8_t>(~kPinTxd);
    if (rts_) pins &= static_cast<uint8_t>(~kPinRts);
    if (dtr_) pins &= static_cast<uint8_t>(~kPinDtr);
    return pins;
}

uint8_t FtdiChip::InputPins() const {
    if (target_) return target_->Inputs();
    // A UART board: RXD idles high, modem inputs are active low, the chip's own
    // output pins read high when released.
    uint8_t ms = uart_->ModemStatus();
    // A board returning 0x30 (CTS and DSR) gives pins 0xD7: CTS and DSR low, the rest high.
    uint8_t pins = kPinTxd | kPinRxd | kPinRts | kPinDtr;
    if (!(ms & d2xx::kModemCts)) pins |= kPinCts;
    if (!(ms & d2xx::kModemDsr)) pins |= kPinDsr;
    if (!(ms & d2xx::kModemDcd)) pins |= kPinDcd;
    if (!(ms & d2xx::kModemRi)) pins |= kPinRi;
    return pins;
}

uint8_t FtdiChip::BoardModemStatus() const {
    // The low nibble of a board's status is dropped. Without a board, the target's active-low
    // modem pins become active-high bits, which requires target_ to be set.
    if (uart_) return uart_->ModemStatus() & 0xF0;
    uint8_t in = target_->Inputs();
    uint8_t ms = 0;
    if (!(in & kPinCts)) ms |= d2xx::kModemCts;
    if (!(in & kPinDsr)) ms |= d2xx::kModemDsr;
    if (!(in & kPinDcd)) ms |= d2xx::kModemDcd;
    if (!(in & kPinRi)) ms |= d2xx::kModemRi;
    return ms;
}

bool FtdiChip::CtsAllowsSending() const {
    // XON/XOFF and no flow control never hold bytes back.
    if (flow_ == d2xx::kFlowRtsCts) return BoardModemStatus() & d2xx::kModemCts;
    if (flow_ == d2xx::kFlowDtrDsr) return BoardModemStatus() & d2xx::kModemDsr;
    return true;
}

}  // namespace vkit
