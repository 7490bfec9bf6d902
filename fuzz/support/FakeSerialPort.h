// A serial port that serves the bridge classes made-up replies at once.
//
// It is a real QSerialPort opened on a pseudo-terminal of its own (registered
// in a private virtual ports directory with the board's USB ids, so openPort()
// finds it), so the port's own calls (flush, DTR, errors) behave as on a
// board. What the bridge writes goes nowhere; what it reads comes from the
// fuzz input: each write is answered by the next piece, and whenever the
// bridge waits for more, the next piece arrives. When the input is used up
// the board is gone (the port closes): no wait ever runs out in real time.
#pragma once
#include <QSerialPort>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"

namespace fuzzsupport {

class FakeSerialPort : public QSerialPort {
  public:
    // Registers the pseudo-terminal with these USB ids (once per process).
    FakeSerialPort(uint16_t vid, uint16_t pid);
    ~FakeSerialPort() override;

    void Load(const uint8_t* data, size_t size);
    Pieces& Input() { return in_; }

    // The pseudo-terminal is opened once and kept: a serial port's open takes
    // a lock file with a disk sync, which would cost more than the run. Later
    // opens and closes only change the open mode the bridge sees.
    bool open(OpenMode mode) override;
    void close() override;

    qint64 bytesAvailable() const override;
    bool canReadLine() const override;
    bool waitForReadyRead(int msecs) override;
    qint64 bytesToWrite() const override { return 0; }
    bool waitForBytesWritten(int) override { return true; }

  protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 maxSize) override;

  private:
    // The next non-empty piece joins what waits unread; false when the input
    // is used up (and then, with goneAtEnd, the port is closed).
    bool Arrive(bool goneAtEnd);
    size_t Unread() const { return pending_.size() - at_; }

    Pieces in_{nullptr, 0};
    std::vector<uint8_t> pending_;
    size_t at_ = 0;
    bool opened_ = false;
    struct PtyHolder;
    PtyHolder* pty_;
};

}  // namespace fuzzsupport
