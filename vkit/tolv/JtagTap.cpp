/*
 * Models a JTAG test access port driven by pin writes. Drive turns rising TCK edges into ClockEdge
 * calls. ClockEdge runs the actions of the state being left, advances the state with Next on TMS,
 * then runs the actions of the state entered. The attached Device supplies each instruction's
 * data-register length and capture value and receives updates. Tdo presents the low bit of the
 * shift register while shifting.
 */
#include "tolv/JtagTap.h"

namespace vkit {

JtagTap::JtagTap(Wiring wiring, int irLength, int irResetValue, Device& device)
    : wiring_(wiring),
      irLength_(irLength),
      irReset_(irResetValue),
      device_(device),
      ir_(irResetValue) {}

// This is the standard TAP state diagram: five clocks with TMS high reach TestLogicReset from any
// state.
JtagTap::State JtagTap::Next(State s, bool tms) {
    using S = State;
    switch (s) {
        case S::TestLogicReset:
            return tms ? S::TestLogicReset : S::RunTestIdle;
        case S::RunTestIdle:
            return tms ? S::SelectDR : S::RunTestIdle;
        case S::SelectDR:
            return tms ? S::SelectIR : S::CaptureDR;
        case S::CaptureDR:
            return tms ? S::Exit1DR : S::ShiftDR;
        case S::ShiftDR:
            return tms ? S::Exit1DR : S::ShiftDR;
        case S::Exit1DR:
            return tms ? S::UpdateDR : S::PauseDR;
        case S::PauseDR:
            return tms ? S::Exit2DR : S::PauseDR;
        case S::Exit2DR:
            return tms ? S::UpdateDR : S::ShiftDR;
        case S::UpdateDR:
            return tms ? S::SelectDR : S::RunTestIdle;
        case S::SelectIR:
            return tms ? S::TestLogicReset : S::CaptureIR;
        case S::CaptureIR:
            return tms ? S::Exit1IR : S::ShiftIR;
        case S::ShiftIR:
            return tms ? S::Exit1IR : S::ShiftIR;
        case S::Exit1IR:
            return tms ? S::UpdateIR : S::PauseIR;
        case S::PauseIR:
            return tms ? S::Exit2IR : S::PauseIR;
        case S::Exit2IR:
            return tms ? S::UpdateIR : S::ShiftIR;
        case S::UpdateIR:
            return tms ? S::SelectDR : S::RunTestIdle;
    }
    return S::TestLogicReset;
}

void JtagTap::Drive(uint8_t pins) {
    const bool tck = pins & wiring_.tck;
    // Only a low-to-high TCK transition clocks the TAP; tck_ remembers the previous level.
    if (tck && !tck_) ClockEdge(pins & wiring_.tms, pins & wiring_.tdi);
    tck_ = tck;
}

bool JtagTap::Tdo() const {
    if (state_ == State::ShiftDR || state_ == State::ShiftIR) return shift_ & 1;
    return true;  // not driven: the line is pulled up
}

void JtagTap::ClockEdge(bool tms, bool tdi) {
    const State s = state_;
    // Actions of the state the edge leaves.
    switch (s) {
        case State::CaptureDR:
            shiftLength_ = device_.DrLength(ir_);
            shift_ = device_.CaptureDr(ir_, false, 0);
            break;
        case State::CaptureIR:
            shiftLength_ = irLength_;
            // The IR capture loads the binary 01 pattern, so a 1 comes out first.
            shift_ = 0x1;  // the mandatory 01 pattern
            break;
        case State::ShiftDR:
        case State::ShiftIR:
            // Bits shift right and TDI enters at bit shiftLength_-1, so a full pass leaves the TDI
            // bits least significant first. With length 4 and TDI 1, 0, 1, 1, the register ends as
            // 0b1101.
            shift_ = (shift_ >> 1) | (static_cast<uint32_t>(tdi) << (shiftLength_ - 1));
            break;
        default:
            break;
    }
    state_ = Next(s, tms);
    // Actions on entering the new state.
    switch (state_) {
        case State::TestLogicReset:
            // Reset acts only on entry from another state, so holding TMS high does not reset the
            // device again on every clock.
            if (s != State::TestLogicReset) {
                ir_ = irReset_;
                device_.TapReset();
            }
            break;
        case State::ShiftDR:
            // Resuming from a pause lets the device recapture with the partly shifted value.
            if (s == State::Exit2DR) shift_ = device_.CaptureDr(ir_, true, shift_);
            break;
        case State::UpdateDR:
            device_.UpdateDr(ir_,
                             shiftLength_ >= 32 ? shift_ : shift_ & ((1u << shiftLength_) - 1));
            break;
        case State::UpdateIR:
            ir_ = static_cast<int>(shift_ & ((1u << irLength_) - 1));
            break;
        default:
            break;
    }
}

}  // namespace vkit
