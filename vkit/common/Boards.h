// Factories of the simulated boards, one per model folder, so that the D2XX
// library and vkit-serial build the same models from the same options.
#pragma once
#include <memory>
#include <string>

#include "common/BitBangTarget.h"
#include "common/Options.h"
#include "common/UartBoard.h"

namespace vkit {

// vkit/module: the interface-module firmware with a VX7100 on its I2C bus.
// `servedOnPty` selects the pseudo-terminal behaviour (banner on a carriage
// return, since DTR cannot be seen there).
std::unique_ptr<UartBoard> MakeModuleBoard(const DeviceSpec& spec, bool servedOnPty,
                                           std::string& error);

// vkit/bridge: the WRENLINK bridge board; packetCapable false gives the
// text-only board.
std::unique_ptr<UartBoard> MakeWrenBoard(const DeviceSpec& spec, bool packetCapable,
                                         std::string& error);

// vkit/tolv: a TOLV target (spec.kind "tolva1" or "tolvb2") on the pins of the
// bit-bang adapter.
std::unique_ptr<BitBangTarget> MakeTolvTarget(const DeviceSpec& spec, std::string& error);

}  // namespace vkit
