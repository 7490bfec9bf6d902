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

// Path of the first listed port reporting these USB ids, or empty.
QString findPortByUsbIds(uint16_t vid, uint16_t pid);

// 115200 baud, 8N1, opened read-write, DTR asserted.
bool openBoardPort(QSerialPort& port, const QString& path);

// Waits until `done` holds or `limitMs` have passed on `clock`, blocking in
// short waitForReadyRead slices and processing queued events (not user input)
// between them. Returns done().
bool waitUntil(QSerialPort& port, const std::function<bool()>& done, const QElapsedTimer& clock,
               qint64 limitMs);
// Waits until the port has written everything, at most limitMs.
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
