#include "common/Boards.h"

namespace vkit {

std::unique_ptr<BitBangTarget> MakeTolvTarget(const DeviceSpec&, std::string& error) {
    error = "the TOLV target model is not built yet";
    return nullptr;
}

}  // namespace vkit
