// The bridge-board firmware model's command decoder: text lines and, after the
// switch, binary packets, in any pieces.
// Input: one byte of set-up (bit 0 the packet-capable board, bit 1 it lists
// its commands), then pieces (a length byte and that many bytes) fed to the
// board; an empty piece lets 600 ms of silence pass (a partial packet is
// dropped then).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "FuzzSupport.h"
#include "common/Boards.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::Pieces in(data, size);
    const uint8_t setup = in.Byte();
    std::string spec = "wren";
    if (setup & 2) spec += ":cmdlist=1";
    std::string error;
    auto board = vkit::MakeWrenBoard(vkit::ParseDeviceSpec(spec), (setup & 1) != 0, error);
    if (!board) {
        std::fprintf(stderr, "bridge board: %s\n", error.c_str());
        std::abort();
    }
    vkit::Bytes out;
    uint32_t now = 0;
    while (!in.Empty()) {
        const std::vector<uint8_t> piece = in.Next();
        out.clear();
        if (piece.empty()) {
            board->Poll(now += 600, out);
        } else {
            board->Receive(piece.data(), piece.size(), out);
            board->Poll(now += 1, out);
        }
    }
    return 0;
}
