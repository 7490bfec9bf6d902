/*
 * Drives the same board in its binary packet protocol, where the first byte of every request and
 * reply counts the bytes after it. openPort switches the firmware out of text mode with
 * kSwitchCommand, then sends the I2C set-up packet and the GPIO assignment packets. Each operation
 * goes through request, which refuses nested exchanges and resynchronises after a lost or
 * mismatched reply before calling exchange. exchange drops pending input, writes through writeAll,
 * reads one packet with ReadPacket and checks that the reply echoes the request code. A broken
 * link or a stalled write closes the port, after which requests return 0 until openPort succeeds.
 */
#include "WrenCommBridge.h"

#include <QElapsedTimer>
#include <QSerialPort>
#include <QStringList>
#include <QtGlobal>
#include <algorithm>
#include <array>
#include <cstring>

#include "SerialWait.h"

namespace {

// Sent in text mode it switches the firmware; in binary mode the same 34 bytes
// read as a packet (length '!' = 33) of request '/', so a board that is already
// in binary mode acknowledges it too.
const char kSwitchCommand[] = "!/_switchtobinary_switchtobinary_\n";
// sizeof counts the terminating NUL, so subtracting one sends exactly the 34 characters.
constexpr qint64 kSwitchLength = sizeof kSwitchCommand - 1;

constexpr uint8_t kI2cPort = 0;

// Reply layout: length, status, one uninterpreted byte, payload.
constexpr int kStatus = 1;
constexpr int kEcho = 2;  // the request code the reply answers
constexpr int kPayload = 3;

constexpr unsigned kMaxWriteBytes = 255 - 3;  // (3 + m) fits the length byte
constexpr unsigned kMaxReadBytes = 127 - 2;   // status and one byte precede the data
constexpr unsigned kMaxSpiBytes = 255 - 2;    // (c + 2) fits the length byte

// Appends x least significant byte first: 100000 (0x186A0) gives A0 86 01 00.
void putLe32(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

// Hex bytes separated by spaces for debug output: {0x05, 0x21} gives "05 21".
QString bytesAsText(const uint8_t* b, int n) {
    QString s;
    for (int i = 0; i < n; ++i) s += QString::asprintf("%02X ", b[i]);
    return s.trimmed();
}

}  // namespace

WrenCommBridge* WrenCommBridge::instance() {
    // Created on first call and never deleted; the port is parented to it in the constructor.
    static WrenCommBridge* the =
        new WrenCommBridge(new QSerialPort);  // process-wide, kept until exit
    return the;
}

WrenCommBridge::WrenCommBridge(QSerialPort* port) : port(port) {
    port->setParent(this);
    // Builds nine five-byte packets numbered 1 to 9: length 4, then 0x01, 0x02, the number n, and
    // the matching gpioPinCodes entry for n up to 8 or 0x36 for the ninth. openPort sends them in
    // this order.
    for (int n = 1; n <= 9; ++n) {
        uint8_t* p = gpioAssignPackets[n - 1];
        p[0] = 0x04;
        p[1] = 0x01;
        p[2] = 0x02;
        p[3] = static_cast<uint8_t>(n);
        p[4] = n <= 8 ? gpioPinCodes[n - 1] : 0x36;
    }
}

bool WrenCommBridge::isOpen() const {
    return port->isOpen();
}

void WrenCommBridge::closePort() {
    if (port->isOpen()) port->close();
}

// True only when the queue drained and write accepted all len bytes; when the drain fails the port
// is closed here, so callers need not do it.
bool WrenCommBridge::writeAll(const char* data, qint64 len, bool reportTimeout) {
    if (!port->isOpen()) return false;
    qint64 n = port->write(data, len);
    if (bridge::waitWritten(*port, bridge::kWriteDrainMs)) return n == len;
    if (reportTimeout) qDebug("Timeout waiting for write.");
    bridge::dropLink(*port, "Wren bridge");
    return false;
}

bool WrenCommBridge::openPort() {
    QString path;
    // With the port already open, path stays empty, so the call reports the board as not found and
    // returns false without touching the port.
    if (!port->isOpen()) path = bridge::findPortByUsbIds(kVendorId, kProductId);
    if (path.isEmpty()) {
        qDebug("Wren Bridge not found.");
        return false;
    }
    if (!bridge::openBoardPort(*port, path)) {
        qDebug("Wren bridge found but could not open port");
        return false;
    }

    // Sized like ReadPacket's own buffer, so any packet it reads fits.
    uint8_t buf[kMaxPacket + 1] = {};
    int n = 0;
    {
        // The switch is read with ReadPacket directly, without the echo check or resync of
        // request, so it takes its own guard.
        bridge::ExchangeGuard guard("Reentrant call to ReadPacket.");
        if (!guard.active()) {
            port->close();
            return false;
        }
        qDebug("%s", kSwitchCommand);
        writeAll(kSwitchCommand, kSwitchLength, true);
        n = ReadPacket(buf, sizeof buf);
        // The firmware answers the text line before it acknowledges the switch.
        if (n > 2) n = ReadPacket(buf, sizeof buf);
    }
    // Accepted only with status 0 and "/" echoed in the third byte.
    if (!(n >= 3 && buf[kStatus] == 0 && buf[kEcho] == '/')) {
        qDebug("Wren bridge does not acknowledge switch_to_binary_mode %s",
               qPrintable(bytesAsText(buf, std::max(n, 0))));
        port->close();
        return false;
    }

    // The switch reply has been consumed, so the stream is in step for the set-up requests.
    inSync_ = true;
    qDebug("Initialize I2C port");
    std::vector<uint8_t> init(i2cInitPacket, i2cInitPacket + sizeof i2cInitPacket);
    n = request(init, buf, sizeof buf, true);
    // Each set-up request overwrites n and buf, so the check below sees only the reply to the last
    // GPIO assignment packet, not the one to the I2C set-up.
    for (const auto& assign : gpioAssignPackets)
        n = request(std::vector<uint8_t>(assign, assign + 5), buf, sizeof buf, true);

    qDebug("Initialize GPIO interface");
    if (n > 2 && buf[kStatus] == 0 && buf[2] == 1) {
        qDebug("Wren bridge initialized.");
    } else if (n > 2 && buf[kStatus] == 0xFF && buf[2] == 1) {
        qDebug("Wren bridge I2C already initialized.");
    } else {
        qDebug("Wren bridge failed to initialize I2C.");
    }
    // Set-up answers aside, a board that went away meanwhile is not open.
    return port->isOpen();
}

int WrenCommBridge::request(const std::vector<uint8_t>& req, uint8_t* buf, size_t cap,
                            bool reportWriteTimeout) {
    bridge::ExchangeGuard guard("Reentrant call to ReadPacket.");
    // A refused exchange must not touch the port: what waits there may be the
    // reply the running exchange is waiting for.
    if (!guard.active()) return 0;
    // Dropped or never opened: nothing to wait for.
    if (!port->isOpen()) return 0;
    // After a lost or mismatched reply, resync consumes whatever is still in flight; if it fails,
    // nothing is sent and 0 is returned.
    if (!inSync_ && !resync()) return 0;
    return exchange(req, buf, cap, reportWriteTimeout);
}

int WrenCommBridge::exchange(const std::vector<uint8_t>& req, uint8_t* buf, size_t cap,
                             bool reportWriteTimeout) {
    // Stale bytes go first, so ReadPacket starts at this request's length byte.
    bridge::discardInput(*port);
    if (!writeAll(reinterpret_cast<const char*>(req.data()), static_cast<qint64>(req.size()),
                  reportWriteTimeout))
        return 0;
    const int n = ReadPacket(buf, cap);
    if (bridge::linkBroken(*port)) {
        bridge::dropLink(*port, "Wren bridge");
        return 0;
    }
    // Missing, cut short, or the answer to another request (the board echoes
    // the request code): what is still to come belongs to no one.
    const bool whole = n > 0 && n >= 1 + (static_cast<int8_t>(buf[0]) < 0 ? 0 : buf[0]);
    // n includes the length byte: a length byte of 4 is whole from n = 5, and a length byte of
    // 0x80 or above counts as 0, so n = 1 is whole.
    if (!whole) {
        inSync_ = false;
        return n;
    }
    // The echo is compared with the request code req[1] only when both are present; a mismatch
    // marks the stream out of step and returns 0, so callers see no reply at all.
    if (n > kEcho && req.size() > 1 && buf[kEcho] != req[1]) {
        qDebug("Reply %s does not answer request %02X; dropped.", qPrintable(bytesAsText(buf, n)),
               req[1]);
        inSync_ = false;
        return 0;
    }
    return n;
}

bool WrenCommBridge::resync() {
    // The board answers in order: whatever comes before the answer to the
    // platform request answers earlier ones.
    bridge::discardInput(*port);
    // Reads up to kMaxStalePackets + 1 packets, one at a time, until one echoes the platform
    // request's code; an empty read ends the search early, because nothing more arrived in time.
    if (!writeAll(reinterpret_cast<const char*>(platformInfoPacket), sizeof platformInfoPacket,
                  false))
        return false;
    uint8_t buf[kMaxPacket + 1];
    for (int stale = 0; stale <= kMaxStalePackets; ++stale) {
        const int n = ReadPacket(buf, sizeof buf);
        if (bridge::linkBroken(*port)) {
            bridge::dropLink(*port, "Wren bridge");
            return false;
        }
        if (n == 0) break;
        if (n > kEcho && buf[kEcho] == platformInfoPacket[1]) {
            inSync_ = true;
            return true;
        }
    }
    qDebug("Wren bridge out of step: no answer to the platform request.");
    return false;
}

// Reads into a local buffer: it waits up to kReplyStartMs for the length byte, then restarts the
// clock and gives the rest kPacketRestMs in total. A packet cut short is returned as far as it
// came; exchange judges whether it is whole.
int WrenCommBridge::ReadPacket(uint8_t* buffer, size_t capacity) {
    // Every packet fits here; the caller's buffer gets it only if it fits there.
    std::array<uint8_t, kMaxPacket + 1> packet{};
    QElapsedTimer clock;
    clock.start();
    // Checks isOpen too, because events processed during a wait may close the port.
    auto available = [this] { return port->isOpen() && port->bytesAvailable() > 0; };
    bridge::waitUntil(*port, available, clock, bridge::kReplyStartMs);
    // Only logs; a byte that arrived at the last moment is still read below.
    if (clock.elapsed() > bridge::kReplyStartMs - 1) qDebug("Timeout waiting for bytesAvailable");
    qint64 got = available() ? port->read(reinterpret_cast<char*>(packet.data()), 1) : 0;
    if (got != 1) {
        qDebug("Failed to get packet length. bytesRead = %lld", got);
        // A zero length byte lets a caller that inspects buf[0] see an empty packet.
        if (capacity > 0) buffer[0] = 0;
        return 0;
    }
    // The length byte is signed: 0x80 and above end the packet right here.
    const int length = static_cast<int8_t>(packet[0]) < 0 ? 0 : packet[0];
    int received = 1;
    clock.restart();
    // received starts at 1 for the length byte, so a length of 5 stops at 6 bytes; the loop also
    // ends on the time-out or when a wait brought nothing.
    while (received <= length && clock.elapsed() < bridge::kPacketRestMs) {
        bridge::waitUntil(*port, available, clock, bridge::kPacketRestMs);
        if (!available()) break;
        // Asks only for the bytes still missing, so the start of a following packet stays in the
        // port.
        qint64 n =
            port->read(reinterpret_cast<char*>(packet.data()) + received, length + 1 - received);
        if (n > 0) received += static_cast<int>(n);
    }
    // A packet too big for the caller gives 0, not a cut copy, and its bytes are already gone from
    // the port.
    if (static_cast<size_t>(received) > capacity) {
        qDebug("Reply packet of %d bytes does not fit the %zu-byte buffer.", received, capacity);
        return 0;
    }
    std::memcpy(buffer, packet.data(), static_cast<size_t>(received));
    // A trailing zero is written only when there is room past the packet.
    if (static_cast<size_t>(received) < capacity) buffer[received] = 0;
    return received;
}

QString WrenCommBridge::platformInfo() {
    uint8_t buf[kMaxPacket + 1] = {};
    qDebug("get_platform_info");
    const int n = request(
        std::vector<uint8_t>(platformInfoPacket, platformInfoPacket + sizeof platformInfoPacket),
        buf, sizeof buf);
    qDebug("get_version: read %d bytes.", n);
    // The payload after length, status and echo is split on newlines with empty parts skipped:
    // "unknown\n1.4\n" gives "WREN Serial Bridge 1.4". Fewer than two parts, a failed request
    // included, gives "invalid version info".
    QString text = n > kPayload ? QString::fromLatin1(reinterpret_cast<const char*>(buf) + kPayload,
                                                      n - kPayload)
                                : QString();
    QStringList parts = text.split('\n', Qt::SkipEmptyParts);
    if (parts.size() < 2) return QStringLiteral("invalid version info");
    QString name = parts[0], version = parts[1];
    qDebug("Version string: %s %s", qPrintable(name), qPrintable(version));
    if (name == QLatin1String("unknown")) name = QStringLiteral("WREN Serial Bridge");
    return name + ' ' + version;
}

bool WrenCommBridge::setBusSpeed(uint32_t hz) {
    // Length 6 counts the request code, the port and four speed bytes, which putLe32 appends low
    // byte first.
    std::vector<uint8_t> req{0x06, 0x20, kI2cPort};
    putLe32(req, hz);
    uint8_t buf[kMaxPacket + 1];
    // The reply's content is not examined, but a board that never answers
    // has not set anything.
    return request(req, buf, sizeof buf) > 0;
}

void WrenCommBridge::busScan(std::vector<uint8_t>& list,
                             const std::function<bool(int, int)>& progress) {
    // Probes 7-bit addresses 0x08 to 0x7E (119 of them) by reading register 0 of each, and lists a
    // responder in 8-bit form: 0x2A becomes 0x54. progress gets the index and total before each
    // probe and ends the scan by returning false; 0xFF is appended in every case.
    constexpr uint8_t kFirst = 0x08, kLast = 0x7E;
    constexpr int kTotal = kLast - kFirst + 1;
    list.clear();
    for (uint8_t a7 = kFirst; a7 <= kLast; ++a7) {
        if (progress && !progress(a7 - kFirst, kTotal)) break;
        uint8_t value = 0;
        if (busReadByte(static_cast<uint8_t>(a7 << 1), 0, value))
            list.push_back(static_cast<uint8_t>(a7 << 1));
    }
    list.push_back(0xFF);
}

bool WrenCommBridge::busReadByte(uint8_t address, uint8_t reg, uint8_t& value) {
    uint8_t buf[kMaxPacket + 1];
    // The 8-bit address goes out shifted to 7 bits, then 0x01 where busReadWord sends 0x02, then
    // the register. Success needs length, status, echo and data byte, with status 0.
    int n = request({0x05, 0x21, kI2cPort, static_cast<uint8_t>(address >> 1), 0x01, reg}, buf,
                    sizeof buf);
    // The data byte is handed over even when the status reports a failure.
    value = n >= 4 ? buf[kPayload] : 0;
    return n > 3 && buf[kStatus] == 0;
}

bool WrenCommBridge::busReadWord(uint8_t address, uint8_t reg, uint16_t& word) {
    uint8_t buf[kMaxPacket + 1];
    int n = request({0x05, 0x21, kI2cPort, static_cast<uint8_t>(address >> 1), 0x02, reg}, buf,
                    sizeof buf);
    // Low byte first: payload 34 12 gives 0x1234.
    word = n > 4 ? static_cast<uint16_t>(buf[kPayload] | (buf[kPayload + 1] << 8)) : 0;
    return n > 4 && buf[kStatus] == 0;
}

bool WrenCommBridge::busWriteRead(uint8_t address, unsigned writeCount, unsigned readCount,
                                  const uint8_t* writeBytes, uint8_t* readBytes, unsigned* count) {
    if (count) *count = 0;
    // The limits keep each length byte in range: 3 + 252 is 255 for the write packet.
    if (writeCount > kMaxWriteBytes || readCount > kMaxReadBytes || (writeCount && !writeBytes) ||
        (readCount && !readBytes)) {
        qDebug("ReadWrite refused: %u bytes out, %u in.", writeCount, readCount);
        return false;
    }
    const uint8_t a7 = static_cast<uint8_t>(address >> 1);
    // The write request carries no read count, and the read request below carries no register
    // byte.
    std::vector<uint8_t> write{static_cast<uint8_t>(3 + writeCount), 0x22, kI2cPort, a7};
    write.insert(write.end(), writeBytes, writeBytes + writeCount);
    uint8_t buf[kMaxPacket + 1] = {};
    request(write, buf, sizeof buf);  // its reply says nothing the read will not

    int n = request({0x04, 0x21, kI2cPort, a7, static_cast<uint8_t>(readCount)}, buf, sizeof buf);
    unsigned got = 0;
    // n - 3 is the data after length, status and echo: n of 7 gives 4 bytes, then capped at
    // readCount.
    bool ok = n > 3 && buf[kStatus] == 0;
    if (ok) {
        // Never more than the caller asked for (and has room for).
        got = std::min(static_cast<unsigned>(n - 3), readCount);
        // readBytes may be null when nothing is to be read.
        if (got > 0) std::memcpy(readBytes, buf + kPayload, got);
    } else {
        qDebug("ReadWrite error. numbytesIn=%d packet size=%d status=%d", n, n > 0 ? buf[0] : 0,
               n > 1 ? buf[kStatus] : 0);
    }
    if (count) *count = got;
    qDebug("ReadWrite Addr = %d bytes read = %u", address, got);
    return ok;
}

bool WrenCommBridge::busWriteByte(uint8_t address, uint8_t reg, uint8_t value) {
    uint8_t buf[kMaxPacket + 1];
    // The register and value follow the 7-bit address; status 0 in a reply of at least three bytes
    // means success.
    int n = request({0x05, 0x22, kI2cPort, static_cast<uint8_t>(address >> 1), reg, value}, buf,
                    sizeof buf);
    return n > 2 && buf[kStatus] == 0;
}

bool WrenCommBridge::busWriteWord(uint8_t address, uint8_t reg, uint16_t word) {
    uint8_t buf[kMaxPacket + 1];
    int n = request({0x06, 0x22, kI2cPort, static_cast<uint8_t>(address >> 1), reg,
                     static_cast<uint8_t>(word & 0xFF), static_cast<uint8_t>(word >> 8)},
                    buf, sizeof buf);
    return n > 2 && buf[kStatus] == 0;
}

bool WrenCommBridge::i2cStart() {
    uint8_t buf[kMaxPacket + 1];
    // Any reply counts as success; its status is not examined.
    return request({0x02, 0x24, kI2cPort}, buf, sizeof buf) > 0;
}

bool WrenCommBridge::i2cStop() {
    uint8_t buf[kMaxPacket + 1];
    return request({0x02, 0x25, kI2cPort}, buf, sizeof buf) > 0;
}

bool WrenCommBridge::write8(uint8_t) {
    qDebug("Write8 not supported for Wren board");
    return false;
}

bool WrenCommBridge::pinMode(uint8_t index, uint8_t mode) {
    uint8_t buf[kMaxPacket + 1];
    // The pin is addressed as gpioBase + index; any reply counts, and pinWrite and pinRead ignore
    // this result.
    return request({0x03, 0x43, static_cast<uint8_t>(gpioBase + index), mode}, buf, sizeof buf) > 0;
}

bool WrenCommBridge::pinWrite(uint8_t index, uint8_t value, uint8_t mode) {
    // The mode is set on every call, so each write costs two exchanges.
    pinMode(index, mode);
    uint8_t buf[kMaxPacket + 1];
    int n = request(
        {0x03, 0x41, static_cast<uint8_t>(gpioBase + index), static_cast<uint8_t>(value ? 1 : 0)},
        buf, sizeof buf);
    return n > 2 && buf[kStatus] == 0;
}

bool WrenCommBridge::pinRead(uint8_t index, uint8_t mode) {
    pinMode(index, mode);
    uint8_t buf[kMaxPacket + 1];
    int n = request({0x02, 0x40, static_cast<uint8_t>(gpioBase + index)}, buf, sizeof buf);
    // High only when the first payload byte is non-zero; a failed or short reply reads low.
    return n > 3 && buf[kStatus] == 0 && buf[kPayload] != 0;
}

bool WrenCommBridge::pinConfigure(uint8_t index, uint8_t value) {
    // Only indexes 0 to 7 have a gpioPinCodes entry; the last request addresses the pin by that
    // code rather than by gpioBase + index.
    if (index > 7) return false;
    pinMode(index, 0);
    uint8_t buf[kMaxPacket + 1];
    request({0x03, 0x41, static_cast<uint8_t>(gpioBase + index), 1}, buf, sizeof buf);
    return request({0x03, 0x42, gpioPinCodes[index], value}, buf, sizeof buf) > 0;
}

bool WrenCommBridge::spiTransfer(unsigned count, const uint8_t* writeBytes, uint8_t* replyBuffer,
                                 size_t replyCapacity) {
    // The reply lands straight in the caller's buffer; one larger than replyCapacity makes
    // ReadPacket return 0, and the transfer fails.
    if (count > kMaxSpiBytes || (count && !writeBytes) || !replyBuffer || replyCapacity == 0) {
        qDebug("spiTransfer refused: %u bytes.", count);
        return false;
    }
    // Length counts the request code, the port and the data: 253 + 2 is 255.
    std::vector<uint8_t> req{static_cast<uint8_t>(count + 2), 0x12, spiPort};
    req.insert(req.end(), writeBytes, writeBytes + count);
    int n = request(req, replyBuffer, replyCapacity);
    return n > 2 && replyBuffer[kStatus] == 0;
}

bool WrenCommBridge::Pulse8() {
    uint8_t buf[kMaxPacket + 1];
    // Two zero bytes through the same request code as spiTransfer; any reply counts.
    int n = request({0x04, 0x12, spiPort, 0x00, 0x00}, buf, sizeof buf);
    qDebug("WrenCommBridge::%s()", "Pulse8");
    return n > 0;
}

bool WrenCommBridge::setSPIspeed(uint32_t value) {
    std::vector<uint8_t> req{0x06, 0x11, spiPort};
    // The speed follows as four bytes, low byte first.
    putLe32(req, value);
    uint8_t buf[kMaxPacket + 1];
    int n = request(req, buf, sizeof buf);
    qDebug("WrenCommBridge::%s()", "setSPIspeed");
    return n > 0;
}

bool WrenCommBridge::setSPIconfig(uint8_t mode) {
    uint8_t buf[kMaxPacket + 1];
    int n = request({0x04, 0x10, spiPort, 0x08, mode}, buf, sizeof buf);
    qDebug("WrenCommBridge::%s()", "setSPIconfig");
    return n > 0;
}

bool WrenCommBridge::spiCSconfig(uint8_t pin) {
    uint8_t buf[kMaxPacket + 1];
    // Two requests; only the second one's reply decides the result.
    request({0x03, 0x04, 0x01, spiPort}, buf, sizeof buf);
    return request({0x07, 0x01, 0x01, spiPort, 0x04, 0x05, 0x06, pin}, buf, sizeof buf) > 0;
}

bool WrenCommBridge::spiCSassert(bool on) {
    uint8_t buf[kMaxPacket + 1];
    int n = request({0x03, 0x10, spiPort, static_cast<uint8_t>(on ? 1 : 0)}, buf, sizeof buf);
    qDebug("WrenCommBridge::%s()", "spiCSassert");
    return n > 0;
}

bool WrenCommBridge::rawWrite(const uint8_t* bytes, unsigned count) {
    // Writes outside any exchange: no guard, no input discard and no resync, so a reply it
    // provokes is read by getResponseChar or dropped by the next exchange's discard.
    if (count && !bytes) return false;
    return writeAll(reinterpret_cast<const char*>(bytes), count, false);
}

uint8_t WrenCommBridge::getResponseChar() {
    bridge::ExchangeGuard guard("Reentrant call to ReadPacket.");
    // Reads one byte within kReplyStartMs; 0 stands for failure and for a zero byte alike.
    if (!guard.active()) return 0;
    if (!port->isOpen()) {
        qDebug("Failed to get response char.");
        return 0;
    }
    QElapsedTimer clock;
    clock.start();
    auto available = [this] { return port->isOpen() && port->bytesAvailable() > 0; };
    bridge::waitUntil(*port, available, clock, bridge::kReplyStartMs);
    if (clock.elapsed() > bridge::kReplyStartMs - 1) qDebug("Timeout waiting for getResponseChar");
    char c = 0;
    // A dropped link closes the port, so the read below then fails and 0 is returned.
    if (bridge::linkBroken(*port)) bridge::dropLink(*port, "Wren bridge");
    if (!available() || port->read(&c, 1) != 1) {
        qDebug("Failed to get response char.");
        return 0;
    }
    return static_cast<uint8_t>(c);
}
