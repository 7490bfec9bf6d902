// The IEEE 1149.1 TAP controller of a simulated target, driven by pin bytes: TMS and
// TDI are sampled on the rising TCK edge, TDO shows the low bit of the register
// being shifted. What the data registers hold is the device's business.
#pragma once
#include <cstdint>

namespace vkit {

class JtagTap {
  public:
    enum class State : uint8_t {
        TestLogicReset,
        RunTestIdle,
        SelectDR,
        CaptureDR,
        ShiftDR,
        Exit1DR,
        PauseDR,
        Exit2DR,
        UpdateDR,
        SelectIR,
        CaptureIR,
        ShiftIR,
        Exit1IR,
        PauseIR,
        Exit2IR,
        UpdateIR,
    };

    // The device behind the TAP: its data registers, selected by the instruction.
    class Device {
      public:
        virtual ~Device() = default;
        virtual int DrLength(int ir) const = 0;
        // Value loaded at Capture-DR. When Shift-DR is re-entered from Exit2-DR,
        // `resumed` is true and `shifting` holds the register as it stands: most
        // registers return it unchanged, the ICDEBUG status reloads itself.
        virtual uint32_t CaptureDr(int ir, bool resumed, uint32_t shifting) = 0;
        virtual void UpdateDr(int ir, uint32_t value) = 0;
        // Test-Logic-Reset was entered.
        virtual void TapReset() = 0;
    };

    struct Wiring {
        uint8_t tck, tms, tdi;
    };

    JtagTap(Wiring wiring, int irLength, int irResetValue, Device& device);

    // One pin byte; acts on the rising TCK edge.
    void Drive(uint8_t pins);
    bool Tdo() const;
    State CurrentState() const { return state_; }
    int Ir() const { return ir_; }
    // The device's reset line also resets the instruction register.
    void ResetInstruction() { ir_ = irReset_; }

    static State Next(State s, bool tms);

  private:
    void ClockEdge(bool tms, bool tdi);

    Wiring wiring_;
    int irLength_;
    int irReset_;
    Device& device_;
    State state_ = State::TestLogicReset;
    int ir_;
    bool tck_ = false;
    uint32_t shift_ = 0;  // the register between Capture and Update
    int shiftLength_ = 1;
};

}  // namespace vkit
