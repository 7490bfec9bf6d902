// The interface-module firmware model's command decoder: any byte stream from
// the host, in any pieces, with resets by DTR between them.
// Input: one byte of set-up (bit 0 served on a pseudo-terminal, bit 1 native
// commands off, bit 2 PEC on, bit 3 reset on DTR high), then pieces (a length
// byte and that many bytes) fed to the board; an empty piece toggles DTR.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "FuzzSupport.h"
#include "common/Boards.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::Pieces in(data, size);
    const uint8_t setup = in.Byte();
    std::string spec = "module";
    if (setup & 2) spec += ":native=0";
    if (setup & 4) spec += ":pec=1";
    if (setup & 8) spec += ":reset=high";
    std::string error;
    auto board = vkit::MakeModuleBoard(vkit::ParseDeviceSpec(spec), (setup & 1) != 0, error);
    if (!board) {
        std::fprintf(stderr, "module board: %s\n", error.c_str());
        std::abort();
    }
    vkit::Bytes out;
    bool dtr = false;
    uint32_t now = 0;
    while (!in.Empty()) {
        const std::vector<uint8_t> piece = in.Next();
        out.clear();
        if (piece.empty()) {
            dtr = !dtr;
            board->SetControlLines(dtr, false, out);
        } else {
            board->Receive(piece.data(), piece.size(), out);
        }
        board->Poll(now += 10, out);
        (void)board->ModemStatus();
    }
    return 0;
}
