// A simulated target wired to the pins of an FTDI chip in asynchronous bit-bang mode.
#pragma once
#include <cstdint>

namespace vkit {

class BitBangTarget {
public:
    virtual ~BitBangTarget() = default;

    // One pin byte driven by the chip; bits set in `outputMask` are outputs.
    // Called once per byte written, in order, so edges are seen as the host made them.
    virtual void Drive(uint8_t pins, uint8_t outputMask) = 0;

    // The levels the target presents on the chip's input pins (bits outside
    // the output mask are what the chip reads back).
    virtual uint8_t Inputs() const = 0;
};

}  // namespace vkit
