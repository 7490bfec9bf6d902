// Link faults on both bridge protocols: a board that is pulled, a write that
// goes nowhere, late, stray and fragmented replies, refusals. Each ends in a
// clear failure or the right value: never a hang, never a wrong success. What
// a fault costs (wall and CPU time) is printed, not asserted.
#include <QElapsedTimer>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <thread>

#include "BridgeTestSupport.h"
#include "WrenComm.h"
#include "WrenCommBridge.h"

using namespace bridgetest;

namespace {

// Runs `f`, prints its wall and CPU time under `what`; returns the wall time.
template <class F>
qint64 Cost(const std::string& what, F f) {
    const double cpu0 = CpuMs();
    QElapsedTimer t;
    t.start();
    f();
    const qint64 wall = t.elapsed();
    const double cpu = CpuMs() - cpu0;
    std::printf("[ cost     ] %s: wall %lld ms, cpu %.1f ms (%.3f)\n", what.c_str(),
                static_cast<long long>(wall), cpu, wall > 0 ? cpu / wall : 0.0);
    ::testing::Test::RecordProperty(what, std::to_string(wall) + " ms wall, " +
                                              std::to_string(static_cast<int>(cpu)) + " ms cpu");
    return wall;
}

void Sleep(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Well inside the 600 ms reply time-out's multiples a frozen link costs: one
// request waiting out the 30 s write drain, or 47 reads waiting 600 ms each.
constexpr qint64 kNoHangMs = 5000;

// ---- Text protocol ------------------------------------------------------------------

class TextFaults : public PortsDirTest {
  protected:
    void Open(StandIn::Responder r) {
        board_ = std::make_unique<StandIn>(StandIn::Framing::Text, WrenComm::kVendorId,
                                           WrenComm::kProductId, "wren", std::move(r));
        ASSERT_TRUE(comm_->openPort());
    }
    // The version request the client resynchronises with, and one register.
    static std::string Board(const std::string& req) {
        if (req == "/v\r") return "!version: 1.0\n";
        if (req == "/i/43/1/6\r") return "[0x66]\n";
        return std::string();
    }
    WrenComm* comm_ = WrenComm::instance();
    std::unique_ptr<StandIn> board_;
};

TEST_F(TextFaults, LateWriteAcknowledgementIsNotTakenForTheNextRead) {
    Open([](const std::string& req) {
        if (req == "/i/42/16/5\r") {
            Sleep(900);  // after the client's time-out
            return std::string("[2]\n");
        }
        return Board(req);
    });
    EXPECT_FALSE(comm_->busWriteByte(0x2A, 0x10, 5));  // unknown outcome: not a success
    uint8_t v = 0;
    Cost("text: read after a late reply", [&] { EXPECT_TRUE(comm_->busReadByte(0x2A, 0x06, v)); });
    EXPECT_EQ(v, 0x66) << "the late \"[2]\" was taken for the value";
    // The client skipped the late line up to the answer to its version request.
    EXPECT_EQ(board_->Requests(),
              (std::vector<std::string>{"/i/42/16/5\r", "/v\r", "/i/43/1/6\r"}));
    // Back in step: no further resynchronisation.
    EXPECT_TRUE(comm_->busReadByte(0x2A, 0x06, v));
    EXPECT_EQ(board_->Requests().size(), 4u);
}

TEST_F(TextFaults, StrayFragmentedAndSilentReplies) {
    Open([](const std::string& req) {
        if (req == "/i/43/1/5\r") return std::string("\x13zz[0x12]\n");  // stray bytes first
        if (req == "/i/43/1/7\r") return std::string();                  // silent
        return Board(req);
    });
    uint8_t v = 0xAA;
    EXPECT_FALSE(comm_->busReadByte(0x2A, 0x05, v));
    EXPECT_EQ(v, 0);

    board_->SetByteGapMs(60);  // "[0x66]\n" in seven pieces over 360 ms
    Cost("text: fragmented reply", [&] { EXPECT_TRUE(comm_->busReadByte(0x2A, 0x06, v)); });
    EXPECT_EQ(v, 0x66);
    board_->SetByteGapMs(0);

    Cost("text: silent board", [&] { EXPECT_FALSE(comm_->busReadByte(0x2A, 0x07, v)); });
    EXPECT_TRUE(comm_->busReadByte(0x2A, 0x06, v));
    EXPECT_EQ(v, 0x66);
}

TEST_F(TextFaults, UnpluggedWhileWaitingDropsTheLinkAndLaterRequestsFailAtOnce) {
    Open([](const std::string&) { return std::string(); });  // never answers
    QTimer::singleShot(100, [&] { board_->Unplug(); });
    uint8_t v = 0xAA;
    EXPECT_FALSE(comm_->busReadByte(0x2A, 0x05, v));
    EXPECT_FALSE(comm_->isOpen()) << "the port of a pulled board stays open";
    EXPECT_TRUE(HasMessage("Wren bridge lost"));
    const qint64 wall = Cost("text: 47 reads after an unplug", [&] {
        for (int r = 0; r < 47; ++r) EXPECT_FALSE(comm_->busReadByte(0x2A, r, v));
        EXPECT_FALSE(comm_->busWriteByte(0x2A, 1, 1));
    });
    EXPECT_LT(wall, kNoHangMs);
}

// ---- Packet protocol -----------------------------------------------------------------

class PacketFaults : public PortsDirTest {
  protected:
    void Open(StandIn::Responder r) {
        board_ = std::make_unique<StandIn>(StandIn::Framing::Packet, WrenCommBridge::kVendorId,
                                           WrenCommBridge::kProductId, "wren", std::move(r));
        ASSERT_TRUE(bridge_->openPort());
    }
    // Register n reads 0x60 + n.
    static std::string Read(const std::string& req) {
        return B({0x03, 0x00, 0x21, 0x60 + static_cast<unsigned char>(req[5])});
    }
    WrenCommBridge* bridge_ = WrenCommBridge::instance();
    std::unique_ptr<StandIn> board_;
};

TEST_F(PacketFaults, LateReplyOfAnotherReadIsNotReturned) {
    Open([](const std::string& req) {
        if (req[1] != 0x21) return PacketBoardReply(req);
        if (req[5] == 0x05) Sleep(900);  // after the client's time-out
        return Read(req);
    });
    uint8_t v = 0;
    EXPECT_FALSE(bridge_->busReadByte(0x2A, 0x05, v));
    Cost("packet: read after a late reply",
         [&] { EXPECT_TRUE(bridge_->busReadByte(0x2A, 0x06, v)); });
    EXPECT_EQ(v, 0x66) << "register 5's late reply was returned for register 6";
}

TEST_F(PacketFaults, ReplyEchoingAnotherRequestFails) {
    bool wrongEcho = true;
    Open([&](const std::string& req) {
        if (req[1] != 0x21) return PacketBoardReply(req);
        std::string r = Read(req);
        if (wrongEcho) r[2] = 0x22;  // a write's answer
        return r;
    });
    uint8_t v = 0;
    EXPECT_FALSE(bridge_->busReadByte(0x2A, 0x06, v));
    EXPECT_TRUE(HasMessage("Reply 03 00 22 66 does not answer request 21"));
    wrongEcho = false;
    EXPECT_TRUE(bridge_->busReadByte(0x2A, 0x06, v));
    EXPECT_EQ(v, 0x66);
}

TEST_F(PacketFaults, StrayFragmentedAndSilentReplies) {
    Open([](const std::string& req) {
        if (req[1] != 0x21) return PacketBoardReply(req);
        if (req[5] == 0x05) return B({0xEE}) + Read(req);  // a stray byte first
        if (req[5] == 0x07) return std::string();
        return Read(req);
    });
    uint8_t v = 0;
    EXPECT_FALSE(bridge_->busReadByte(0x2A, 0x05, v));
    EXPECT_TRUE(bridge_->busReadByte(0x2A, 0x06, v));
    EXPECT_EQ(v, 0x66);

    board_->SetByteGapMs(150);  // four pieces over 450 ms
    Cost("packet: fragmented reply", [&] { EXPECT_TRUE(bridge_->busReadByte(0x2A, 0x08, v)); });
    EXPECT_EQ(v, 0x68);
    board_->SetByteGapMs(0);
}

TEST_F(PacketFaults, SilentBoard) {
    Open([](const std::string& req) {
        return req[1] == 0x21 ? std::string() : PacketBoardReply(req);
    });
    uint8_t v = 0xAA;
    Cost("packet: silent board", [&] { EXPECT_FALSE(bridge_->busReadByte(0x2A, 0x05, v)); });
    EXPECT_EQ(v, 0);
    EXPECT_TRUE(bridge_->isOpen()) << "a silent board is no pulled board";
}

TEST_F(PacketFaults, UnpluggedWhileWaitingDropsTheLinkAndLaterRequestsFailAtOnce) {
    Open([](const std::string& req) {
        return req[1] == 0x21 ? std::string() : PacketBoardReply(req);
    });
    QTimer::singleShot(100, [&] { board_->Unplug(); });
    uint8_t v = 0xAA;
    EXPECT_FALSE(bridge_->busReadByte(0x2A, 0x05, v));
    EXPECT_FALSE(bridge_->isOpen()) << "the port of a pulled board stays open";
    EXPECT_TRUE(HasMessage("Wren bridge lost"));
    const qint64 wall = Cost("packet: 47 reads after an unplug", [&] {
        for (int r = 0; r < 47; ++r) EXPECT_FALSE(bridge_->busReadByte(0x2A, r, v));
        EXPECT_FALSE(bridge_->busWriteByte(0x2A, 1, 1));
        EXPECT_EQ(bridge_->getResponseChar(), 0);
    });
    EXPECT_LT(wall, kNoHangMs);
}

TEST_F(PacketFaults, WriteThatMakesNoProgressDropsTheLink) {
    Open(PacketBoardReply);
    board_->StopReading();
    std::vector<uint8_t> flood(256 * 1024, 0x00);
    qint64 wall = Cost("packet: stalled write", [&] {
        EXPECT_FALSE(bridge_->rawWrite(flood.data(), static_cast<unsigned>(flood.size())));
    });
    EXPECT_LT(wall, kNoHangMs) << "waited out the write drain";
    EXPECT_TRUE(HasMessage("Write made no progress"));
    EXPECT_FALSE(bridge_->isOpen());
}

// ---- Both protocols against vkit-serial: pulled, then plugged in again -----------

template <class Bridge>
void UnplugAndReplug(const char* board, Bridge* bridge, const char* what) {
    auto served = std::make_unique<VkitSerial>(board);
    ASSERT_TRUE(bridge->openPort());
    uint8_t v = 0;
    ASSERT_TRUE(bridge->busReadByte(0x2A, 0x00, v));
    served->Stop();  // the board is pulled: its terminal hangs up
    const qint64 wall = Cost(std::string(what) + ": 48 transfers after an unplug", [&] {
        for (int r = 0; r < 47; ++r) EXPECT_FALSE(bridge->busReadByte(0x2A, r, v));
        EXPECT_FALSE(bridge->busWriteByte(0x2A, 0x10, 1));
    });
    EXPECT_LT(wall, kNoHangMs);
    EXPECT_FALSE(bridge->isOpen());

    served = std::make_unique<VkitSerial>(board);  // plugged in again
    ASSERT_TRUE(bridge->openPort());
    EXPECT_TRUE(bridge->busWriteByte(0x2A, 0x10, 0x5A));
    EXPECT_TRUE(bridge->busReadByte(0x2A, 0x10, v));
    EXPECT_EQ(v, 0x5A);
}

TEST_F(PortsDirTest, TextBoardUnpluggedAndBack) {
    UnplugAndReplug("wren-text", WrenComm::instance(), "text");
}

TEST_F(PortsDirTest, PacketBoardUnpluggedAndBack) {
    UnplugAndReplug("wren-packet", WrenCommBridge::instance(), "packet");
}

// ---- Faults x transports on vkit-serial's boards (its link-fault options) ------------

struct BoardFault {
    const char* name;
    const char* options;  // one reply faulted: the first after the set-up
};

template <class Bridge>
void ClearFailureOrRightValue(Bridge* bridge, const std::string& board, const char* what) {
    auto served = std::make_unique<VkitSerial>(board);
    ASSERT_TRUE(bridge->openPort());
    uint8_t v = 0;
    EXPECT_TRUE(bridge->busWriteByte(0x2A, 0x10, 0x5A));
    // The first of these reads gets the faulted reply.
    Cost(what, [&] {
        for (uint8_t reg : {0x03, 0x10, 0x03, 0x10}) {
            SCOPED_TRACE(reg);
            v = 0;
            if (bridge->busReadByte(0x2A, reg, v)) {
                EXPECT_EQ(v, reg == 0x03 ? 0x08 : 0x5A) << "a wrong value reported as success";
            }
        }
    });
    // Back in step by now.
    EXPECT_TRUE(bridge->busWriteByte(0x2A, 0x10, 0x33));
    EXPECT_TRUE(bridge->busReadByte(0x2A, 0x10, v));
    EXPECT_EQ(v, 0x33);
    EXPECT_TRUE(bridge->busReadByte(0x2A, 0x03, v));
    EXPECT_EQ(v, 0x08);
}

const BoardFault kBoardFaults[] = {
    {"fragmented", "fragment=1:gap_ms=40"},
    {"late", "late_ms=900:fault_count=1"},
    {"stray", "stray=\\x55\\x0A:fault_count=1"},
    {"silent", "silent=1:fault_count=1"},
};

TEST_F(PortsDirTest, TextBoardFaults) {
    for (const BoardFault& f : kBoardFaults) {
        SCOPED_TRACE(f.name);
        // Opening sends nothing: the second reply answers the first read.
        ClearFailureOrRightValue(WrenComm::instance(),
                                 std::string("wren-text:fault_from=2:") + f.options,
                                 (std::string("text, ") + f.name).c_str());
        WrenComm::instance()->closePort();
    }
}

TEST_F(PortsDirTest, PacketBoardFaults) {
    for (const BoardFault& f : kBoardFaults) {
        SCOPED_TRACE(f.name);
        // Opening takes eleven replies (the switch, the I2C port, nine GPIO objects),
        // then the write: the thirteenth answers the first read.
        ClearFailureOrRightValue(WrenCommBridge::instance(),
                                 std::string("wren-packet:fault_from=13:") + f.options,
                                 (std::string("packet, ") + f.name).c_str());
        WrenCommBridge::instance()->closePort();
    }
}

}  // namespace
