#include "platform/SerialDevice.h"

#include <asm/termbits.h>  // struct termios2 / BOTHER for rates termios has no constant for
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/Clock.h"

// <asm/termbits.h> and <termios.h> clash; the few termios calls we need are
// reached through ioctl with the kernel's own structure instead.

namespace platform {

SerialDevice::~SerialDevice() { Close(); }

// ---- the port's lock file, in the convention Qt's serial port follows ----

std::string SerialDevice::LockFilePath(const std::string& path) {
    static const char* const kDirs[] = {"/var/lock",         "/etc/locks", "/var/spool/locks",
                                        "/var/spool/uucp",   "/tmp",       "/var/tmp",
                                        "/var/lock/lockdev", "/run/lock"};
    std::string name = path.rfind("/dev/", 0) == 0 ? path.substr(5) : path;
    for (char& c : name)
        if (c == '/') c = '_';
    for (const char* dir : kDirs) {
        const std::string file = std::string(dir) + "/LCK.." + name;
        if (::access(dir, R_OK) != 0) continue;
        if (::access(file.c_str(), F_OK) == 0 || ::access(dir, W_OK) == 0) return file;
    }
    return std::string();
}

namespace {

// Both of the locks a lock file's holder keeps: flock, and a record lock for
// file systems where flock does not reach other machines.
bool HoldLocks(int fd) {
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return false;
    struct flock rec {};
    rec.l_type = F_WRLCK;
    rec.l_whence = SEEK_SET;
    return ::fcntl(fd, F_SETLK, &rec) == 0;
}

long LockHolder(int fd) {
    char buf[32] = {};
    const ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
    return n > 0 ? std::strtol(buf, nullptr, 10) : 0;
}

// What the lock file says about its holder: pid, program name, host name.
std::string LockContents() {
    char exe[PATH_MAX] = {};
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::string prog = n > 0 ? std::string(exe, static_cast<size_t>(n)) : std::string();
    prog = prog.substr(prog.find_last_of('/') + 1);
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    return std::to_string(::getpid()) + "\n" + prog + "\n" + host + "\n";
}

}  // namespace

bool SerialDevice::Lock(const std::string& path) {
    const std::string file = LockFilePath(path);
    if (file.empty()) return true;  // nowhere to lock: TIOCEXCL alone
    for (int attempt = 0; attempt < 3; ++attempt) {
        int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            const std::string text = LockContents();
            if (!HoldLocks(fd) ||
                ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
                ::close(fd);
                ::unlink(file.c_str());
                return (lastError_ = EBUSY), false;
            }
            lockFd_ = fd;
            lockPath_ = file;
            return true;
        }
        if (errno != EEXIST) return true;  // a lock folder we cannot write after all
        // Someone's lock file: live while its holder keeps it locked or runs.
        fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) continue;  // just removed: try again
        bool stale = false;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            const long pid = LockHolder(fd);
            stale = pid <= 0 || (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH);
            if (stale) ::unlink(file.c_str());
        }
        ::close(fd);
        if (!stale) return (lastError_ = EBUSY), false;
    }
    return (lastError_ = EBUSY), false;
}

void SerialDevice::Unlock() {
    if (lockFd_ < 0) return;
    ::unlink(lockPath_.c_str());
    ::close(lockFd_);
    lockFd_ = -1;
    lockPath_.clear();
}

bool SerialDevice::Open(const std::string& path) {
    Close();
    lastError_ = 0;
    if (!Lock(path)) return false;
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        lastError_ = errno;
        Unlock();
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
        Unlock();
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
        Unlock();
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
    Unlock();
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
    if (n > 0) return static_cast<long>(n);
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        lastError_ = errno;
        return -1;
    }
    // Nothing buffered, or the end of a hung-up terminal, which reads as
    // empty for ever.
    if (HungUp()) return (lastError_ = EIO), -1;
    return 0;
}

bool SerialDevice::HungUp() {
    if (fd_ < 0) return false;
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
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
