// The library against the virtual interface module: over D2XX (libvkit_ftd2xx.so
// loaded by name) and over a pseudo-terminal (vkit-serial, or a stand-in that
// floods the buffers). Each case runs in its own process.
#include "TARNCOMM.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "TarnLibrary.h"
#include "TestSupport.h"
#include "platform/PortLister.h"
#include "platform/Pty.h"

namespace {

const std::string kD2xx = std::string(TARN_LIB_DIR) + "/libvkit_ftd2xx.so";

// A private virtual ports directory, and no D2XX library unless a case sets one.
class Library : public ::testing::Test {
  protected:
    // Each case starts with the library variable aimed at a file inside its own sandbox directory.
    // A set variable is used as given, so no installed default library is chosen.
    void SetUp() override {
        ASSERT_TRUE(ports_.Ok());
        setenv("TARN_FTD2XX_LIBRARY", (ports_.Path() + "/none.so").c_str(), 1);
    }
    void UseD2xx(const char* devices) {
        // When the kit's library is not readable, the case is marked skipped and neither variable
        // is set.
        if (access(kD2xx.c_str(), R_OK) != 0) GTEST_SKIP() << "no " << kD2xx;
        setenv("TARN_FTD2XX_LIBRARY", kD2xx.c_str(), 1);
        setenv("VKIT_DEVICES", devices, 1);
    }
    // Starts vkit-serial and returns the pseudo-terminal path it prints.
    std::string StartVkitSerial(const char* board) {
        // Replacing serial_ ends any process started earlier in the case; callers treat an empty
        // path as a failed start.
        serial_ = std::make_unique<testsupport::VkitSerialProcess>(board);
        return serial_->Path();
    }
    testsupport::VirtualPortsSandbox ports_;
    std::unique_ptr<testsupport::VkitSerialProcess> serial_;
};

// Returns "" when the banner cannot be read, so a failure compares unequal to any expected banner.
std::string Banner() {
    char buf[300] = {};
    return TarnBoardGetBanner(buf, sizeof buf) ? buf : "";
}

// ---- D2XX ------------------------------------------------------------------

struct UsbCase {
    const char* devices;
    int baud;      // the rate the search settles on
    bool dtrHigh;  // the reset polarity it finds
};

// Names the case in ctest's listing by what it exercises.
void PrintTo(const UsbCase& c, std::ostream* os) {
    *os << c.devices;
}

class UsbModule : public Library, public ::testing::WithParamInterface<UsbCase> {};

// The search must settle on the case's rate and reset polarity, and then accept a banner that
// starts with "Orvane".
TEST_P(UsbModule, SearchFindsRateAndResetPolarity) {
    UseD2xx(GetParam().devices);
    ASSERT_TRUE(TarnBoardConnect());
    EXPECT_EQ(TarnBoardGetBaud(), GetParam().baud);
    // The polarity is read straight from the USB connection object, since no exported call reports
    // it.
    EXPECT_EQ(tarn::TheUSBConnection().bResetOnDTRhigh, GetParam().dtrHigh);
    EXPECT_EQ(Banner().rfind("Orvane", 0), 0u) << Banner();
    // The polarity found serves the next reset too.
    TarnBoardReset();
    // After the reset the module replies with more than four characters and is still connected.
    EXPECT_GT(TarnCommResultCharCount(), 4u);
    EXPECT_TRUE(TarnBoardConnected());
}

// Without options the search settles on 921600 with DTR low; each option changes just the rate,
// the polarity, or the ids listed.
INSTANTIATE_TEST_SUITE_P(Options, UsbModule,
                         ::testing::Values(UsbCase{"module", 921600, false},
                                           UsbCase{"module:reset=high", 921600, true},
                                           UsbCase{"module:baud=460800", 460800, false},
                                           UsbCase{"module:baud=115200:reset=high", 115200, true},
                                           // the kit's vendor id, listed once announced
                                           UsbCase{"module:vid=0x0b6a:pid=0x434d", 921600, false}));

TEST_F(Library, UsbModuleVersionBannerRepairAndPins) {
    // The banner begins with a zero byte, which the expected value shows is dropped.
    UseD2xx("module:fw=1.5.43:banner=\\x00Orvane test\\x0d\\x0a");
    ASSERT_TRUE(TarnBoardConnectAnyUSB());
    EXPECT_EQ(Banner(), "Orvane test\r\n");
    EXPECT_TRUE(TarnBoardConfirmFirmwareVersion(1, 5, 43));
    // A version check passes only on an exact match: one patch higher is refused.
    EXPECT_FALSE(TarnBoardConfirmFirmwareVersion(1, 5, 44));
    uint16_t vid = 0, pid = 0;
    char serial[96], description[96];
    ASSERT_TRUE(TarnBoardGetUSBDeviceInfo(&vid, &pid, serial, description));
    EXPECT_NE(std::string(description).find("Orvane"), std::string::npos);
    // Pin 3 is the VX7100's FLTB line (high: no fault); the others follow writes.
    EXPECT_TRUE(TarnPinRead(3));
    EXPECT_FALSE(TarnPinRead(5));
    TarnPinWrite(5, 1);
    // Pin 5 reads back the value just written.
    EXPECT_TRUE(TarnPinRead(5));
    EXPECT_TRUE(TarnSetUSB_Latency(1));
}

TEST_F(Library, UsbFaultPullsFltbLow) {
    UseD2xx("module:ot=1");
    ASSERT_TRUE(TarnBoardConnect());
    // With the ot option the module's FLTB line reads low, the fault state.
    EXPECT_FALSE(TarnPinRead(3));
}

TEST_F(Library, UsbGarbageBeforeTheBannerIsDropped) {
    UseD2xx("module:banner=\\x55\\xAAOrvane KELPUSB\\x0d\\x0a");
    ASSERT_TRUE(TarnBoardConnect());
    EXPECT_EQ(Banner(), "Orvane KELPUSB\r\n");
}

TEST_F(Library, UsbForeignBannerIsRefusedAndThePortClosed) {
    UseD2xx("module:banner=Hello\\x0d\\x0a");
    // With automatic baud off, only the fixed rate is tried, so the foreign banner is refused at
    // that rate alone.
    TarnBoardAutoBaud(false);
    TarnBoardSetBaud(921600);
    EXPECT_FALSE(TarnBoardConnect());
    EXPECT_FALSE(TarnBoardConnected());
    // With no connection, the banner call fails even when given no buffer at all.
    EXPECT_FALSE(TarnBoardGetBanner(nullptr, 0));
    // The same module is accepted once any banner is.
    TarnBoardBannerRequiresPrefix("");
    EXPECT_TRUE(TarnBoardConnect());
}

// ---- pseudo-terminal -------------------------------------------------------

TEST_F(Library, VkitSerialModuleAnswersThroughTheSerialSearch) {
    ASSERT_FALSE(StartVkitSerial("module:fw=1.5.44").empty());
    ASSERT_TRUE(TarnBoardConnect());
    // The serial search reached the module through the pseudo-terminal, not through D2XX.
    EXPECT_EQ(tarn::TheRS232Connection().Type(), ct_TARN232);
    EXPECT_EQ(Banner(), "Orvane KELPUSB interface module firmware v1.5.44\r\n");
    EXPECT_TRUE(TarnBoardConfirmFirmwareVersion(1, 5, 44));
    EXPECT_FALSE(TarnBoardConfirmFirmwareVersion(1, 5, 45));
    EXPECT_TRUE(TarnPinRead(3));
    // Unknown commands are ignored: nothing comes back.
    const uint8_t unknown[] = {0x42, 0x43};
    // The write succeeds even though no reply comes back.
    EXPECT_TRUE(TarnCommStringWrite(unknown, 2, 1));
    EXPECT_EQ(TarnCommResultCharCount(), 0u);
    // A command split over two writes is still understood.
    const uint8_t head[] = {0xC2};
    EXPECT_TRUE(TarnCommStringWrite(head, 1, 0));
    const uint8_t tail[] = {0x01};
    // The second half completes the command, and its four-character reply arrives.
    EXPECT_TRUE(TarnCommStringWrite(tail, 1, 4));
    EXPECT_EQ(TarnCommResultCharCount(), 4u);
    EXPECT_EQ(TarnCommResultChar(3), 0xD2);
}

// A stand-in that answers a carriage return with an oversized banner and 0x77
// with more bytes than the reply buffer holds.
class Flood {
  public:
    // The pseudo-terminal is opened and registered as a virtual port before the thread starts, so
    // the library's serial search can find it.
    Flood() {
        pty_.Open();
        platform::PortInfo info;
        info.path = pty_.SlavePath();
        info.description = "Orvane flood";
        platform::RegisterVirtualPort("flood", info);
        thread_ = std::thread([this] { Serve(); });
    }
    ~Flood() {
        // Serve checks the flag at least every 20 ms, so join returns soon after it is set.
        stop_ = true;
        thread_.join();
    }

  private:
    void Serve() {
        while (!stop_) {
            if (!pty_.WaitReadable(20)) continue;
            uint8_t buf[64];
            // A non-positive result leaves the loop below empty, and nothing is written back.
            long n = pty_.Read(buf, sizeof buf);
            for (long i = 0; i < n; ++i) {
                if (buf[i] == 0x0D) {
                    // The banner is 606 bytes: "Orvane" plus 600 filler bytes.
                    std::string banner = "Orvane" + std::string(600, 'x');
                    pty_.Write(reinterpret_cast<const uint8_t*>(banner.data()), banner.size());
                } else if (buf[i] == 0x77) {
                    std::string flood(2500, 'y');
                    pty_.Write(reinterpret_cast<const uint8_t*>(flood.data()), flood.size());
                }
            }
        }
    }
    platform::Pty pty_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST_F(Library, OversizedBannerAndReplyStayInTheirBuffers) {
    Flood flood;
    ASSERT_TRUE(TarnBoardConnectAnyRS232());
    const std::string banner = Banner();
    // Only 255 of the banner's 606 characters are kept.
    EXPECT_EQ(banner.size(), 255u);
    EXPECT_EQ(banner.rfind("Orvane", 0), 0u);
    // Seven bytes hold "Orvane" and its terminator exactly.
    char exact[7];
    EXPECT_TRUE(TarnBoardGetBanner(exact, sizeof exact));
    EXPECT_STREQ(exact, "Orvane");
    char name[4];
    // A four-byte buffer receives the first three characters of the port name and a terminator.
    EXPECT_TRUE(TarnBoardGetPortName(name, sizeof name));
    EXPECT_STREQ(name, "\\\\.");
    const uint8_t ask[] = {0x77};
    EXPECT_TRUE(TarnCommStringWrite(ask, 1, 3000));
    // Of the 2500 bytes sent, the reply keeps 1999; index 1999, past the end, reads as 0.
    EXPECT_EQ(TarnCommResultCharCount(), 1999u);
    EXPECT_EQ(TarnCommResultChar(1998), 'y');
    EXPECT_EQ(TarnCommResultChar(1999), 0);
}

TEST_F(Library, BannerPrefixIsKeptToThirtyTwoCharactersAndCopiedTerminated) {
    const std::string longPrefix(40, 'P');
    // A 40-character prefix is stored as 32, and the call returns the stored text.
    EXPECT_EQ(std::strlen(TarnBoardBannerRequiresPrefix(longPrefix.c_str())), 32u);
    char small[5];
    // A five-byte buffer receives four characters and a terminator.
    EXPECT_STREQ(TarnBoardBanner_GetRequiredPrefix(small, sizeof small), "PPPP");
    TarnBoardBannerRequiresPrefix("Orvane");
    char big[40];
    EXPECT_STREQ(TarnBoardBanner_GetRequiredPrefix(big, sizeof big), "Orvane");
}

TEST_F(Library, WithoutABoardEveryOperationAnswersZero) {
    EXPECT_FALSE(TarnBoardConnect());
    EXPECT_FALSE(TarnBoardConnected());
    const uint8_t cmd[] = {0xC2, 0x01};
    EXPECT_FALSE(TarnCommStringWrite(cmd, 2, 4));
    EXPECT_EQ(TarnCommResultCharCount(), 0u);
    EXPECT_FALSE(TarnPinRead(3));
    EXPECT_FALSE(TarnBoardConfirmFirmwareVersion(0, 0, 0));
    EXPECT_EQ(TarnCommCTS(), 0);
    EXPECT_FALSE(TarnSetUSB_Latency(1));
    EXPECT_FALSE(TarnBoardSetBaud(9600));
    // The rate is recorded even though setting it fails with no board connected.
    EXPECT_EQ(TarnBoardGetBaud(), 9600);
    char buf[8] = "keep";
    EXPECT_FALSE(TarnBoardGetPortName(buf, sizeof buf));
    // A failed port-name query leaves the caller's buffer untouched.
    EXPECT_STREQ(buf, "keep");
}

}  // namespace
