/*
 * Drives the WRENLINK board in its text protocol: each operation builds an ASCII command ending in
 * a carriage return, passes it to exchange and parses the one reply line with parseReply. exchange
 * refuses nested calls through bridge::ExchangeGuard, then send drops stale input and writes, and
 * readResponse waits for a whole line. A time-out clears inSync_, so the next exchange first calls
 * resync. A stalled write or a broken link closes the port, and every exchange then fails at once
 * until openPort succeeds.
 */
#include "WrenComm.h"

#include <QElapsedTimer>
#include <QList>
#include <QSerialPort>
#include <QtGlobal>
#include <algorithm>

#include "SerialWait.h"

// Created on first call and never deleted.
WrenComm* WrenComm::instance() {
    static WrenComm* the = new WrenComm(new QSerialPort);  // process-wide, kept until exit
    return the;
}

// Parenting hands the port to this object, so Qt deletes it along with the WrenComm.
WrenComm::WrenComm(QSerialPort* port) : port_(port) {
    port_->setParent(this);
}

bool WrenComm::openPort() {
    closePort();
    // Only the first board found is tried, as on the packet side.
    QString path = bridge::findPortByUsbIds(kVendorId, kProductId);
    if (path.isEmpty()) return false;
    inSync_ = true;
    return bridge::openBoardPort(*port_, path);
}

void WrenComm::closePort() {
    if (port_->isOpen()) port_->close();
}

bool WrenComm::isOpen() const {
    return port_->isOpen();
}

bool WrenComm::exchange(const QByteArray& command, QByteArray& reply) {
    // Cleared first, so every failure path leaves an empty reply for the caller to parse.
    reply.clear();
    bridge::ExchangeGuard guard("Reentrant call to readResponse.");
    if (!guard.active()) return false;
    // Dropped or never opened: nothing to wait for.
    if (!port_->isOpen()) return false;
    // An answer to a timed-out command may still be on its way; resync consumes it so that it is
    // not read as this command's reply.
    if (!inSync_ && !resync()) return false;
    if (!send(command)) return false;
    if (readResponse(reply)) return true;
    // The answer may still come: it must not be taken for the next one's.
    inSync_ = false;
    return false;
}

bool WrenComm::send(const QByteArray& command) {
    bridge::discardInput(*port_);
    port_->write(command);
    // Success is judged only by the output queue draining within kWriteDrainMs.
    if (bridge::waitWritten(*port_, bridge::kWriteDrainMs)) return true;
    bridge::dropLink(*port_, "Wren bridge");
    return false;
}

bool WrenComm::resync() {
    // The board answers in order: whatever comes before the version line
    // answers earlier commands.
    if (!send("/v\r")) return false;
    // Up to kMaxStaleLines + 1 reads (17 with 16); each read keeps only the last queued line, so
    // lines that arrive together count once.
    for (int stale = 0; stale <= kMaxStaleLines; ++stale) {
        QByteArray line;
        if (!readResponse(line)) {
            qDebug("Wren bridge out of step: no answer to the version request.");
            return false;
        }
        if (line.startsWith("!version:") || line.startsWith("!commands:")) {
            inSync_ = true;
            return true;
        }
    }
    return false;
}

bool WrenComm::readResponse(QByteArray& reply) {
    QElapsedTimer clock;
    clock.start();
    // The condition checks isOpen as well, because events processed during the wait may close the
    // port.
    bool got = bridge::waitUntil(
        *port_, [this] { return port_->isOpen() && port_->canReadLine(); }, clock,
        bridge::kReplyStartMs);
    // Checked even when a line arrived, so a dead link is closed at once.
    if (bridge::linkBroken(*port_)) {
        bridge::dropLink(*port_, "Wren bridge");
        reply.clear();
        return false;
    }
    if (!got) {
        qDebug("Read timeout in %lld ms.  Bytes available: %lld", clock.elapsed(),
               port_->isOpen() ? port_->bytesAvailable() : 0LL);
        reply.clear();
        return false;
    }
    // Lines that queued up before this one are stale: the last line is the reply.
    while (port_->canReadLine()) {
        // Each line overwrites reply: lines "1" and "0x61" queued together leave "0x61".
        QByteArray line = port_->readLine();
        while (line.endsWith('\n') || line.endsWith('\r')) line.chop(1);
        // An overlong line becomes empty rather than truncated, so it yields no valid number.
        if (line.size() > kMaxReplyChars) {
            qDebug("Reply line too long (%d characters), ignored.", line.size());
            line.clear();
        }
        reply = line;
    }
    return true;
}

bool WrenComm::parseReplyField(const QByteArray& line, int& value) {
    // parseReply stores -2 for a field that does not convert, so the sign of value tells whether
    // the field was usable.
    return parseReply(line, &value, 1) == 1;
}

// Splits on commas, strips square brackets and converts each trimmed field with base 0, so "0x"
// reads as hex: "[0x61,12]" gives 97 and 12. An unconvertible field is stored as -2 and still
// counted; at most maxCount fields are stored.
int WrenComm::parseReply(const QByteArray& line, int* values, int maxCount) {
    int stored = 0;
    const QList<QByteArray> fields = line.split(',');
    for (const QByteArray& raw : fields) {
        if (stored >= maxCount) break;
        QByteArray field = raw;
        field.replace('[', QByteArray()).replace(']', QByteArray());
        bool ok = false;
        int v = field.trimmed().toInt(&ok, 0);
        values[stored++] = ok ? v : -2;
    }
    return stored;
}

QString WrenComm::versionString() {
    QByteArray line;
    exchange("/v\r", line);
    qDebug("Version string: %s", line.constData());
    if (line.startsWith("!commands:")) return QStringLiteral("WRENLINK Unsupported FW");
    // mid(10) drops "!version:" and the character after it: "!version: 2.1" gives "2.1".
    if (line.startsWith("!version:")) return QString::fromLatin1(line.mid(10));
    return QStringLiteral("Unknown");
}

bool WrenComm::setBusSpeed(uint32_t hz) {
    QByteArray line;
    exchange(QByteArray("/j/1/") + QByteArray::number(hz) + '\r', line);
    int v = -2;
    return parseReply(line, &v, 1) == 1 && v == 1;
}

void WrenComm::busScan(std::vector<uint8_t>& list) {
    list.clear();
    QByteArray line;
    exchange("/j/2\r", line);
    int values[kMaxScanEntries];
    int n = parseReply(line, values, kMaxScanEntries);
    // Each usable field is masked to 8 bits; the 0xFF end mark is appended even when the exchange
    // failed.
    for (int i = 0; i < n; ++i) {
        // "[]" (nobody answered) parses as one unconvertible field: no address.
        if (values[i] >= 0) list.push_back(static_cast<uint8_t>(values[i] & 0xFF));
    }
    list.push_back(0xFF);
}

namespace {

// Joins "/i" and each number in decimal after a slash: {85, 1, 18} gives "/i/85/1/18"; callers add
// the carriage return.
QByteArray busCommand(std::initializer_list<unsigned> numbers) {
    QByteArray cmd("/i");
    for (unsigned n : numbers) cmd += '/' + QByteArray::number(n);
    return cmd;
}

}  // namespace

bool WrenComm::busReadByte(uint8_t address, uint8_t reg, uint8_t& value) {
    QByteArray line;
    // Address with bit 0 set, count 1, then the register: address 0x54 and register 3 send
    // "/i/85/1/3".
    exchange(busCommand({address | 1u, 1u, reg}) + '\r', line);
    int v = -2;
    bool ok = parseReply(line, &v, 1) == 1 && v >= 0;
    value = ok ? static_cast<uint8_t>(v & 0xFF) : 0;
    return ok;
}

bool WrenComm::busReadWord(uint8_t address, uint8_t reg, uint16_t& word) {
    QByteArray line;
    exchange(busCommand({address | 1u, 2u, reg}) + '\r', line);
    int v[2] = {-2, -2};
    // Both bytes must be there: a one-field reply is no word.
    bool ok = parseReply(line, v, 2) == 2 && v[0] >= 0 && v[1] >= 0;
    // The first field is the low byte: "[0x34,0x12]" gives 0x1234.
    word = ok ? static_cast<uint16_t>(((v[1] & 0xFF) << 8) | (v[0] & 0xFF)) : 0;
    return ok;
}

bool WrenComm::busWriteRead(uint8_t address, unsigned writeCount, unsigned readCount,
                            const uint8_t* writeBytes, uint8_t* readBytes, unsigned* count) {
    if (count) *count = 0;
    if ((writeCount && !writeBytes) || (readCount && !readBytes)) return false;
    // The read count comes before the write bytes, each of which follows as a field of its own.
    QByteArray cmd = busCommand({address | 1u, readCount});
    for (unsigned i = 0; i < writeCount; ++i) cmd += '/' + QByteArray::number(writeBytes[i]);
    QByteArray line;
    bool replied = exchange(cmd + '\r', line);
    // A reply line of 254 characters cannot carry more fields than this.
    constexpr unsigned kMaxFields = kMaxReplyChars / 2 + 1;
    int values[kMaxFields];
    int n = parseReply(line, values, static_cast<int>(std::min(readCount, kMaxFields)));
    // count is set before the sign check, so a false return may still report parsed fields and
    // leave part of readBytes filled.
    if (count) *count = static_cast<unsigned>(n);
    for (int i = 0; i < n; ++i) {
        if (values[i] < 0) return false;
        readBytes[i] = static_cast<uint8_t>(values[i] & 0xFF);
    }
    return replied;
}

namespace {

// A write is answered with the count of bytes written, or a negative field
// when the device did not acknowledge ("[-1]").
bool writeAcknowledged(bool replied, const QByteArray& line) {
    int v = -2;
    return replied && WrenComm::parseReplyField(line, v) && v >= 0;
}

}  // namespace

bool WrenComm::busWriteByte(uint8_t address, uint8_t reg, uint8_t value) {
    QByteArray line;
    // Writes keep the address as given, with bit 0 untouched.
    const bool replied = exchange(busCommand({address, reg, value}) + '\r', line);
    return writeAcknowledged(replied, line);
}

bool WrenComm::busWriteWord(uint8_t address, uint8_t reg, uint16_t word) {
    QByteArray line;
    // Low byte first: 0x1234 is sent as .../52/18.
    const bool replied = exchange(
        busCommand({address, reg, word & 0xFFu, static_cast<unsigned>(word >> 8)}) + '\r', line);
    return writeAcknowledged(replied, line);
}

bool WrenComm::pinWrite(uint8_t pin, uint8_t value) {
    QByteArray line;
    exchange("/d/" + QByteArray::number(pin) + '/' + QByteArray::number(value) + '\r', line);
    int v = -2;
    return parseReply(line, &v, 1) == 1 && v == value;
}

bool WrenComm::pinRead(uint8_t pin) {
    QByteArray line;
    // Make the pin an input first; that reply carries nothing we need.
    exchange("/d/" + QByteArray::number(pin) + "/4\r", line);
    exchange("/d/" + QByteArray::number(pin) + '\r', line);
    // Only the second reply counts: "[1]" reads high, and an empty reply reads low.
    return line.size() >= 2 && line.at(1) == '1';
}
