// An independent JTAG TAP decoder for VKIT_TRACE files: replays the pin bytes of
// every FT_Write (TCK 0x20, TMS 0x04, TDI 0x40), checks the walk and records the
// IR and DR values shifted in.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace jtagtest {

struct TapScan {
    bool ir = false;
    int bits = 0;        // bits shifted since the last Capture or resumed Shift
    uint32_t value = 0;  // the value at Update
    int irAtScan = 0;    // the instruction selecting the data register
};

struct TapTraceReport {
    std::vector<TapScan> scans;
    std::vector<std::string> errors;  // empty when every rule held
    size_t writes = 0;
    size_t tdoReads = 0;
    // The bytes carried by ICDEBUG data scans (bits 2-9), in order.
    std::vector<uint8_t> IcdebugBytes() const;
};

// Rules: TMS and TDI are stable across each rising TCK edge; each FT_Write ends
// with TCK low, in Run-Test/Idle or (inside a read-back scan) in Shift-DR or
// Exit1-DR, and then only FT_Write or FT_GetBitMode may follow; TDO is read only
// in Shift-DR; IR scans shift 3 bits, ICDEBUG (IR 2) scans 10 and SYSPROG (IR 4)
// scans 3; the trace ends in Run-Test/Idle or Test-Logic-Reset.
TapTraceReport DecodeTapTrace(const std::string& traceText, const std::string& device = "0");

}  // namespace jtagtest
