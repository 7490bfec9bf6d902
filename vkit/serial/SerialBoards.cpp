/*
 * Maps a spec's kind name to a board and the identity its port entry advertises. Module boards are
 * built as served on a pseudo-terminal and carry no USB ids; both bridge kinds set USB ids, which
 * differ between the packet and text variants.
 */
#include "serial/SerialBoards.h"

#include "common/Boards.h"

namespace vkit {

SerialBoard MakeSerialBoard(const DeviceSpec& spec, std::string& error) {
    SerialBoard sb;
    if (spec.kind == "module") {
        // Served on a pseudo-terminal, the module ignores baud= and prints its banner on a
        // carriage return instead of following DTR.
        sb.board = MakeModuleBoard(spec, /*servedOnPty=*/true, error);
        sb.identity.description = "Orvane KELPUSB interface module";
        sb.identity.manufacturer = "Orvane";
    } else if (spec.kind == "wren-packet") {
        sb.board = MakeWrenBoard(spec, /*packetCapable=*/true, error);
        sb.identity.description = "WRENLINK bridge";
        sb.identity.vid = 0x1F00;
        sb.identity.pid = 0x2012;
        sb.identity.hasUsbIds = true;
    } else if (spec.kind == "wren-text") {
        sb.board = MakeWrenBoard(spec, /*packetCapable=*/false, error);
        sb.identity.description = "WRENLINK bridge";
        sb.identity.vid = 0x0B6A;
        sb.identity.pid = 0x4360;
        sb.identity.hasUsbIds = true;
    } else {
        // An unknown kind leaves board null, which callers test for. A failing maker also leaves
        // it null, with `error` set by that maker.
        error = "unknown board kind '" + spec.kind + "' (module, wren-packet, wren-text)";
    }
    return sb;
}

}  // namespace vkit
