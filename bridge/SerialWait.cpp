#include "SerialWait.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSerialPort>
#include <QThread>
#include <QtGlobal>
#include <algorithm>

#include "platform/PortLister.h"

namespace bridge {

namespace {

// Short enough that timers and repaints stay lively, long enough that a wait
// costs next to no CPU.
constexpr int kSliceMs = 5;

bool g_exchangeInProgress = false;

void processQueuedEvents() {
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

// A wait call that returned early without progress (port closed or in error)
// must not turn the loop into a spin: sleep out the rest of the slice.
void finishSlice(const QElapsedTimer& slice, int sliceMs) {
    qint64 rest = sliceMs - slice.elapsed();
    if (rest > 0) QThread::msleep(static_cast<unsigned long>(rest));
}

}  // namespace

QString findPortByUsbIds(uint16_t vid, uint16_t pid) {
    for (const platform::PortInfo& p : platform::ListSerialPorts()) {
        if (p.hasUsbIds && p.vid == vid && p.pid == pid) return QString::fromStdString(p.path);
    }
    return QString();
}

bool openBoardPort(QSerialPort& port, const QString& path) {
    port.setPortName(path);
    port.setBaudRate(QSerialPort::Baud115200, QSerialPort::AllDirections);
    port.setDataBits(QSerialPort::Data8);
    port.setStopBits(QSerialPort::OneStop);
    port.setParity(QSerialPort::NoParity);
    port.setFlowControl(QSerialPort::NoFlowControl);
    if (!port.open(QIODevice::ReadWrite)) return false;
    // Settings made while closed are applied by open(), but DTR is not: on a
    // closed port QSerialPort only warns "device not open". It is asserted here
    // (a pseudo-terminal has no DTR: ignored).
    port.setDataTerminalReady(true);
    port.clearError();
    return true;
}

bool linkBroken(const QSerialPort& port) {
    switch (port.error()) {
        case QSerialPort::ResourceError:
        case QSerialPort::DeviceNotFoundError:
        case QSerialPort::ReadError:
        case QSerialPort::WriteError:
            return true;
        default:
            return false;  // no error, or a wait's time-out
    }
}

void dropLink(QSerialPort& port, const char* board) {
    if (!port.isOpen()) return;
    qDebug("%s lost (%s): port closed.", board, qPrintable(port.errorString()));
    port.close();
}

void discardInput(QSerialPort& port) {
    if (!port.isOpen()) return;
    port.clear(QSerialPort::Input);
    port.readAll();
}

bool waitUntil(QSerialPort& port, const std::function<bool()>& done, const QElapsedTimer& clock,
               qint64 limitMs) {
    processQueuedEvents();
    while (!done()) {
        if (!port.isOpen() || linkBroken(port)) return false;
        qint64 left = limitMs - clock.elapsed();
        if (left <= 0) return false;
        int sliceMs = static_cast<int>(std::min<qint64>(left, kSliceMs));
        QElapsedTimer slice;
        slice.start();
        if (!port.isOpen() || !port.waitForReadyRead(sliceMs)) finishSlice(slice, sliceMs);
        processQueuedEvents();
    }
    return true;
}

bool waitWritten(QSerialPort& port, int limitMs) {
    QElapsedTimer clock, progress;
    clock.start();
    progress.start();
    qint64 pending = port.bytesToWrite();
    while (port.isOpen() && port.bytesToWrite() > 0) {
        if (linkBroken(port)) return false;
        if (port.bytesToWrite() < pending) {
            pending = port.bytesToWrite();
            progress.restart();
        }
        if (progress.elapsed() >= kWriteStallMs) {
            qDebug("Write made no progress for %d ms.", kWriteStallMs);
            return false;
        }
        qint64 left = limitMs - clock.elapsed();
        if (left <= 0) return false;
        int sliceMs = static_cast<int>(std::min<qint64>(left, kSliceMs));
        QElapsedTimer slice;
        slice.start();
        if (!port.waitForBytesWritten(sliceMs) && port.bytesToWrite() > 0)
            finishSlice(slice, sliceMs);
        processQueuedEvents();
    }
    return port.isOpen() && port.bytesToWrite() == 0 && !linkBroken(port);
}

ExchangeGuard::ExchangeGuard(const char* reentryMessage) : owner_(!g_exchangeInProgress) {
    if (owner_) {
        g_exchangeInProgress = true;
    } else {
        qDebug("%s", reentryMessage);
    }
}

ExchangeGuard::~ExchangeGuard() {
    if (owner_) g_exchangeInProgress = false;
}

}  // namespace bridge
