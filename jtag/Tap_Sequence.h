// The TAP walk as pin bytes of a bit-bang adapter: every TCK period is two bytes
// (TCK low, then high; the target samples TMS and TDI on the rising edge), and a
// walk ends with TCK low again. The IR scan, the TDI-only DR scan and the read-back
// DR scan are all built from these three steps.
#pragma once
#include <cstdint>
#include <vector>

class Tap_Sequence {
  public:
    static constexpr uint8_t kTms = 0x04, kTck = 0x20, kTdi = 0x40;

    // `base`: the pin byte with TCK, TMS and TDI as the walk starts (usually low).
    explicit Tap_Sequence(uint8_t base) : base_(base) {}

    // One TCK period per TMS bit, lowest bit first, TDI low.
    Tap_Sequence& Move(unsigned tms_bits, int count) {
        for (int i = 0; i < count; ++i) Clock((tms_bits >> i) & 1 ? kTms : 0);
        return *this;
    }
    // Shifts `num_bits` of `data` on TDI, lowest first; with `leave`, TMS is high on
    // the last bit, so the walk leaves Shift-xR for Exit1-xR.
    Tap_Sequence& Shift(unsigned data, int num_bits, bool leave = true) {
        for (int i = 0; i < num_bits; ++i) {
            uint8_t p = (data >> i) & 1 ? kTdi : 0;
            if (leave && i == num_bits - 1) p |= kTms;
            Clock(p);
        }
        return *this;
    }
    // The last levels again with TCK low (the base when nothing was clocked yet).
    Tap_Sequence& Hold() {
        bytes_.push_back(static_cast<uint8_t>((bytes_.empty() ? base_ : bytes_.back()) & ~kTck));
        return *this;
    }

    const std::vector<uint8_t>& Bytes() const { return bytes_; }

  private:
    void Clock(uint8_t pins) {
        const uint8_t p = static_cast<uint8_t>(base_ | pins);
        bytes_.push_back(p);
        bytes_.push_back(static_cast<uint8_t>(p | kTck));
    }

    uint8_t base_;
    std::vector<uint8_t> bytes_;
};
