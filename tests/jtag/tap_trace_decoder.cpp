/*
 * Replays the virtual kit's pin trace through the JTAG TAP state machine to recover the scans the
 * adapter made and to report illegal pin sequences. DecodeTapTrace keeps one device's lines and
 * reads FT_Write byte lists and other call names. It feeds every written byte to Decoder, which
 * steps the state on each rising TCK edge, gathers TDI bits while shifting and records a TapScan
 * at each Update state. Between calls it checks where a write left the TAP and counts
 * FT_GetBitMode calls as TDO reads; at most 20 error messages are kept. IcdebugBytes then pulls
 * the byte carried by each DR scan made under instruction 2.
 */
#include "tap_trace_decoder.h"

#include <sstream>

namespace jtagtest {

namespace {

// The enumerators index both kNames and kNext, so their order must match those tables.
enum St { TLR, RTI, SDR, CDR, SHDR, E1DR, PDR, E2DR, UDR, SIR, CIR, SHIR, E1IR, PIR, E2IR, UIR };
const char* const kNames[] = {"Test-Logic-Reset", "Run-Test/Idle", "Select-DR",  "Capture-DR",
                              "Shift-DR",         "Exit1-DR",      "Pause-DR",   "Exit2-DR",
                              "Update-DR",        "Select-IR",     "Capture-IR", "Shift-IR",
                              "Exit1-IR",         "Pause-IR",      "Exit2-IR",   "Update-IR"};
// Next state for TMS 0 and TMS 1.
const St kNext[16][2] = {{RTI, TLR},   {RTI, SDR},  {CDR, SIR},   {SHDR, E1DR},
                         {SHDR, E1DR}, {PDR, UDR},  {PDR, E2DR},  {SHDR, UDR},
                         {RTI, SDR},   {CIR, TLR},  {SHIR, E1IR}, {SHIR, E1IR},
                         {PIR, UIR},   {PIR, E2IR}, {SHIR, UIR},  {RTI, SDR}};

// Pin masks within each written byte. The other bits, such as nRESET (0x10), do not affect
// decoding.
constexpr uint8_t kTck = 0x20, kTms = 0x04, kTdi = 0x40;

class Decoder {
  public:
    explicit Decoder(TapTraceReport& r) : r_(r) {}

    // Only a rising TCK edge clocks the TAP, and TMS/TDI must already hold their values from the
    // previous byte. For example, 0x14 followed by 0x34 is a rising edge with TMS 1 and TDI 0.
    void Byte(uint8_t b) {
        const bool rising = (b & kTck) && !(prev_ & kTck);
        if (rising) {
            if ((b & (kTms | kTdi)) != (prev_ & (kTms | kTdi)))
                Error("TMS/TDI changed together with the rising TCK edge");
            Edge(b & kTms, b & kTdi);
        }
        prev_ = b;
    }

    // A write may end in Run-Test/Idle or Test-Logic-Reset. It may stop in Shift-DR or Exit1-DR
    // only when the next call is another write or a TDO read that continues the scan.
    void EndOfWrite(const std::string& nextCall) {
        ++r_.writes;
        if (prev_ & kTck) Error("FT_Write left TCK high");
        if (st_ == RTI || st_ == TLR) return;
        if (st_ != SHDR && st_ != E1DR)
            Error(std::string("FT_Write left the TAP in ") + kNames[st_]);
        if (nextCall != "FT_Write" && nextCall != "FT_GetBitMode")
            Error(std::string("operation ended in ") + kNames[st_] + " before " + nextCall);
    }

    // TDO is only meaningful while Shift-DR is shifting, so a read in any other state is an error.
    void TdoRead() {
        ++r_.tdoReads;
        if (st_ != SHDR) Error(std::string("TDO read in ") + kNames[st_]);
    }

    void End() {
        if (st_ != RTI && st_ != TLR) Error(std::string("trace ends in ") + kNames[st_]);
    }

    // Keeps at most 20 messages, so a badly broken trace still gives a short report.
    void Error(const std::string& what) {
        if (r_.errors.size() < 20)
            r_.errors.push_back("line " + std::to_string(line) + ": " + what);
    }

    // Numbers the kept calls of the chosen device starting at 1; it is not the line number in the
    // trace text.
    size_t line = 0;

  private:
    // The TDI bit is taken before the state changes, so the edge that leaves Shift for Exit1 still
    // carries the last bit. Bits arrive least significant first, and bits past 32 are counted but
    // not stored.
    void Edge(bool tms, bool tdi) {
        if (st_ == SHDR || st_ == SHIR) {
            if (bits_ < 32) value_ |= static_cast<uint32_t>(tdi) << bits_;
            ++bits_;
        }
        const St from = st_;
        st_ = kNext[st_][tms ? 1 : 0];
        // Entering a Shift state from Capture or Exit2 clears the collected bits and value.
        if (st_ == SHDR && (from == CDR || from == E2DR)) Restart();
        if (st_ == SHIR && (from == CIR || from == E2IR)) Restart();
        // Test-Logic-Reset makes 3 the current instruction for the DR length checks.
        if (st_ == TLR) ir_ = 3;
        if (st_ == UDR || st_ == UIR) Update(st_ == UIR);
    }

    void Restart() {
        bits_ = 0;
        value_ = 0;
    }

    void Update(bool ir) {
        TapScan s;
        s.ir = ir;
        s.bits = bits_;
        s.value = value_;
        s.irAtScan = ir_;
        // IR scans must be 3 bits long. DR scans must be 10 bits under instruction 2, 3 bits under
        // instruction 4 and 1 bit otherwise.
        const int expected = ir ? 3 : (ir_ == 2 ? 10 : (ir_ == 4 ? 3 : 1));
        if (bits_ != expected)
            Error((ir ? std::string("IR") : "DR (IR " + std::to_string(ir_) + ")") + " scan of " +
                  std::to_string(bits_) + " bits, expected " + std::to_string(expected));
        // After an IR update, its low three bits become the instruction for the DR scans that
        // follow.
        if (ir) ir_ = static_cast<int>(value_ & 7);
        r_.scans.push_back(s);
    }

    TapTraceReport& r_;
    St st_ = TLR;
    uint8_t prev_ = 0;
    int ir_ = 3;
    int bits_ = 0;
    uint32_t value_ = 0;
};

struct Call {
    std::string fn;
    std::vector<uint8_t> bytes;
};

}  // namespace

// Takes bits 2 to 9 of each DR scan made under instruction 2. For example, the value 0x80 yields
// the byte 0x20.
std::vector<uint8_t> TapTraceReport::IcdebugBytes() const {
    std::vector<uint8_t> out;
    for (const TapScan& s : scans)
        if (!s.ir && s.irAtScan == 2) out.push_back(static_cast<uint8_t>((s.value >> 2) & 0xFF));
    return out;
}

// Only lines beginning with "dev=<device> " are used. For FT_Write, the hex words up to "->" are
// the bytes written; other calls keep just their name.
TapTraceReport DecodeTapTrace(const std::string& traceText, const std::string& device) {
    std::vector<Call> calls;
    std::istringstream in(traceText);
    std::string line;
    const std::string prefix = "dev=" + device + " ";
    while (std::getline(in, line)) {
        if (line.compare(0, prefix.size(), prefix) != 0) continue;
        std::istringstream words(line.substr(prefix.size()));
        Call c;
        words >> c.fn;
        if (c.fn == "FT_Write") {
            std::string w;
            while (words >> w && w != "->")
                c.bytes.push_back(static_cast<uint8_t>(std::stoul(w, nullptr, 16)));
        }
        calls.push_back(c);
    }
    TapTraceReport report;
    Decoder d(report);
    for (size_t i = 0; i < calls.size(); ++i) {
        d.line = i + 1;
        if (calls[i].fn == "FT_Write") {
            for (uint8_t b : calls[i].bytes) d.Byte(b);
            // The last call is given "the end" as the next call, so a scan left open there is
            // reported.
            d.EndOfWrite(i + 1 < calls.size() ? calls[i + 1].fn : "the end");
        } else if (calls[i].fn == "FT_GetBitMode") {
            d.TdoRead();
        }
    }
    // The whole trace must finish in Run-Test/Idle or Test-Logic-Reset.
    d.End();
    return report;
}

}  // namespace jtagtest
