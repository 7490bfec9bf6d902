#include "common/Boards.h"

namespace vkit {

std::unique_ptr<UartBoard> MakeWrenBoard(const DeviceSpec&, bool, std::string& error) {
    error = "the bridge board model is not built yet";
    return nullptr;
}

}  // namespace vkit
