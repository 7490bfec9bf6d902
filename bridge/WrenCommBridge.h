// The WRENLINK bridge board in its binary packet protocol: length-prefixed
// requests, each answered by one reply packet (length, status, one byte, payload).
#pragma once
#include <QObject>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

class QSerialPort;

class WrenCommBridge : public QObject {
    Q_OBJECT
  public:
    static constexpr uint16_t kVendorId = 0x1F00;
    static constexpr uint16_t kProductId = 0x2012;
    // Replies carry a signed length byte: at most 127 bytes follow it.
    static constexpr size_t kMaxPacket = 128;

    static WrenCommBridge* instance();
    // An instance of its own on the caller's port, which it takes over: for a
    // stand-in port that serves made-up replies (the fuzz targets). The program
    // uses instance().
    explicit WrenCommBridge(QSerialPort* port);

    // Finds the board, switches it to binary mode and sets up its I2C port and
    // GPIO objects. Only the first board found is tried.
    bool openPort();
    void closePort();
    bool isOpen() const;

    // "<name> <version>" from the board's platform information.
    QString platformInfo();
    bool setBusSpeed(uint32_t hz);
    // Probes 7-bit addresses 0x08-0x7E; lists responders as 8-bit addresses, then 0xFF.
    // Probes 7-bit addresses 0x08-0x7E; progress(done, total), when given, is
    // called before each probe and stops the scan by returning false.
    void busScan(std::vector<uint8_t>& list,
                 const std::function<bool(int done, int total)>& progress = {});

    // `address` is the 8-bit bus address; requests carry the 7-bit one.
    bool busReadByte(uint8_t address, uint8_t reg, uint8_t& value);
    bool busReadWord(uint8_t address, uint8_t reg, uint16_t& word);
    // writeBytes holds writeCount (≤ 252) bytes, readBytes room for readCount
    // (≤ 125); `count` (may be null) receives the bytes read.
    bool busWriteRead(uint8_t address, unsigned writeCount, unsigned readCount,
                      const uint8_t* writeBytes, uint8_t* readBytes, unsigned* count);
    bool busWriteByte(uint8_t address, uint8_t reg, uint8_t value);
    bool busWriteWord(uint8_t address, uint8_t reg, uint16_t word);

    bool i2cStart();
    bool i2cStop();
    // A lone raw bus byte has no request of its own in this protocol (the
    // board's send-byte request is a whole addressed transfer): refused.
    bool write8(uint8_t value);

    // GPIO indexes 0-7.
    bool pinRead(uint8_t index, uint8_t mode);
    bool pinWrite(uint8_t index, uint8_t value, uint8_t mode);
    bool pinMode(uint8_t index, uint8_t mode);
    bool pinConfigure(uint8_t index, uint8_t value);

    // Transfers count (≤ 253) bytes; replyBuffer receives the whole reply packet
    // (length byte, status, one byte, data) and must hold replyCapacity bytes.
    // A reply that does not fit fails without touching the buffer beyond it.
    bool spiTransfer(unsigned count, const uint8_t* writeBytes, uint8_t* replyBuffer,
                     size_t replyCapacity);
    bool Pulse8();
    bool setSPIspeed(uint32_t value);
    bool setSPIconfig(uint8_t mode);
    bool spiCSconfig(uint8_t pin);
    bool spiCSassert(bool on);

    // Unframed bytes, no reply read; false when the port did not take them.
    bool rawWrite(const uint8_t* bytes, unsigned count);
    // One raw byte within 600 ms; 0 when none came.
    uint8_t getResponseChar();

  private:
    // Packets a resynchronisation skips before it gives up.
    static constexpr int kMaxStalePackets = 16;

    // Writes one request and reads its reply into buf (capacity cap); returns
    // the bytes received, 0 when none, when the reply answers another request,
    // or when the exchange was refused or the link is down. The set-up
    // requests of openPort report a write that does not drain.
    int request(const std::vector<uint8_t>& req, uint8_t* buf, size_t cap,
                bool reportWriteTimeout = false);
    // request() without its guard and resynchronisation: drops stale input,
    // writes, reads and checks the reply.
    int exchange(const std::vector<uint8_t>& req, uint8_t* buf, size_t cap,
                 bool reportWriteTimeout);
    // Skips late replies up to the answer to a platform request.
    bool resync();
    int ReadPacket(uint8_t* buffer, size_t capacity);
    // False (and the link dropped) when the bytes did not go out.
    bool writeAll(const char* data, qint64 len, bool reportTimeout);

    QSerialPort* port;
    const uint8_t i2cInitPacket[4] = {0x03, 0x01, 0x00, 0x00};
    const uint8_t platformInfoPacket[2] = {0x01, 0x02};
    const uint8_t spiPort = 0;
    const uint8_t gpioPinCodes[8] = {0x00, 0x01, 0x02, 0x03, 0x44, 0x45, 0x46, 0x47};
    const uint8_t gpioBase = 1;
    uint8_t gpioAssignPackets[9][5];
    // False after a reply was missing, cut short or answered another request:
    // what is still to come must not answer the next one.
    bool inSync_ = true;
};
