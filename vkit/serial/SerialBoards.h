// The boards vkit-serial can serve, by kind name.
#pragma once
#include <memory>
#include <string>

#include "common/Options.h"
#include "common/UartBoard.h"
#include "platform/PortLister.h"

namespace vkit {

struct SerialBoard {
    std::unique_ptr<UartBoard> board;
    platform::PortInfo identity;  // what the virtual ports entry says about the port
};

// Builds the board named by spec.kind ("module", "wren-packet", "wren-text");
// on failure board is null and `error` says why.
SerialBoard MakeSerialBoard(const DeviceSpec& spec, std::string& error);

}  // namespace vkit
