// The bridge board's packet protocol, WrenCommBridge: the switch to binary
// mode and the set-up replies of openPort, then the reply packets of every
// operation, from a stand-in port (support/FakeSerialPort.h) that answers each
// request with the next piece of the input.
// Input: pieces (a length byte and that many bytes): first what the board
// answers to the switch and the set-up; then one byte picks an operation, the
// next its arguments, and the pieces after them are what the board sends.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "FakeSerialPort.h"
#include "QtFuzzSupport.h"
#include "WrenCommBridge.h"

namespace {

void RunOperation(WrenCommBridge& wren, fuzzsupport::Pieces& in) {
    const uint8_t op = in.Byte(), a = in.Byte(), b = in.Byte();
    uint8_t value = 0, read[130] = {}, reply[140] = {};
    uint16_t word = 0;
    unsigned count = 0;
    std::vector<uint8_t> list;
    const uint8_t write[4] = {b, a, 0x5A, 0xA5};
    switch (op % 20) {
        case 0:
            wren.platformInfo();
            break;
        case 1:
            wren.setBusSpeed(100000u * (a % 5));
            break;
        case 2:
            wren.busReadByte(a, b, value);
            break;
        case 3:
            wren.busReadWord(a, b, word);
            break;
        case 4: {
            const unsigned want = b % 126;
            wren.busWriteRead(a, a % 5, want, write, read, &count);
            if (count > want) std::abort();  // never more bytes than asked for
            break;
        }
        // Nothing to read: no buffer either.
        case 5:
            wren.busWriteRead(a, a % 5, 0, write, nullptr, &count);
            break;
        case 6:
            wren.busWriteByte(a, b, value);
            break;
        case 7:
            wren.busWriteWord(a, b, static_cast<uint16_t>(a << 8 | b));
            break;
        case 8:
            wren.i2cStart();
            break;
        case 9:
            wren.i2cStop();
            break;
        case 10:
            wren.pinRead(a % 8, b);
            break;
        case 11:
            wren.pinWrite(a % 8, b & 1, b >> 1);
            break;
        case 12:
            wren.pinConfigure(a % 9, b);
            break;
        case 13:
            wren.spiTransfer(a % 5, write, reply, 1 + b % sizeof reply);
            break;
        case 14:
            wren.Pulse8();
            break;
        case 15:
            wren.setSPIspeed(a * 1000u);
            break;
        case 16:
            wren.setSPIconfig(a);
            break;
        case 17:
            wren.spiCSconfig(a);
            break;
        case 18:
            wren.spiCSassert(a & 1);
            break;
        case 19:
            wren.getResponseChar();
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::InitQt();
    static auto* port =
        new fuzzsupport::FakeSerialPort(WrenCommBridge::kVendorId, WrenCommBridge::kProductId);
    static auto* wren = new WrenCommBridge(port);
    port->Load(data, size);
    wren->closePort();
    if (wren->openPort()) {
        for (int i = 0; i < 32 && !port->Input().Empty(); ++i) RunOperation(*wren, port->Input());
    }
    wren->closePort();
    return 0;
}
