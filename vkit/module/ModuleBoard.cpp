#include "common/Boards.h"

namespace vkit {

std::unique_ptr<UartBoard> MakeModuleBoard(const DeviceSpec&, bool, std::string& error) {
    error = "the interface module model is not built yet";
    return nullptr;
}

}  // namespace vkit
