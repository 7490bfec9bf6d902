// The WRENLINK bridge board in its line-oriented text protocol: one ASCII
// command, one reply line per operation, synchronous on the GUI thread.
#pragma once
#include <QObject>
#include <QString>
#include <cstdint>
#include <vector>

class QSerialPort;

class WrenComm : public QObject {
    Q_OBJECT
  public:
    static constexpr uint16_t kVendorId = 0x0B6A;
    static constexpr uint16_t kProductId = 0x4360;
    // Longest reply line kept, without its line feed.
    static constexpr int kMaxReplyChars = 254;
    static constexpr int kMaxScanEntries = 127;

    static WrenComm* instance();
    // An instance of its own on the caller's port, which it takes over: for a
    // stand-in port that serves made-up replies (the fuzz targets). The program
    // uses instance().
    explicit WrenComm(QSerialPort* port);

    // Opens the first listed port with the board's USB ids (closing first if open).
    bool openPort();
    void closePort();
    bool isOpen() const;

    // "!version: x" → "x"; a firmware answering with its command list →
    // "WRENLINK Unsupported FW"; anything else → "Unknown".
    QString versionString();
    bool setBusSpeed(uint32_t hz);
    // Responding 8-bit addresses, at most 127, then 0xFF.
    void busScan(std::vector<uint8_t>& list);

    // `address` is the 8-bit bus address; reads set its bit 0 themselves.
    bool busReadByte(uint8_t address, uint8_t reg, uint8_t& value);
    bool busReadWord(uint8_t address, uint8_t reg, uint16_t& word);
    // writeBytes holds writeCount bytes, readBytes room for readCount; `count`
    // (may be null) receives the number of reply fields.
    bool busWriteRead(uint8_t address, unsigned writeCount, unsigned readCount,
                      const uint8_t* writeBytes, uint8_t* readBytes, unsigned* count);
    bool busWriteByte(uint8_t address, uint8_t reg, uint8_t value);
    bool busWriteWord(uint8_t address, uint8_t reg, uint16_t word);

    // Bridge GPIO indexes 0-7.
    bool pinWrite(uint8_t pin, uint8_t value);
    bool pinRead(uint8_t pin);

    // The first field of a reply line; false when the line has none.
    static bool parseReplyField(const QByteArray& line, int& value);

  private:
    // Lines a resynchronisation skips before it gives up.
    static constexpr int kMaxStaleLines = 16;

    // Sends `command` and reads the reply line into `reply`; false when the
    // exchange was refused, the link is down or no line came in time (reply
    // then empty). After a time-out the next exchange first resynchronises.
    bool exchange(const QByteArray& command, QByteArray& reply);
    // Drops stale input and writes `command`; a write that does not go out
    // drops the link.
    bool send(const QByteArray& command);
    // Skips late answers up to the reply to a version request.
    bool resync();
    bool readResponse(QByteArray& reply);
    static int parseReply(const QByteArray& line, int* values, int maxCount);

    QSerialPort* port_;
    // False after an exchange timed out: its answer may still arrive.
    bool inSync_ = true;
};
