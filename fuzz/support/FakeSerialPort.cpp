#include "FakeSerialPort.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/PortLister.h"
#include "platform/Pty.h"

namespace fuzzsupport {

struct FakeSerialPort::PtyHolder {
    platform::Pty pty;
    std::string entry;
};

FakeSerialPort::FakeSerialPort(uint16_t vid, uint16_t pid) : pty_(new PtyHolder) {
    // Only the private directory's entries are listed: never the machine's ports.
    const std::string dir = ScratchPath("ports");
    ::setenv("TARN_VIRTUAL_PORTS_DIR", dir.c_str(), 1);
    ::setenv("TARN_SERIAL_PORTS", "virtual", 1);
    // The port's lock file goes to the temporary folder: ours, in memory.
    ::setenv("TMPDIR", ScratchDir().c_str(), 1);
    if (!pty_->pty.Open()) {
        std::perror("pseudo-terminal");
        std::abort();
    }
    platform::PortInfo info;
    info.path = pty_->pty.SlavePath();
    info.description = "fuzz stand-in";
    info.vid = vid;
    info.pid = pid;
    info.hasUsbIds = true;
    std::string why;
    pty_->entry = platform::RegisterVirtualPort("fuzz", info, &why);
    if (pty_->entry.empty()) {
        std::fprintf(stderr, "virtual port: %s\n", why.c_str());
        std::abort();
    }
}

FakeSerialPort::~FakeSerialPort() {
    platform::UnregisterVirtualPort(pty_->entry);
    delete pty_;
}

void FakeSerialPort::Load(const uint8_t* data, size_t size) {
    in_ = Pieces(data, size);
    pending_.clear();
    at_ = 0;
}

bool FakeSerialPort::Arrive(bool goneAtEnd) {
    while (!in_.Empty()) {
        std::vector<uint8_t> piece = in_.Next();
        if (piece.empty()) continue;
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(at_));
        at_ = 0;
        pending_.insert(pending_.end(), piece.begin(), piece.end());
        return true;
    }
    if (goneAtEnd) close();
    return false;
}

bool FakeSerialPort::open(OpenMode mode) {
    if (opened_) return QIODevice::open(mode);
    opened_ = QSerialPort::open(mode);
    return opened_;
}

void FakeSerialPort::close() {
    if (opened_)
        QIODevice::close();
    else
        QSerialPort::close();
}

qint64 FakeSerialPort::bytesAvailable() const {
    return QSerialPort::bytesAvailable() + static_cast<qint64>(Unread());
}

bool FakeSerialPort::canReadLine() const {
    return QSerialPort::canReadLine() ||
           (Unread() > 0 && std::memchr(pending_.data() + at_, '\n', Unread()) != nullptr);
}

bool FakeSerialPort::waitForReadyRead(int) {
    // True also when the input ran out: the port is closed then, which ends the
    // caller's wait at once (false would make it sleep out its slice).
    Arrive(true);
    return true;
}

qint64 FakeSerialPort::readData(char* data, qint64 maxSize) {
    const size_t n = std::min<size_t>(static_cast<size_t>(maxSize), Unread());
    if (n) std::memcpy(data, pending_.data() + at_, n);
    at_ += n;
    return static_cast<qint64>(n);
}

qint64 FakeSerialPort::writeData(const char*, qint64 maxSize) {
    // Every request is answered by the next piece.
    if (maxSize > 0) Arrive(false);
    return maxSize;
}

}  // namespace fuzzsupport
