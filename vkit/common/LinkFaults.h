// Link faults a simulated device can be told to show, read from its device
// options and applied the same way by the D2XX devices and vkit-serial: the
// device vanishes (after some writes or some time), and replies come in
// fragments, late, after stray bytes, or not at all.
//
// A "write" is one transfer from the host: one FT_Write call, or one batch of
// bytes vkit-serial takes from its terminal. A "reply" is what the board sends
// in answer to one write (or on its own, such as a banner after a reset).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "common/Options.h"
#include "common/UartBoard.h"

namespace vkit {

class LinkFaults {
  public:
    struct Piece {
        Bytes bytes;
        uint32_t delayMs;  // from the moment the board sent the reply
    };

    // Reads the fault options of `spec`; false with `error` when one is malformed.
    bool Configure(const DeviceSpec& spec, std::string& error);
    // The option keys this class reads (a device that comes back is built without them).
    static const std::vector<std::string>& OptionKeys();

    // One write from the host at `nowMs`. False when the device is gone (or
    // vanishes with this write): the bytes never reach the board.
    bool HostWrite(uint64_t nowMs);
    // True once the device has vanished.
    bool Gone(uint64_t nowMs);
    // True once a vanished device is plugged in again (replug_ms after it vanished).
    bool BackAgain(uint64_t nowMs) const;
    // How one reply reaches the host: the pieces in order, each with its delay.
    // Empty when the reply is swallowed (silence).
    std::vector<Piece> Shape(const Bytes& reply);

    bool Unplugs() const { return unplugAfter_ >= 0 || unplugMs_ >= 0; }

    // Steady-clock milliseconds, the time base of the calls above.
    static uint64_t NowMs();

  private:
    long unplugAfter_ = -1;  // writes served before the device vanishes
    long unplugMs_ = -1;     // lifetime from the host's first write
    long replugMs_ = -1;
    long fragment_ = 0;
    long gapMs_ = 20;
    long lateMs_ = 0;
    Bytes stray_;
    bool silent_ = false;
    long from_ = 1;    // first reply shaped (1-based)
    long count_ = -1;  // replies shaped (-1: all from `from_` on)

    long writes_ = 0;
    long replies_ = 0;
    bool started_ = false;
    uint64_t firstWriteMs_ = 0;
    bool gone_ = false;
    uint64_t goneAtMs_ = 0;
};

}  // namespace vkit
