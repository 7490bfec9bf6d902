// The bridge board's text protocol, WrenComm: the reply lines of every
// operation, from a stand-in port (support/FakeSerialPort.h) that answers each
// command with the next piece of the input.
// Input: pieces (a length byte and that many bytes); one byte picks an
// operation, the next its arguments, and the pieces after them are what the
// board sends.
#include <cstdint>
#include <vector>

#include "FakeSerialPort.h"
#include "QtFuzzSupport.h"
#include "WrenComm.h"

namespace {

void RunOperation(WrenComm& wren, fuzzsupport::Pieces& in) {
    const uint8_t op = in.Byte(), a = in.Byte(), b = in.Byte();
    uint8_t value = 0, read[8] = {};
    uint16_t word = 0;
    unsigned count = 0;
    std::vector<uint8_t> list;
    const uint8_t write[3] = {b, a, 0x5A};
    switch (op % 11) {
        case 0:
            wren.versionString();
            break;
        case 1:
            wren.setBusSpeed(100000u * (a % 5));
            break;
        case 2:
            wren.busScan(list);
            break;
        case 3:
            wren.busReadByte(a, b, value);
            break;
        case 4:
            wren.busReadWord(a, b, word);
            break;
        case 5:
            wren.busWriteRead(a, b % 4, (b >> 4) % 9, write, read, &count);
            break;
        case 6:
            wren.busWriteRead(a, b % 4, 0, write, nullptr, nullptr);
            break;
        case 7:
            wren.busWriteByte(a, b, value);
            break;
        case 8:
            wren.busWriteWord(a, b, static_cast<uint16_t>(a << 8 | b));
            break;
        case 9:
            wren.pinWrite(a % 8, b & 1);
            break;
        case 10:
            wren.pinRead(a % 8);
            break;
    }
    if (count > 8) abort();  // never more fields than asked for
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::InitQt();
    static auto* port = new fuzzsupport::FakeSerialPort(WrenComm::kVendorId, WrenComm::kProductId);
    static auto* wren = new WrenComm(port);
    port->Load(data, size);
    if (!wren->openPort()) abort();  // the stand-in is always found
    for (int i = 0; i < 32 && !port->Input().Empty(); ++i) RunOperation(*wren, port->Input());
    wren->closePort();
    return 0;
}
