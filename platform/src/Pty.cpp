/*
 * Owns a pseudo-terminal pair for serving a virtual port. Open creates the master, opens the slave
 * itself and makes it raw; Read, Write and WaitReadable then work on the non-blocking master while
 * a client uses the slave path. Close, called by Open and the destructor, releases both
 * descriptors.
 */
#include "platform/Pty.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

namespace platform {

Pty::~Pty() { Close(); }

bool Pty::Open() {
    Close();
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0) return false;
    if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
        Close();
        return false;
    }
    char name[128];
    if (::ptsname_r(master_, name, sizeof name) != 0) {
        Close();
        return false;
    }
    slavePath_ = name;
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) {
        Close();
        return false;
    }
    // Raw on both ends until the client configures its side: no echo, no CR/LF mapping.
    termios tio{};
    if (::tcgetattr(slave_, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::tcsetattr(slave_, TCSANOW, &tio);
    }
    int fl = ::fcntl(master_, F_GETFL);
    ::fcntl(master_, F_SETFL, fl | O_NONBLOCK);
    return true;
}

void Pty::Close() {
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
    slave_ = master_ = -1;
    slavePath_.clear();
}

bool Pty::WaitReadable(int timeoutMs) {
    if (master_ < 0) return false;
    pollfd p{master_, POLLIN, 0};
    int r;
    do {
        r = ::poll(&p, 1, timeoutMs);
    } while (r < 0 && errno == EINTR);
    return r > 0 && (p.revents & POLLIN);
}

long Pty::Read(uint8_t* buf, size_t max) {
    ssize_t n = ::read(master_, buf, max);
    if (n >= 0) return static_cast<long>(n);
    // EAGAIN, EINTR and EIO all read as no data, so -1 means some other failure.
    if (errno == EAGAIN || errno == EINTR || errno == EIO) return 0;
    return -1;
}

bool Pty::Write(const uint8_t* data, size_t len, const volatile sig_atomic_t* stop) {
    size_t done = 0;
    while (done < len) {
        // The stop flag is checked before each chunk, so a partly sent buffer can end with false.
        if (stop && *stop) return false;
        ssize_t n = ::write(master_, data + done, len - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd p{master_, POLLOUT, 0};
            ::poll(&p, 1, 100);
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace platform
