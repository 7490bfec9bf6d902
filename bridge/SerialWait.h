// What both bridge protocols share: finding the board through the platform's
// port lister, the port settings, waits that keep the event loop running
// without spinning, and the one process-wide "exchange in progress" flag.
#pragma once
#include <QString>
#include <cstdint>
#include <functional>

class QElapsedTimer;
class QSerialPort;

namespace bridge {

constexpr int kReplyStartMs = 600;
constexpr int kPacketRestMs = 1200;
constexpr int kWriteDrainMs = 30000;
// A write whose queue does not shrink for this long goes nowhere (the board is
// gone or stopped reading): a request is a few hundred bytes at most, which
// 115200 baud carries in about 25 ms.
constexpr int kWriteStallMs = 1000;

// Path of the first listed port reporting these USB ids, or empty.
QString findPortByUsbIds(uint16_t vid, uint16_t pid);

// 115200 baud, 8N1, opened read-write, DTR asserted.
bool openBoardPort(QSerialPort& port, const QString& path);

// The port reports a fault that ends the link: the device was removed (a USB
// board unplugged, a pseudo-terminal hung up) or reading or writing failed.
bool linkBroken(const QSerialPort& port);
// Closes a port whose link broke, saying why; requests then fail at once
// until the board is opened again.
void dropLink(QSerialPort& port, const char* board);
// Drops whatever waits unread: a late or stray reply must not answer the
// next request.
void discardInput(QSerialPort& port);

// Waits until `done` holds or `limitMs` have passed on `clock`, blocking in
// short waitForReadyRead slices and processing queued events (not user input)
// between them; a closed port or a broken link ends the wait at once.
// Returns done().
bool waitUntil(QSerialPort& port, const std::function<bool()>& done, const QElapsedTimer& clock,
               qint64 limitMs);
// Waits until the port has written everything, at most limitMs. False when
// something is left: the link broke, the queue made no progress for
// kWriteStallMs, or the limit passed.
bool waitWritten(QSerialPort& port, int limitMs);

// Marks one request/reply exchange on a bridge. Events processed while waiting
// could start another exchange that would read the first one's reply, so a
// nested exchange is refused: active() is false for it and it must send nothing.
class ExchangeGuard {
  public:
    explicit ExchangeGuard(const char* reentryMessage);
    ~ExchangeGuard();
    ExchangeGuard(const ExchangeGuard&) = delete;
    ExchangeGuard& operator=(const ExchangeGuard&) = delete;
    bool active() const { return owner_; }

  private:
    bool owner_;
};

}  // namespace bridge
