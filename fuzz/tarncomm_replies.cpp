// The library's reply handling: the banner of a connect, the native-command
// probe, and the replies of every bus, SPI, P8 and settings operation,
// through a byte-level fake port as the active connection (the library's own
// Write/Read with their time-outs, on a virtual clock).
// Input: pieces (a length byte and that many bytes). The first pieces are
// what the module sends after each reset (the connect's banner search); after
// that, one byte picks an operation, the next few its arguments, and each
// command the operation sends is answered by the next piece.
#include <cstdint>
#include <cstdlib>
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
    // Connect re-opens the active port: either way the library opens a port,
    // chosen by the input (serial search's preferred port sends CR).
    bool Try_Reopen_Port() override { return Open(port, in_.Byte() & 1); }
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

// A count of up to 2199 from two input bytes: past the 256 of a block and the
// 2000 of the library's reply buffer.
unsigned Count(fuzzsupport::Pieces& in) {
    return (in.Byte() | in.Byte() << 8) % 2200u;
}

void RunOperation(fuzzsupport::Pieces& in) {
    const uint8_t op = in.Byte();
    const uint8_t a = in.Byte(), c = in.Byte(), d = in.Byte();
    uint8_t b8 = 0, count = 0;
    uint16_t w = 0;
    unsigned got = 0;
    // Buffers of exactly the size the call is given, so that a byte written
    // past what the caller said it holds is an overrun the sanitizer sees.
    std::vector<uint8_t> out(258, 0x55);
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(i ^ c);
    switch (op % 44) {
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
        case 18:
        case 19:
        case 20: {
            std::vector<uint8_t> buf(1 + d);
            const unsigned size = static_cast<unsigned>(buf.size());
            if (op % 44 == 17) TarnSMBusReadBlock(a, c, &count, buf.data(), size);
            if (op % 44 == 18) TarnSMBusReadBlock_native(a, c, &count, buf.data(), size);
            if (op % 44 == 19) TarnSMBusReadBlock_portable(a, c, &count, buf.data(), size);
            if (op % 44 == 20) TarnSMBusReadBlockPEC(a, c, &count, buf.data(), size);
            break;
        }
        case 21:
            TarnSMBusWriteBlock(a, c, d, out.data());
            break;
        case 22:
            TarnSMBusWriteBlock_portable(a, c, d % 8, out.data());
            break;
        case 23:
        case 24:
        case 25: {
            const unsigned nWrite = d % 8, nRead = Count(in);
            std::vector<uint8_t> buf(nRead);
            if (op % 44 == 23)
                TarnI2CWriteAndReadBytes(a, nWrite, nRead, out.data(), buf.data(), &got);
            if (op % 44 == 24)
                TarnI2CWriteAndReadBytes_native(a, nWrite, nRead, out.data(), buf.data(), &got);
            if (op % 44 == 25)
                TarnI2CWriteAndReadBytes_portable(a, nWrite, nRead, out.data(), buf.data(), &got);
            if (got > nRead) std::abort();  // never more than the buffer holds
            break;
        }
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
        case 31:
        case 32: {
            const unsigned n = Count(in);
            std::vector<uint8_t> mosi(n, c), miso(n);
            if (op % 44 == 30) TarnSpiTransfer(n, mosi.data(), miso.data());
            if (op % 44 == 31) TarnSpiTransfer_portable(n % 16, mosi.data(), miso.data());
            if (op % 44 == 32) TarnSpiTransfer_native(n, mosi.data(), miso.data());
            break;
        }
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
        case 37: {
            const unsigned n = Count(in);
            TarnCommStringRead(n, 0);
            if (TarnCommResultCharCount() >= Connection::kResultSize) std::abort();
            break;
        }
        case 38: {
            std::vector<char> text(1 + a);
            TarnBoardGetBanner(text.data(), static_cast<unsigned>(text.size()));
            break;
        }
        case 39:
            TarnSupportsNativeSMBusCommands();
            break;
        case 40: {
            const uint8_t n = d % 4;
            const uint8_t addresses[3] = {a, c, 0x54}, counts[3] = {3, 0, 2}, pec[3] = {1, 0, 1};
            const uint8_t* data[3] = {out.data(), out.data() + 3, out.data() + 6};
            TarnPMBusGroupCommand(n, addresses, counts, pec, data);
            break;
        }
        case 41:
            TarnCommStringWrite(out.data(), 1 + d % 8, Count(in));
            break;
        case 42:
            TarnSMBusWriteToHost(c, static_cast<uint16_t>(d << 8 | a));
            break;
        case 43:
            TarnScriptExecEx(a, c, d);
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
