// The adapter's pin bytes for each TAP operation, byte for byte as the protocol lays
// them out (b = nRESET high, TCK/TMS/TDI low; clock(x) = x, x|TCK), through the D2XX
// library loaded by name and its trace.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "JTAG_TAP_USB_KELPUSB.h"
#include "TestSupport.h"
#include "program_runner.h"

namespace jtagtest {
namespace {

std::vector<std::string> Writes(const std::string& trace) {
    std::vector<std::string> out;
    size_t at = 0;
    while ((at = trace.find("dev=0 FT_Write ", at)) != std::string::npos) {
        at += 15;
        out.push_back(trace.substr(at, trace.find('\n', at) - at));
    }
    return out;
}

TEST(TapSequence, EachOperationWritesItsPrescribedBytes) {
    testsupport::TempDir dir("tarn-tap");
    const std::string trace = dir.Path() + "/trace.txt";
    setenv("TARN_FTD2XX_LIBRARY", TARN_LIB_DIR "/libvkit_ftd2xx.so", 1);
    setenv("VKIT_DEVICES", "pinloop", 1);
    setenv("VKIT_TRACE", trace.c_str(), 1);
    JTAG_TAP_USB_KELPUSB hw;
    ASSERT_TRUE(hw.Connect_TOLV_Bootloader_USB(0));
    hw.RESET_Pin(false);
    hw.TAP_reset();
    hw.TAP_IR_scan(IR_INST_SYSPROG);
    hw.TAP_DR_TDI_scan_raw(5, 3);
    hw.TAP_DR_TDI_scan_raw(0x203, 10);
    hw.TAP_DR_scan_raw(6, 3);
    hw.Disconnect();

    const std::vector<std::string> expected = {
        "10",
        // TAP reset: b, five TMS-high clocks, one low, b.
        "10 14 34 14 34 14 34 14 34 14 34 10 30 10",
        // IR scan of 4: idle, select DR, select IR, capture, shift, 0 0 1+TMS, update, idle.
        "10 30 14 34 14 34 10 30 10 30 10 30 10 30 54 74 14 34 10 30 10",
        // DR scan of 3 bits, 101.
        "10 30 14 34 10 30 10 30 50 70 10 30 54 74 14 34 10 30 10",
        // DR scan of 10 bits, 1100000001.
        "10 30 14 34 10 30 10 30 50 70 50 70 10 30 10 30 10 30 10 30 10 30 10 30 10 30 54 74 "
        "14 34 10 30 10",
        // Read-back scan of 3 bits, 011: into Shift-DR, three bits, out through Update-DR.
        "10 30 14 34 10 30 10 30 10",
        "10 30 10",
        "50 70 50",
        "54 74 54",
        "14 34 10 30 10",
    };
    EXPECT_EQ(Writes(ReadFile(trace)), expected);
}

}  // namespace
}  // namespace jtagtest
