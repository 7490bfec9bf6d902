#include "platform/SerialDevice.h"

#include <asm/termbits.h>  // struct termios2 / BOTHER for rates termios has no constant for
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/Clock.h"

// <asm/termbits.h> and <termios.h> clash; the few termios calls we need are
// reached through ioctl with the kernel's own structure instead.

namespace platform {

SerialDevice::~SerialDevice() { Close(); }

bool SerialDevice::Open(const std::string& path) {
    Close();
    lastError_ = 0;
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        lastError_ = errno;
        return false;
    }
    // Exclusive like a Windows COM port: a second opener gets EBUSY.
    if (::ioctl(fd, TIOCEXCL) != 0) {
        // Not fatal: some drivers do not support it.
    }
    struct termios2 tio {};
    if (::ioctl(fd, TCGETS2, &tio) != 0) {
        lastError_ = errno;
        ::close(fd);
        return false;
    }
    // Raw 8N1, receiver on, modem lines ignored for carrier, no flow control.
    tio.c_iflag = 0;
    tio.c_oflag = 0;
    tio.c_lflag = 0;
    tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CREAD | CLOCAL;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (::ioctl(fd, TCSETS2, &tio) != 0) {
        lastError_ = errno;
        ::close(fd);
        return false;
    }
    fd_ = fd;
    return true;
}

void SerialDevice::Close() {
    if (fd_ >= 0) {
        // The exclusive flag belongs to the terminal, not to our descriptor: it
        // outlives close() while anyone else holds the terminal open (vkit-serial
        // keeps its pseudo-terminal's slave open), and would refuse the next opener.
        ::ioctl(fd_, TIOCNXCL);
        ::close(fd_);
        fd_ = -1;
    }
}

bool SerialDevice::SetBaudRate(uint32_t baud) {
    if (fd_ < 0) return (lastError_ = EBADF), false;
    struct termios2 tio {};
    if (::ioctl(fd_, TCGETS2, &tio) != 0) return (lastError_ = errno), false;
    tio.c_cflag &= ~CBAUD;
    tio.c_cflag |= BOTHER;
    tio.c_ispeed = baud;
    tio.c_ospeed = baud;
    if (::ioctl(fd_, TCSETS2, &tio) != 0) return (lastError_ = errno), false;
    return true;
}

bool SerialDevice::ModemBits(int bits, bool on) {
    if (fd_ < 0) return (lastError_ = EBADF), false;
    if (::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bits) != 0) return (lastError_ = errno), false;
    return true;
}

bool SerialDevice::SetDtr(bool on) { return ModemBits(TIOCM_DTR, on); }
bool SerialDevice::SetRts(bool on) { return ModemBits(TIOCM_RTS, on); }

bool SerialDevice::GetModemStatus(uint8_t& bits) {
    bits = 0;
    if (fd_ < 0) return (lastError_ = EBADF), false;
    int m = 0;
    if (::ioctl(fd_, TIOCMGET, &m) != 0) return (lastError_ = errno), false;
    if (m & TIOCM_CTS) bits |= kModemCTS;
    if (m & TIOCM_DSR) bits |= kModemDSR;
    if (m & TIOCM_RI) bits |= kModemRI;
    if (m & TIOCM_CD) bits |= kModemDCD;
    return true;
}

bool SerialDevice::Purge(bool rx, bool tx) {
    if (fd_ < 0) return (lastError_ = EBADF), false;
    int which = rx && tx ? TCIOFLUSH : rx ? TCIFLUSH : tx ? TCOFLUSH : -1;
    if (which < 0) return true;
    if (::ioctl(fd_, TCFLSH, which) != 0) return (lastError_ = errno), false;
    return true;
}

long SerialDevice::ReadAvailable(uint8_t* buf, size_t max) {
    if (fd_ < 0) return (lastError_ = EBADF), -1;
    if (max == 0) return 0;
    ssize_t n = ::read(fd_, buf, max);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
    lastError_ = errno;
    return -1;
}

bool SerialDevice::WaitReadable(uint32_t timeoutMs) {
    if (fd_ < 0) return false;
    const uint32_t start = TickCountMs();
    for (;;) {
        uint32_t spent = ElapsedMs(start);
        if (spent > timeoutMs) return false;
        pollfd p{fd_, POLLIN, 0};
        int r = ::poll(&p, 1, static_cast<int>(timeoutMs - spent));
        if (r > 0) return (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
        if (r == 0) return false;
        if (errno != EINTR) return (lastError_ = errno), false;
    }
}

long SerialDevice::Write(const uint8_t* data, size_t len) {
    if (fd_ < 0) return (lastError_ = EBADF), -1;
    size_t done = 0;
    while (done < len) {
        ssize_t n = ::write(fd_, data + done, len - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd_, POLLOUT, 0};
            if (::poll(&p, 1, 2000) <= 0) return (lastError_ = errno ? errno : ETIMEDOUT), -1;
            continue;
        }
        lastError_ = n < 0 ? errno : EIO;
        return -1;
    }
    return static_cast<long>(done);
}

}  // namespace platform
