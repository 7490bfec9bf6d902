// Link faults of the interface module, injected by the virtual kit (device
// options of vkit/common/LinkFaults) on both transports: the D2XX library
// loaded by name and vkit-serial's pseudo-terminal. Whatever the fault, a call
// fails clearly and soon, never reports another reply's value as success, and
// an unplugged module reads as disconnected. Also: calls from two threads, and
// reconnecting to the same port by its path.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <tuple>

#include "TARNCOMM.h"
#include "TestSupport.h"
#include "platform/SerialDevice.h"

namespace {

using Clock = std::chrono::steady_clock;
const std::string kD2xx = std::string(TARN_LIB_DIR) + "/libvkit_ftd2xx.so";
constexpr uint8_t kChip = 0x2A;

long MsSince(Clock::time_point t0) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
}

// Power-on values of VX7100 registers, none of which is a status byte.
struct Register {
    uint8_t reg, value;
};
constexpr Register kRegs[] = {{0x00, 0x61}, {0x03, 0x08}, {0x12, 0x0F}, {0x13, 0x10}};

enum class Transport { D2xx, Pty };

class Faults : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(ports_.Ok());
        setenv("TARN_FTD2XX_LIBRARY", (ports_.Path() + "/none.so").c_str(), 1);
    }
    // Connects to a module with `options` on `t`.
    bool Connect(Transport t, const std::string& options) {
        const std::string board = "module" + (options.empty() ? "" : ":" + options);
        if (t == Transport::D2xx) {
            setenv("TARN_FTD2XX_LIBRARY", kD2xx.c_str(), 1);
            setenv("VKIT_DEVICES", board.c_str(), 1);
            return TarnBoardConnectAnyUSB();
        }
        serial_ = std::make_unique<testsupport::VkitSerialProcess>(board);
        return serial_->Started() && TarnBoardConnectAnyRS232();
    }
    testsupport::VirtualPortsSandbox ports_;
    std::unique_ptr<testsupport::VkitSerialProcess> serial_;
};

// What a run of register reads must show under a fault.
enum class Outcome {
    AllRight,     // every read succeeds with the right value
    FirstFails,   // the first read after connecting fails, the rest are right
    NoneSucceed,  // every read fails
    Unplugs,      // reads are right until one fails; the module is then gone
};

struct FaultCase {
    const char* options;
    Outcome outcome;
};

void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.options;
}

class FaultTable : public Faults,
                   public ::testing::WithParamInterface<std::tuple<Transport, FaultCase>> {};

// Connecting takes two replies on both transports (the banner and the native
// command query), so fault_from=3 is the first read after connecting.
TEST_P(FaultTable, ClearFailureNoHangNoWrongSuccess) {
    const Transport t = std::get<0>(GetParam());
    const FaultCase c = std::get<1>(GetParam());
    ASSERT_TRUE(Connect(t, c.options));
    int good = 0, failed = 0, firstFailure = -1;
    bool goneSeen = false;
    // An unplug waits for its time: read on (a little apart) until the module is gone.
    const int reads = c.outcome == Outcome::Unplugs ? 60 : 12;
    for (int i = 0; i < reads && !(goneSeen && failed > 2); ++i) {
        if (c.outcome == Outcome::Unplugs)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const Register& r = kRegs[i % 4];
        uint8_t v = 0xEE;
        const auto t0 = Clock::now();
        const bool ok = TarnSMBusReadByte(kChip, r.reg, &v);
        // No call outlasts the reply time-out by much, whatever the fault.
        EXPECT_LT(MsSince(t0), 2000) << "read " << i;
        if (ok) {
            EXPECT_EQ(v, r.value) << "read " << i << " of register " << int(r.reg)
                                  << " succeeded with a wrong value";
            ++good;
            EXPECT_FALSE(goneSeen) << "a read succeeded after the module was gone";
        } else {
            ++failed;
            if (firstFailure < 0) firstFailure = i;
            if (!TarnBoardConnected()) goneSeen = true;
        }
    }
    switch (c.outcome) {
        case Outcome::AllRight:
            EXPECT_EQ(failed, 0);
            EXPECT_TRUE(TarnBoardConnected());
            break;
        case Outcome::FirstFails:
            EXPECT_EQ(firstFailure, 0);
            EXPECT_EQ(failed, 1);
            EXPECT_TRUE(TarnBoardConnected());
            break;
        case Outcome::NoneSucceed:
            EXPECT_EQ(good, 0);
            break;
        case Outcome::Unplugs:
            EXPECT_GT(good, 0);
            EXPECT_GT(failed, 0);
            EXPECT_TRUE(goneSeen);
            EXPECT_FALSE(TarnBoardConnected());
            break;
    }
}

const FaultCase kFaultCases[] = {
    {"fragment=1:gap_ms=40:fault_from=3", Outcome::AllRight},
    {"stray=\\x55\\x00:fault_from=3:fault_count=1", Outcome::FirstFails},
    {"silent=1:fault_from=3:fault_count=1", Outcome::FirstFails},
    {"late_ms=600:fault_from=3:fault_count=1", Outcome::FirstFails},
    {"late_ms=600:fault_from=3", Outcome::NoneSucceed},
    {"silent=1:fault_from=3", Outcome::NoneSucceed},
    {"unplug_after=6", Outcome::Unplugs},
    {"unplug_ms=2000", Outcome::Unplugs},
};

INSTANTIATE_TEST_SUITE_P(LinkFaults, FaultTable,
                         ::testing::Combine(::testing::Values(Transport::D2xx, Transport::Pty),
                                            ::testing::ValuesIn(kFaultCases)),
                         [](const ::testing::TestParamInfo<FaultTable::ParamType>& info) {
                             std::string name =
                                 std::get<0>(info.param) == Transport::D2xx ? "D2xx_" : "Pty_";
                             for (const char* p = std::get<1>(info.param).options; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

// A banner that trickles in is read whole; its tail does not answer the
// native-command query (which would switch the native commands off).
TEST_F(Faults, SlowBannerIsReadWholeOnBothTransports) {
    for (Transport t : {Transport::D2xx, Transport::Pty}) {
        ASSERT_TRUE(Connect(t, "fragment=10:gap_ms=80:fault_count=1"));
        char buf[300] = {};
        ASSERT_TRUE(TarnBoardGetBanner(buf, sizeof buf));
        EXPECT_EQ(std::string(buf), "Orvane KELPUSB interface module firmware v1.6.0\r\n");
        EXPECT_TRUE(TarnSupportsNativeSMBusCommands());
        TarnBoardDisconnect();
        serial_.reset();
    }
}

// A hung-up terminal fails the waiting read at once instead of spinning out
// its time-out, and the library reports the module gone.
TEST_F(Faults, HangUpIsALostConnection) {
    ASSERT_TRUE(Connect(Transport::Pty, "unplug_after=2"));
    uint8_t v = 0;
    EXPECT_FALSE(TarnSMBusReadByte(kChip, 0x00, &v));
    EXPECT_FALSE(TarnBoardConnected());
    const auto t0 = Clock::now();
    EXPECT_FALSE(TarnSMBusReadByte(kChip, 0x00, &v));
    EXPECT_LT(MsSince(t0), 100);
}

// Two threads reading different registers at once: each call is atomic, so
// no thread ever gets the other's reply as its own.
TEST_F(Faults, TwoThreadsNeverGetEachOthersReplies) {
    for (Transport t : {Transport::D2xx, Transport::Pty}) {
        ASSERT_TRUE(Connect(t, ""));
        std::atomic<int> wrong{0}, good{0};
        auto reader = [&](Register r) {
            const auto t0 = Clock::now();
            while (MsSince(t0) < 1500) {
                uint8_t v = 0;
                if (!TarnSMBusReadByte(kChip, r.reg, &v)) continue;
                if (v == r.value)
                    ++good;
                else
                    ++wrong;
            }
        };
        std::thread a(reader, kRegs[0]), b(reader, kRegs[3]);
        a.join();
        b.join();
        EXPECT_EQ(wrong.load(), 0);
        EXPECT_GT(good.load(), 10);
        TarnBoardDisconnect();
        serial_.reset();
    }
}

// TarnBoardAutoPort(false) opens the port it connected before by its path,
// wherever the listing now puts it, and fails when that port is gone.
TEST_F(Faults, FixedPortReopensTheSameDevice) {
    testsupport::VkitSerialProcess first("module:fw=1.5.43");
    ASSERT_TRUE(first.Started());
    ASSERT_TRUE(TarnBoardConnectAnyRS232());
    TarnBoardDisconnect();
    // A board that lists ahead of the first one ("a..." before "module").
    testsupport::VkitSerialProcess ahead("module:fw=1.6.0", "a-module");
    ASSERT_TRUE(ahead.Started());
    TarnBoardAutoPort(false);
    ASSERT_TRUE(TarnBoardConnectAnyRS232());
    EXPECT_FALSE(TarnBoardConfirmFirmwareVersion(1, 5, 44)) << "connected to the other board";
    EXPECT_TRUE(TarnBoardConfirmFirmwareVersion(1, 5, 43));
    TarnBoardDisconnect();
    first.Stop();
    const auto t0 = Clock::now();
    EXPECT_FALSE(TarnBoardConnectAnyRS232());
    EXPECT_LT(MsSince(t0), 2000);
    EXPECT_FALSE(TarnBoardConnected());
    TarnBoardAutoPort(true);
}

// The same over D2XX: the device is found again by its serial number; once
// it is unplugged, the module that moves up to its index is not taken for it.
TEST_F(Faults, FixedPortReopensTheSameUsbDeviceOrFailsWhenGone) {
    setenv("TARN_FTD2XX_LIBRARY", kD2xx.c_str(), 1);
    setenv("VKIT_DEVICES", "module:serial=KELP42:unplug_after=6,module:fw=1.5.43", 1);
    ASSERT_TRUE(TarnBoardConnectAnyUSB());
    EXPECT_TRUE(TarnBoardConfirmFirmwareVersion(1, 6, 0));
    TarnBoardDisconnect();
    TarnBoardAutoPort(false);
    ASSERT_TRUE(TarnBoardConnectAnyUSB());
    uint8_t v = 0;
    for (int i = 0; i < 50 && TarnSMBusReadByte(kChip, 0x00, &v); ++i) {
    }
    EXPECT_FALSE(TarnBoardConnected());
    const auto t0 = Clock::now();
    EXPECT_FALSE(TarnBoardConnectAnyUSB());
    EXPECT_LT(MsSince(t0), 1000);
    TarnBoardAutoPort(true);
}

// A program that exits while connected leaves no lock file behind.
TEST_F(Faults, ExitReleasesTheSerialPortsLockFile) {
    serial_ = std::make_unique<testsupport::VkitSerialProcess>("module");
    ASSERT_TRUE(serial_->Started());
    const std::string lock = platform::SerialDevice::LockFilePath(serial_->Path());
    ASSERT_FALSE(lock.empty());
    const pid_t child = fork();
    if (child == 0) {
        const bool ok = TarnBoardConnectAnyRS232() && access(lock.c_str(), F_OK) == 0;
        std::exit(ok ? 0 : 1);  // exit handlers run, as at the end of main
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child did not connect with the lock held";
    EXPECT_NE(access(lock.c_str(), F_OK), 0) << lock << " left behind";
}

// The serial search reports its progress ("Skipping COMn", ...) in the debug
// trace: a program using the library keeps a clean standard output.
TEST_F(Faults, SerialSearchKeepsStandardOutputClean) {
    serial_ = std::make_unique<testsupport::VkitSerialProcess>("module", "zz-module");
    ASSERT_TRUE(serial_->Started());
    testsupport::VkitSerialProcess other("wren-text");
    ASSERT_TRUE(other.Started());
    ::testing::internal::CaptureStdout();
    const bool ok = TarnBoardConnectAnyRS232();
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(ok);
    EXPECT_EQ(out, "");
}

}  // namespace
