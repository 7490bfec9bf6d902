#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <fstream>
#include <string>
#include <vector>

#include "common/Options.h"
#include "platform/Clock.h"
#include "platform/DynLib.h"
#include "platform/FileStatus.h"
#include "platform/PortLister.h"
#include "platform/Pty.h"
#include "platform/SerialDevice.h"
#include "TestSupport.h"

namespace {

// A private virtual ports directory per test, so parallel tests never meet.
class PortsDir : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(ports_.Ok());
        dir_ = ports_.Path();
    }
    bool Exists(const std::string& file) const {
        platform::FileStatus st;
        return platform::GetFileStatus(dir_ + "/" + file, st);
    }
    void WriteEntry(const std::string& file, const std::string& body) {
        std::ofstream(dir_ + "/" + file) << body;
    }
    testsupport::VirtualPortsSandbox ports_;
    std::string dir_;
};

TEST_F(PortsDir, VirtualEntriesAreListedInFileOrderSkippingDeadPaths) {
    WriteEntry("b.port", "path=/dev/null\ndescription=Second\nvid=0x1F00\npid=0x2012\n");
    WriteEntry("a.port", "path=/dev/zero\ndescription=Orvane KELPUSB\nmanufacturer=Tarn\n");
    WriteEntry("c.port", "path=/dev/does-not-exist\n");
    WriteEntry("d.txt", "path=/dev/null\n");
    WriteEntry("e.port", "description=no path\n");

    auto ports = platform::ListSerialPorts();
    ASSERT_EQ(ports.size(), 2u);
    EXPECT_EQ(ports[0].comName, "COM1");
    EXPECT_EQ(ports[0].path, "/dev/zero");
    EXPECT_EQ(ports[0].friendlyName, "Orvane KELPUSB (/dev/zero)");
    EXPECT_FALSE(ports[0].hasUsbIds);
    EXPECT_EQ(ports[1].comName, "COM2");
    EXPECT_TRUE(ports[1].hasUsbIds);
    EXPECT_EQ(ports[1].vid, 0x1F00);
    EXPECT_EQ(ports[1].pid, 0x2012);
    EXPECT_TRUE(ports[1].isVirtual);
}

TEST_F(PortsDir, RegisterWritesAnEntryTheListerReadsBack) {
    platform::PortInfo info;
    info.path = "/dev/null";
    info.description = "WRENLINK";
    info.vid = 0x0B6A;
    info.pid = 0x4360;
    info.hasUsbIds = true;
    std::string file = platform::RegisterVirtualPort("wren", info);
    ASSERT_EQ(file, dir_ + "/wren.port");
    auto ports = platform::ListSerialPorts();
    ASSERT_EQ(ports.size(), 1u);
    EXPECT_EQ(ports[0].vid, 0x0B6A);
    EXPECT_EQ(ports[0].pid, 0x4360);
    platform::UnregisterVirtualPort(file);
    EXPECT_TRUE(platform::ListSerialPorts().empty());
}

// vkit-serial registers <name>.port for its pseudo-terminal and removes it on
// SIGTERM, even when a client stopped reading and its replies filled the terminal.
TEST_F(PortsDir, VkitSerialRegistersItsPortAndRemovesItWhenStopped) {
    testsupport::VkitSerialProcess serial("module");
    ASSERT_TRUE(serial.Started());
    auto ports = platform::ListSerialPorts();
    ASSERT_EQ(ports.size(), 1u);
    EXPECT_EQ(ports[0].path, serial.Path());
    EXPECT_NE(ports[0].friendlyName.find("Orvane"), std::string::npos);
    EXPECT_TRUE(Exists("module.port"));

    platform::SerialDevice dev;
    ASSERT_TRUE(dev.Open(serial.Path()));
    const std::vector<uint8_t> crs(4096, '\r');  // a banner each, never read
    dev.Write(crs.data(), crs.size());
    platform::SleepMs(200);
    serial.Stop();
    EXPECT_FALSE(Exists("module.port"));
}

// An entry whose server is gone is skipped: the terminal number it names may
// since belong to another program. Entries without a server still count.
TEST_F(PortsDir, EntriesOfDeadServersAreSkipped) {
    const pid_t child = fork();
    if (child == 0) _exit(0);
    ASSERT_GT(child, 0);
    waitpid(child, nullptr, 0);
    WriteEntry("dead.port", "path=/dev/null\nserver=" + std::to_string(child) + "\n");
    WriteEntry("live.port", "path=/dev/zero\nserver=" + std::to_string(getpid()) + "\n");
    WriteEntry("plain.port", "path=/dev/full\n");
    auto ports = platform::ListSerialPorts();
    ASSERT_EQ(ports.size(), 2u);
    EXPECT_EQ(ports[0].path, "/dev/zero");
    EXPECT_EQ(ports[0].serverPid, getpid());
    EXPECT_EQ(ports[1].path, "/dev/full");
}

// A second vkit-serial refuses the name a running one holds; once that one is
// gone (killed, entry left behind), the name is free again.
TEST_F(PortsDir, VkitSerialRefusesANameALiveServerHolds) {
    auto first = std::make_unique<testsupport::VkitSerialProcess>("module");
    ASSERT_TRUE(first->Started());
    testsupport::VkitSerialProcess second("module");
    EXPECT_FALSE(second.Started());
    ASSERT_EQ(platform::ListSerialPorts().size(), 1u);
    EXPECT_EQ(platform::ListSerialPorts()[0].path, first->Path());
    WriteEntry("module.port", "path=/dev/null\nserver=999999999\n");  // as if killed
    first.reset();
    testsupport::VkitSerialProcess third("module");
    EXPECT_TRUE(third.Started());
}

// An unplugged vkit-serial board hangs up on its client and leaves the
// listing; with replug_ms it comes back on a new terminal, healthy.
TEST_F(PortsDir, VkitSerialUnplugHangsUpAndReplugRegistersAgain) {
    testsupport::VkitSerialProcess serial("module:unplug_after=1:replug_ms=400");
    ASSERT_TRUE(serial.Started());
    platform::SerialDevice dev;
    ASSERT_TRUE(dev.Open(serial.Path()));
    const uint8_t cr = '\r';
    uint8_t buf[128];
    ASSERT_EQ(dev.Write(&cr, 1), 1);
    ASSERT_TRUE(dev.WaitReadable(2000));
    EXPECT_GT(dev.ReadAvailable(buf, sizeof buf), 0);  // the banner
    dev.Write(&cr, 1);                                  // the write that finds it gone
    long n = 0;
    for (int i = 0; i < 100 && n >= 0; ++i) {
        dev.WaitReadable(50);
        n = dev.ReadAvailable(buf, sizeof buf);
    }
    EXPECT_EQ(n, -1);
    EXPECT_TRUE(dev.HungUp());
    dev.Close();
    EXPECT_TRUE(platform::ListSerialPorts().empty());

    std::vector<platform::PortInfo> ports;
    for (int i = 0; i < 100 && ports.empty(); ++i) {
        platform::SleepMs(20);
        ports = platform::ListSerialPorts();
    }
    ASSERT_EQ(ports.size(), 1u);
    ASSERT_TRUE(dev.Open(ports[0].path));
    for (int i = 0; i < 3; ++i) ASSERT_EQ(dev.Write(&cr, 1), 1);  // no fault any more
    ASSERT_TRUE(dev.WaitReadable(2000));
    EXPECT_GT(dev.ReadAvailable(buf, sizeof buf), 0);
}

// The fallback folders (no TARN_VIRTUAL_PORTS_DIR) are read only when they are
// real folders of this user with mode 0700: an entry planted in a folder
// someone else made, or one others may write, is ignored, and nothing is
// registered there.
TEST(VirtualPortsDir, FallbackFolderIsTrustedOnlyWhenPrivate) {
    testsupport::TempDir runtime("tarn-xdg");
    ASSERT_TRUE(runtime.Ok());
    unsetenv("TARN_VIRTUAL_PORTS_DIR");
    setenv("TARN_SERIAL_PORTS", "virtual", 1);
    setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1);
    const std::string dir = runtime.Path() + "/tarn-virtual-ports";
    platform::PortInfo info;
    info.path = "/dev/null";

    // Made by the library itself: private, and used.
    ASSERT_FALSE(platform::RegisterVirtualPort("mine", info).empty());
    struct stat st {};
    ASSERT_EQ(::lstat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(platform::ListSerialPorts().size(), 1u);

    // Others may write it: ignored.
    ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
    EXPECT_TRUE(platform::ListSerialPorts().empty());
    std::string why;
    EXPECT_TRUE(platform::RegisterVirtualPort("other", info, &why).empty());
    EXPECT_FALSE(why.empty());
    ASSERT_EQ(::chmod(dir.c_str(), 0700), 0);
    EXPECT_EQ(platform::ListSerialPorts().size(), 1u);

    // Owned by someone else (as a user who made it first would own it): ignored.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
        EXPECT_TRUE(platform::ListSerialPorts().empty());
        ASSERT_EQ(::chown(dir.c_str(), 0, 0), 0);
    }

    // A symbolic link in its place, even to a private folder: ignored.
    testsupport::TempDir elsewhere("tarn-link");
    std::filesystem::remove_all(dir);
    ASSERT_EQ(::chmod(elsewhere.Path().c_str(), 0700), 0);
    std::ofstream(elsewhere.Path() + "/planted.port") << "path=/dev/null\n";
    ASSERT_EQ(::symlink(elsewhere.Path().c_str(), dir.c_str()), 0);
    EXPECT_TRUE(platform::ListSerialPorts().empty());
    unsetenv("XDG_RUNTIME_DIR");
}

// Real ports from a sysfs layout: ttyUSB below its USB interface, ttyACM as the
// interface, a serial-core port below its controller (Linux 6.5+), and 8250
// placeholders on the platform bus in both the old and the serial-core layout.
TEST(RealPorts, ReadsTheSysfsLayoutsOfUsbAndOnBoardPorts) {
    namespace fs = std::filesystem;
    testsupport::TempDir tmp;
    ASSERT_TRUE(tmp.Ok());
    const fs::path root = tmp.Path(), sys = root / "sys", dev = root / "dev";
    auto text = [](const fs::path& file, const std::string& value) {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << value << "\n";
    };
    // A device folder on `bus`, bound to `driver`.
    auto device = [&](const std::string& path, const std::string& bus, const std::string& driver) {
        const fs::path d = sys / "devices" / path, b = sys / "bus" / bus;
        fs::create_directories(d);
        fs::create_directories(b / "drivers" / driver);
        fs::create_directory_symlink(b, d / "subsystem");
        fs::create_directory_symlink(b / "drivers" / driver, d / "driver");
    };
    auto tty = [&](const std::string& name, const std::string& devicePath) {
        fs::create_directories(sys / "class/tty" / name);
        fs::create_directory_symlink(sys / "devices" / devicePath, sys / "class/tty" / name / "device");
        text(dev / name, "");
    };
    auto usb = [&](const std::string& path, const char* vid, const char* pid, const char* product) {
        text(sys / "devices" / path / "idVendor", vid);
        text(sys / "devices" / path / "idProduct", pid);
        text(sys / "devices" / path / "product", product);
        text(sys / "devices" / path / "manufacturer", "Tarn");
    };
    usb("usb1/1-1", "0403", "6001", "FT232R USB UART");
    device("usb1/1-1/1-1:1.0/ttyUSB0", "usb-serial", "ftdi_sio");
    tty("ttyUSB0", "usb1/1-1/1-1:1.0/ttyUSB0");
    usb("usb1/1-2", "1f00", "2012", "WRENLINK");
    device("usb1/1-2/1-2:1.0", "usb", "cdc_acm");
    tty("ttyACM0", "usb1/1-2/1-2:1.0");
    device("pnp0/00:00", "pnp", "serial");
    device("pnp0/00:00/00:00:0/00:00:0.0", "serial-base", "port");
    tty("ttyS0", "pnp0/00:00/00:00:0/00:00:0.0");
    device("platform/serial8250", "platform", "serial8250");
    device("platform/serial8250/serial8250:0/serial8250:0.1", "serial-base", "port");
    tty("ttyS1", "platform/serial8250/serial8250:0/serial8250:0.1");
    tty("ttyS2", "platform/serial8250");
    fs::create_directories(sys / "class/tty/tty0");  // a virtual console: no device

    auto ports = platform::ListRealPorts((sys / "class/tty").string(), dev.string());
    ASSERT_EQ(ports.size(), 3u);
    EXPECT_EQ(ports[0].friendlyName, "WRENLINK (" + (dev / "ttyACM0").string() + ")");
    EXPECT_TRUE(ports[0].hasUsbIds);
    EXPECT_EQ(ports[0].vid, 0x1F00);
    EXPECT_EQ(ports[0].pid, 0x2012);
    EXPECT_EQ(ports[1].friendlyName, "serial (" + (dev / "ttyS0").string() + ")");
    EXPECT_FALSE(ports[1].hasUsbIds);
    EXPECT_EQ(ports[2].friendlyName, "FT232R USB UART (" + (dev / "ttyUSB0").string() + ")");
    EXPECT_EQ(ports[2].vid, 0x0403);
    EXPECT_EQ(ports[2].manufacturer, "Tarn");
}

TEST(VirtualPortsDir, FallsBackThroughTheEnvironment) {
    setenv("TARN_VIRTUAL_PORTS_DIR", "/x/y", 1);
    EXPECT_EQ(platform::VirtualPortsDir(), "/x/y");
    unsetenv("TARN_VIRTUAL_PORTS_DIR");
    setenv("XDG_RUNTIME_DIR", "/run/user/7", 1);
    EXPECT_EQ(platform::VirtualPortsDir(), "/run/user/7/tarn-virtual-ports");
    unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(platform::VirtualPortsDir(), "/tmp/tarn-virtual-ports-" + std::to_string(getuid()));
}

TEST(SerialDevice, RoundTripsBytesThroughAPseudoTerminal) {
    platform::Pty pty;
    ASSERT_TRUE(pty.Open());
    platform::SerialDevice dev;
    ASSERT_TRUE(dev.Open(pty.SlavePath()));
    EXPECT_TRUE(dev.SetBaudRate(115200));
    EXPECT_TRUE(dev.SetBaudRate(625000));  // no termios constant for this one

    const uint8_t cmd[] = {0xC2, 0x01, 0x0D, 0x0A, 0x00};
    ASSERT_EQ(dev.Write(cmd, sizeof cmd), 5);
    ASSERT_TRUE(pty.WaitReadable(1000));
    uint8_t got[16];
    long n = 0;
    while (n < 5 && pty.WaitReadable(1000)) n += pty.Read(got + n, sizeof got - n);
    ASSERT_EQ(n, 5);  // raw: no CR/LF mapping, NUL kept
    EXPECT_EQ(0, memcmp(got, cmd, 5));

    uint8_t buf[8];
    EXPECT_EQ(dev.ReadAvailable(buf, sizeof buf), 0);  // nothing yet, returns at once
    const uint32_t t0 = platform::TickCountMs();
    EXPECT_FALSE(dev.WaitReadable(100));
    EXPECT_GE(platform::ElapsedMs(t0), 90u);

    const uint8_t reply[] = {1, 5, 44, 0xD2};
    ASSERT_TRUE(pty.Write(reply, sizeof reply));
    ASSERT_TRUE(dev.WaitReadable(1000));
    n = 0;
    while (n < 4 && dev.WaitReadable(1000)) n += dev.ReadAvailable(buf + n, sizeof buf - n);
    ASSERT_EQ(n, 4);
    EXPECT_EQ(buf[3], 0xD2);
    EXPECT_TRUE(dev.Purge(true, true));

    // Exclusive while open, released on close: vkit-serial keeps the terminal
    // open, so a flag left behind would refuse the next (non-root) opener.
    const int probe = ::open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(probe, 0);
    int exclusive = 0;
    ASSERT_EQ(::ioctl(probe, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 1);
    dev.Close();
    ASSERT_EQ(::ioctl(probe, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0);
    ::close(probe);
}

// A port held by one opener is refused to the next, root included (who passes
// TIOCEXCL): the lock file is the one Qt's serial port takes, LCK..<name>.
TEST(SerialDevice, LockFileRefusesASecondOpenerAndStaleLocksAreTakenOver) {
    platform::Pty pty;
    ASSERT_TRUE(pty.Open());
    const std::string lock = platform::SerialDevice::LockFilePath(pty.SlavePath());
    ASSERT_FALSE(lock.empty());
    std::string name = pty.SlavePath().substr(5);  // "pts/N" becomes "pts_N"
    name[name.find('/')] = '_';
    EXPECT_NE(lock.find("/LCK.." + name), std::string::npos) << lock;

    platform::SerialDevice first, second;
    ASSERT_TRUE(first.Open(pty.SlavePath()));
    platform::FileStatus st;
    EXPECT_TRUE(platform::GetFileStatus(lock, st));
    EXPECT_FALSE(second.Open(pty.SlavePath()));
    EXPECT_EQ(second.LastError(), EBUSY);
    first.Close();
    EXPECT_FALSE(platform::GetFileStatus(lock, st));

    // A lock file left by a process that is gone is stale: taken over.
    std::ofstream(lock) << "999999999\nghost\nhost\n";
    ASSERT_TRUE(second.Open(pty.SlavePath()));
    second.Close();
    // One whose holder runs (and keeps no flock, like an older locker) is honoured.
    std::ofstream(lock) << getppid() << "\nparent\nhost\n";
    EXPECT_FALSE(first.Open(pty.SlavePath()));
    std::remove(lock.c_str());
}

// A hung-up terminal (the other end closed, an adapter unplugged) makes reads
// fail at once instead of returning "nothing yet" for ever.
TEST(SerialDevice, HangUpFailsTheReadAtOnce) {
    platform::Pty pty;
    ASSERT_TRUE(pty.Open());
    platform::SerialDevice dev;
    ASSERT_TRUE(dev.Open(pty.SlavePath()));
    uint8_t b = 0;
    EXPECT_EQ(dev.ReadAvailable(&b, 1), 0);
    EXPECT_FALSE(dev.HungUp());
    pty.Close();
    const uint32_t t0 = platform::TickCountMs();
    EXPECT_TRUE(dev.WaitReadable(2000));
    EXPECT_LT(platform::ElapsedMs(t0), 1000u);
    EXPECT_TRUE(dev.HungUp());
    EXPECT_EQ(dev.ReadAvailable(&b, 1), -1);
    EXPECT_EQ(dev.LastError(), EIO);
}

TEST(SerialDevice, ReportsFailuresInsteadOfTouchingNothing) {
    platform::SerialDevice dev;
    EXPECT_FALSE(dev.Open("/dev/does-not-exist"));
    EXPECT_NE(dev.LastError(), 0);
    uint8_t b = 0;
    EXPECT_EQ(dev.ReadAvailable(&b, 1), -1);
    EXPECT_EQ(dev.Write(&b, 1), -1);
    EXPECT_FALSE(dev.SetDtr(true));
}

TEST(DynLib, MissingLibraryAndSymbolYieldNull) {
    EXPECT_EQ(platform::LoadLibrary("libdoes-not-exist.so"), nullptr);
    EXPECT_FALSE(platform::LastLoadError().empty());
    platform::LibHandle libc = platform::LoadLibrary("libc.so.6");
    ASSERT_NE(libc, nullptr);
    EXPECT_NE(platform::GetSymbol(libc, "strlen"), nullptr);
    EXPECT_EQ(platform::GetSymbol(libc, "no_such_function_here"), nullptr);
    platform::FreeLibrary(libc);
}

TEST(FileStatus, DescribesFilesAndMissingPaths) {
    platform::FileStatus st;
    EXPECT_FALSE(platform::GetFileStatus("/no/such/file", st));
    EXPECT_FALSE(st.exists);
    ASSERT_TRUE(platform::GetFileStatus("/tmp", st));
    EXPECT_TRUE(st.isDirectory);
    EXPECT_EQ(platform::AscTime(0).size(), 24u);
}

TEST(DeviceOptions, ParsesKindsOptionsAndEscapes) {
    auto list = vkit::ParseDeviceList("module:fw=1.5.43:native=0, tolva1:flaky=0x8000:noprompt,,");
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].kind, "module");
    EXPECT_EQ(list[0].Get("fw"), "1.5.43");
    EXPECT_EQ(list[0].GetInt("native", 0xFFFF), 0);
    EXPECT_EQ(list[1].GetInt("flaky", -1), 0x8000);
    EXPECT_EQ(list[1].Get("noprompt"), "1");
    EXPECT_EQ(list[1].GetInt("missing", 7), 7);
    auto b = vkit::ParseDeviceSpec("module:banner=\\x00Orvane\\x3a v1");
    EXPECT_EQ(b.GetEscaped("banner"), std::string("\0Orvane: v1", 11));
}

}  // namespace
