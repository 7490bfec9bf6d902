#include "serial/SerialBoards.h"

namespace vkit {

SerialBoard MakeSerialBoard(const DeviceSpec& spec, std::string& error) {
    SerialBoard sb;
    error = "unknown board kind '" + spec.kind + "' (module, wren-packet, wren-text)";
    return sb;
}

}  // namespace vkit
