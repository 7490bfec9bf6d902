// The library's reply handling: the banner of a connect, the native-command
// probe, and the replies of every bus, SPI, P8 and settings operation,
// through a byte-level fake port as the active connection (the library's own
// Write/Read with their time-outs, on a virtual clock).
// Input: pieces (a length byte and that many bytes). The first pieces are
// what the module sends after each reset (the connect's banner search); after
// that, one byte picks an operation, the next few its arguments, and each
// command the operation sends is answered by the next piece.
#include <cstdint>
#include <cstring>
#include <vector>

#include "Connection.h"
#include "FuzzSupport.h"
#include "TARNCOMM.h"
#include "TARNCOMM_Bus.h"
#include "TarnLibrary.h"
#include "VirtualClock.h"

namespace {

class FakeConnection : public Connection {
  public:
    FakeConnection() : Connection(ct_TARN232) {}
    void Load(const uint8_t* data, size_t size) {
        in_ = fuzzsupport::Pieces(data, size);
        pending_.clear();
        at_ = 0;
        open_ = false;
        bConnected = false;
    }
    fuzzsupport::Pieces& Input() { return in_; }

    bool Try_Open_Port(uint32_t p) override { return Open(p, false); }
    bool Try_Open_Port_Send_CR(uint32_t p) override { return Open(p, true); }
    void Close() override {
        open_ = false;
        bConnected = false;
    }
    int CommRTS(bool level) override { return level ? 1 : 0; }
    int CommCTS() override { return in_.Byte() & 1; }
    int CommDSR() override { return in_.Byte() & 1; }
    int CommDCD() override { return in_.Byte() & 1; }
    int CommRI() override { return in_.Byte() & 1; }
    bool Hold_Reset() override { return open_; }
    // The firmware restarts and prints its banner.
    bool Release_Reset() override {
        if (!open_) return false;
        Arrive();
        return true;
    }

  protected:
    const char* ClassName() const override { return "FakeConnection"; }
    bool Handle_Valid() const override { return open_; }
    const void* Handle_Id() const override { return this; }
    void Trace_Modem_Status() override {}
    // Every command is answered by the next piece of the input.
    bool Send(const uint8_t*, uint32_t count) override {
        if (!open_ || count == 0) return false;
        Arrive();
        return true;
    }
    long Fetch(uint8_t* buf, uint32_t room, uint32_t waitMs) override {
        if (!open_) return -1;
        if (at_ >= pending_.size()) {
            fuzzsupport::AdvanceClock(waitMs);  // the wait runs out: nothing came
            return 0;
        }
        const size_t n = std::min<size_t>(room, pending_.size() - at_);
        std::memcpy(buf, pending_.data() + at_, n);
        at_ += n;
        return static_cast<long>(n);
    }
    ReadTexts Read_Texts() const override { return {"idle", "gross", "nothing"}; }

  private:
    bool Open(uint32_t p, bool sendCR) {
        port = p;
        SetPortName("FUZZ%u", p);
        open_ = true;
        bool resetOnDTRhigh = false;
        return Baud_And_Banner("Try_Open_Port", sendCR, gRS232BaudList, "try", Retry::Anything,
                               resetOnDTRhigh, [](uint32_t) { return true; });
    }
    void Arrive() {
        std::vector<uint8_t> piece = in_.Next();
        // Unread bytes stay queued before the new ones, as on a real line.
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(at_));
        at_ = 0;
        pending_.insert(pending_.end(), piece.begin(), piece.end());
    }

    fuzzsupport::Pieces in_{nullptr, 0};
    std::vector<uint8_t> pending_;
    size_t at_ = 0;
    bool open_ = false;
};

FakeConnection& Fake() {
    static FakeConnection* fake = new FakeConnection;  // kept, like the library's own
    return *fake;
}

void RunOperation(fuzzsupport::Pieces& in) {
    const uint8_t op = in.Byte();
    const uint8_t a = in.Byte(), c = in.Byte(), d = in.Byte();
    uint8_t b8 = 0, count = 0;
    uint16_t w = 0;
    uint8_t buf[300];
    unsigned got = 0;
    const uint8_t wr[4] = {c, d, a, 0x55};
    switch (op % 40) {
        case 0:
            TarnSMBusReadByte(a, c, &b8);
            break;
        case 1:
            TarnSMBusReadByte_native(a, c, &b8);
            break;
        case 2:
            TarnSMBusReadByte_portable(a, c, &b8);
            break;
        case 3:
            TarnSMBusReadWord(a, c, &w);
            break;
        case 4:
            TarnSMBusReadWord_native(a, c, &w);
            break;
        case 5:
            TarnSMBusReadWord_portable(a, c, &w);
            break;
        case 6:
            TarnSMBusWriteByte(a, c, d);
            break;
        case 7:
            TarnSMBusWriteByte_native(a, c, d);
            break;
        case 8:
            TarnSMBusWriteWord_portable(a, c, d);
            break;
        case 9:
            TarnSMBusWriteWord_native(a, c, d);
            break;
        case 10:
            TarnSMBusReceiveByte(a, &b8);
            break;
        case 11:
            TarnSMBusReceiveByte_portable(a, &b8);
            break;
        case 12:
            TarnSMBusSendByte(a, c);
            break;
        case 13:
            TarnSMBusQuick(a);
            break;
        case 14:
            TarnSMBusQuick_portable(a);
            break;
        case 15:
            TarnSMBusProcessCall(a, c, d, &w);
            break;
        case 16:
            TarnSMBusProcessCall_portable(a, c, d, &w);
            break;
        case 17:
            TarnSMBusReadBlock(a, c, &count, buf, d);
            break;
        case 18:
            TarnSMBusReadBlock_native(a, c, &count, buf, d);
            break;
        case 19:
            TarnSMBusReadBlock_portable(a, c, &count, buf, d);
            break;
        case 20:
            TarnSMBusReadBlockPEC(a, c, &count, buf, d);
            break;
        case 21:
            TarnSMBusWriteBlock(a, c, d % 4, wr);
            break;
        case 22:
            TarnSMBusWriteBlock_portable(a, c, d % 4, wr);
            break;
        case 23:
            TarnI2CWriteAndReadBytes(a, c % 4, d, wr, buf, &got);
            break;
        case 24:
            TarnI2CWriteAndReadBytes_native(a, c % 4, d, wr, buf, &got);
            break;
        case 25:
            TarnI2CWriteAndReadBytes_portable(a, c % 4, d, wr, buf, &got);
            break;
        case 26:
            TarnSMBusAlertResponse(&b8);
            break;
        case 27:
            TARNI2C_timing_Adjust_Get(a, &b8);
            break;
        case 28:
            TarnI2CGetClockStretchOption();
            break;
        case 29:
            TarnSpiByte(a);
            break;
        case 30:
            TarnSpiTransfer(c % 4, wr, buf);
            break;
        case 31:
            TarnSpiTransfer_portable(c % 4, wr, buf);
            break;
        case 32:
            TarnSpiTransfer_native(d, buf, buf);
            break;
        case 33:
            TarnP8BusRead(a);
            break;
        case 34:
            TarnP8BusWrite(a, c);
            break;
        case 35:
            TarnBoardConfirmFirmwareVersion(a, c, d);
            break;
        case 36:
            TarnPinRead(a);
            break;
        case 37:
            TarnCommStringRead(a, 0);
            break;
        case 38: {
            char text[64];
            TarnBoardGetBanner(text, 1 + a % sizeof text);
            break;
        }
        case 39:
            TarnSupportsNativeSMBusCommands();
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FakeConnection& fake = Fake();
    fake.Load(data, size);
    TarnBoardDisconnect();
    Active_Connection = &fake;
    // Connect re-opens the active connection's port: the fake's banner search.
    TarnBoardAutoPort(false);
    TarnBoardAutoBaud((size & 1) != 0);
    TarnBoardConnect();
    for (int i = 0; i < 64 && !fake.Input().Empty(); ++i) RunOperation(fake.Input());
    Active_Connection = &tarn::TheNullConnection();
    return 0;
}
