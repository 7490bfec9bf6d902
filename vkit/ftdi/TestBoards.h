// Boards for testing the chip model and the programs' transports without a
// firmware model: a UART loop-back plug and a pin loop-back for bit-bang mode.
#pragma once
#include <memory>
#include <string>

#include "common/BitBangTarget.h"
#include "common/Options.h"
#include "common/UartBoard.h"

namespace vkit {

// Kind "loopback": echoes every byte it receives.
//   modem=0x30  modem status it presents (CTS 0x10, DSR 0x20, RI 0x40, DCD 0x80)
//   follow=1    wired like a loop-back plug: CTS follows RTS, DSR and DCD follow
//               DTR (RI still from modem=)
//   baud=N      echoes only while the host's rate is N (silent at other rates)
std::unique_ptr<UartBoard> MakeLoopbackBoard(const DeviceSpec& spec, std::string& error);

// Kind "pinloop": a bit-bang target whose pin 7 input reads the level last driven
// on pin 6 (TDI looped to TDO); the other input pins read inputs=0xFF.
std::unique_ptr<BitBangTarget> MakePinLoopTarget(const DeviceSpec& spec, std::string& error);

}  // namespace vkit
