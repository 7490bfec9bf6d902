// WrenComm against a stand-in board that records the exact command text.
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>
#include <fstream>
#include <map>

#include "BridgeTestSupport.h"
#include "WrenComm.h"

using namespace bridgetest;

namespace {

class TextProtocol : public PortsDirTest {
  protected:
    // Opens WrenComm on a stand-in that answers each command from `replies`
    // (commands it does not know get no answer).
    void Open(std::map<std::string, std::string> replies) {
        board_ = std::make_unique<StandIn>(
            StandIn::Framing::Text, WrenComm::kVendorId, WrenComm::kProductId, "wren",
            [replies](const std::string& req) {
                auto it = replies.find(req);
                return it == replies.end() ? std::string() : it->second;
            });
        // A fatal assertion inside a helper returns only from Open(); the calling test keeps
        // running unless it checks for the failure itself.
        ASSERT_TRUE(comm_->openPort());
    }
    // Returns a fresh copy each call, so tests take counts before an exchange and compare them
    // after it.
    std::vector<std::string> Requests() { return board_->Requests(); }

    WrenComm* comm_ = WrenComm::instance();
    std::unique_ptr<StandIn> board_;
};

struct ExchangeCase {
    const char* name;
    // Read operations put their result into the long; write, speed and pin operations leave it at
    // 0.
    std::function<bool(WrenComm*, long&)> op;
    std::string request;  // exact bytes on the wire
    std::string reply;    // "" = the board stays silent
    bool ok;
    long value;
};

TEST_F(TextProtocol, CommandsAndReplyParsing) {
    // Reads send the address with the low bit set and then the count and register in decimal: 0x2A
    // and 0x2B both become 43, and register 0x10 becomes 16. Writes send the plain address, so
    // busWriteWord(0x2A, 0x10, 0x1234) sends 42/16/52/18, low byte first.
    const ExchangeCase cases[] = {
        {"read byte", ReadByteOp<WrenComm>(0x2A, 0x05), "/i/43/1/5\r", "[0x12]\n", true, 0x12},
        {"read byte, decimal and CRLF", ReadByteOp<WrenComm>(0x2B, 0x06), "/i/43/1/6\r", "[18]\r\n",
         true, 18},
        {"read byte, empty brackets", ReadByteOp<WrenComm>(0x2A, 0x07), "/i/43/1/7\r", "[]\n",
         false, 0},
        {"read byte, empty line", ReadByteOp<WrenComm>(0x2A, 0x08), "/i/43/1/8\r", "\n", false, 0},
        {"read byte, negative field", ReadByteOp<WrenComm>(0x2A, 0x09), "/i/43/1/9\r", "[-1]\n",
         false, 0},
        {"read word", ReadWordOp<WrenComm>(0x2A, 0x10), "/i/43/2/16\r", "[0x34,0x12]\n", true,
         0x1234},
        {"read word, one byte only", ReadWordOp<WrenComm>(0x2A, 0x11), "/i/43/2/17\r", "[0x34]\n",
         false, 0},
        {"write word", [](WrenComm* c, long&) { return c->busWriteWord(0x2A, 0x10, 0x1234); },
         "/i/42/16/52/18\r", "[3]\n", true, 0},
        {"write byte", [](WrenComm* c, long&) { return c->busWriteByte(0x2A, 0x03, 0x80); },
         "/i/42/3/128\r", "[2]\n", true, 0},
        // The device did not acknowledge, or the board said nothing usable.
        {"write byte, nack", [](WrenComm* c, long&) { return c->busWriteByte(0x2A, 0x04, 1); },
         "/i/42/4/1\r", "[-1]\n", false, 0},
        {"write word, nack", [](WrenComm* c, long&) { return c->busWriteWord(0x2A, 0x04, 1); },
         "/i/42/4/1/0\r", "[-1]\n", false, 0},
        {"write byte, empty reply",
         [](WrenComm* c, long&) { return c->busWriteByte(0x2A, 0x05, 1); }, "/i/42/5/1\r",
         "[]\n", false, 0},
        {"speed accepted", [](WrenComm* c, long&) { return c->setBusSpeed(320000); },
         "/j/1/320000\r", "[1]\n", true, 0},
        {"speed refused", [](WrenComm* c, long&) { return c->setBusSpeed(80000); }, "/j/1/80000\r",
         "[0]\n", false, 0},
        {"gpio write", [](WrenComm* c, long&) { return c->pinWrite(3, 1); }, "/d/3/1\r", "[1]\n",
         true, 0},
        {"gpio write, other level echoed", [](WrenComm* c, long&) { return c->pinWrite(2, 0); },
         "/d/2/0\r", "[1]\n", false, 0},
    };
    std::map<std::string, std::string> replies;
    // Requests are the map keys, so each case needs a distinct request. A repeated request would
    // overwrite the earlier reply.
    for (const auto& c : cases) replies[c.request] = c.reply;
    Open(replies);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each operation must send exactly one line. The before/after count catches both retries
        // and silent skips.
        size_t before = Requests().size();
        long value = 0;
        EXPECT_EQ(c.op(comm_, value), c.ok);
        { EXPECT_EQ(value, c.value); }
        auto reqs = Requests();
        ASSERT_EQ(reqs.size(), before + 1);
        EXPECT_EQ(reqs.back(), c.request);
    }
}

TEST_F(TextProtocol, WriteThenReadCarriesAddressCountAndBytes) {
    // Combined write-then-read sends the read address, the read count and then the bytes to write.
    // 0x55 is already odd, so it stays 85. The -1 in the second reply marks a failed field.
    Open({{"/i/43/2/5/6\r", "[0x0A,0x0B]\n"}, {"/i/85/2/1\r", "[0x0A,-1]\n"}});
    const uint8_t out[2] = {5, 6};
    uint8_t in[2] = {};
    // Preset to 99 so the test can show that the call overwrites the count.
    unsigned count = 99;
    EXPECT_TRUE(comm_->busWriteRead(0x2A, 2, 2, out, in, &count));
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(in[0], 0x0A);
    EXPECT_EQ(in[1], 0x0B);

    const uint8_t one[1] = {1};
    EXPECT_FALSE(comm_->busWriteRead(0x55, 1, 2, one, in, &count));  // a failed field
}

TEST_F(TextProtocol, WriteThenReadKeepsToTheCallersBuffer) {
    Open({{"/i/43/1/0\r", "[1,2,3,4,5,6]\n"}});
    // The 0xEE sentinels show that only the requested count is stored, even though the reply holds
    // six values.
    uint8_t in[3] = {0, 0xEE, 0xEE};
    unsigned count = 0;
    // The temporary vector lives until the end of the full expression, so its data() stays valid
    // for the call.
    EXPECT_TRUE(comm_->busWriteRead(0x2A, 1, 1, std::vector<uint8_t>{0}.data(), in, &count));
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(in[0], 1);
    EXPECT_EQ(in[1], 0xEE);
}

TEST_F(TextProtocol, SilentBoardTimesOutAndWritesNoLongerReportSuccess) {
    Open({});
    uint8_t b = 0xAA;
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(comm_->busReadByte(0x2A, 0x05, b));
    // The lower bound shows the read really waited. The upper bound keeps a hung wait from
    // passing.
    EXPECT_GE(t.elapsed(), 550);
    EXPECT_LT(t.elapsed(), 5000);
    // A failed read clears the caller's byte, here from its preset 0xAA.
    EXPECT_EQ(b, 0);
    EXPECT_TRUE(HasMessage("Read timeout in "));
    // With no reply at all, writes and speed changes report failure instead of being assumed to
    // have worked.
    EXPECT_FALSE(comm_->busWriteByte(0x2A, 0x05, 1));
    EXPECT_FALSE(comm_->busWriteWord(0x2A, 0x05, 1));
    EXPECT_FALSE(comm_->setBusSpeed(320000));
}

TEST_F(TextProtocol, LastQueuedLineIsTheReply) {
    // A stale line ahead of the answer (e.g. left from a timed-out command).
    Open({{"/i/43/1/5\r", "[0x01]\n[0x02]\n"}});
    uint8_t b = 0;
    EXPECT_TRUE(comm_->busReadByte(0x2A, 0x05, b));
    EXPECT_EQ(b, 0x02);
}

TEST_F(TextProtocol, OverlongReplyLineFailsCleanly) {
    // The 302-character value line is far longer than any valid reply.
    std::string longLine = "[" + std::string(300, '1') + "]\n";
    Open({{"/i/43/1/5\r", longLine}, {"/j/2\r", longLine}});
    uint8_t b = 0xAA;
    EXPECT_FALSE(comm_->busReadByte(0x2A, 0x05, b));
    std::vector<uint8_t> list;
    comm_->busScan(list);
    // Even a failed scan ends the list with the 0xFF terminator.
    EXPECT_EQ(list, std::vector<uint8_t>{0xFF});
}

TEST_F(TextProtocol, VersionTexts) {
    struct {
        const char* reply;
        const char* version;
    } cases[] = {
        {"!version: 1.2.3\n", "1.2.3"},
        {"!commands: /v /i /j /d\n", "WRENLINK Unsupported FW"},
        {"v1.2.3\n", "Unknown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        Open({{"/v\r", c.reply}});
        EXPECT_EQ(comm_->versionString().toStdString(), c.version);
        EXPECT_EQ(Requests(), std::vector<std::string>{"/v\r"});
        board_.reset();
    }
}

TEST_F(TextProtocol, ScanListsRespondersThenFF) {
    // Decimal 84 sits among the hex values, so the scan parser must accept both bases.
    Open({{"/j/2\r", "[0x2A,0x50,84]\n"}});
    std::vector<uint8_t> list;
    comm_->busScan(list);
    EXPECT_EQ(list, (std::vector<uint8_t>{0x2A, 0x50, 84, 0xFF}));
    board_.reset();
    // Nobody answered: no phantom address 0.
    Open({{"/j/2\r", "[]\n"}});
    comm_->busScan(list);
    EXPECT_EQ(list, std::vector<uint8_t>{0xFF});
}

TEST_F(TextProtocol, PinReadMakesThePinAnInputThenReadsIt) {
    // Reading a pin first sends mode 4 and then a bare pin query. Both replies must be present for
    // pinRead to return the level.
    Open({{"/d/5/4\r", "[4]\n"}, {"/d/5\r", "[1]\n"}, {"/d/6/4\r", "[4]\n"}, {"/d/6\r", "[0]\n"}});
    EXPECT_TRUE(comm_->pinRead(5));
    EXPECT_FALSE(comm_->pinRead(6));
    EXPECT_EQ(Requests(), (std::vector<std::string>{"/d/5/4\r", "/d/5\r", "/d/6/4\r", "/d/6\r"}));
}

TEST_F(TextProtocol, OnlyTheFirstBoardIsTried) {
    // The first entry with the board's ids cannot be opened as a serial port.
    std::string notATty = dir_ + "/not-a-tty";
    // An ordinary one-byte file, so opening it as a serial port fails.
    std::ofstream(notATty) << "x";
    std::ofstream(dir_ + "/a-first.port") << "path=" << notATty << "\nvid=0x0B6A\npid=0x4360\n";
    StandIn second(StandIn::Framing::Text, WrenComm::kVendorId, WrenComm::kProductId, "b-second",
                   [](const std::string&) { return std::string("[1]\n"); });
    // The search stops at the first matching entry and does not fall through to b-second, which
    // never receives a request.
    EXPECT_FALSE(comm_->openPort());
    EXPECT_FALSE(comm_->isOpen());
    EXPECT_TRUE(second.Requests().empty());
}

TEST_F(TextProtocol, PortsWithOtherIdsAreSkipped) {
    // These ids are not WrenComm's, so openPort ignores this board even though it speaks text.
    StandIn packetBoard(StandIn::Framing::Text, 0x1F00, 0x2012, "a-packet",
                        [](const std::string&) { return std::string(); });
    EXPECT_FALSE(comm_->openPort());
    // A failed openPort leaves WrenComm able to open a later matching board.
    Open({{"/v\r", "!version: 9\n"}});
    EXPECT_EQ(comm_->versionString().toStdString(), "9");
    comm_->closePort();
    EXPECT_FALSE(comm_->isOpen());
}

TEST_F(TextProtocol, WaitingCostsLittleCpuAndKeepsTimersRunning) {
    Open({});
    bool timerRan = false;
    // The timer can only fire if the failed wait keeps processing Qt events.
    QTimer::singleShot(100, [&] { timerRan = true; });
    ExpectCheapFailedWait([this] {
        uint8_t b;
        return comm_->busReadByte(0x2A, 0x05, b);
    });
    EXPECT_TRUE(timerRan);
}

TEST_F(TextProtocol, ExchangeStartedFromAnEventDuringAWaitIsRefused) {
    Open({{"/i/43/1/5\r", "[0x12]\n"}, {"/i/43/1/6\r", "[0x34]\n"}});
    bool nestedOk = true;
    // A zero-delay timer runs inside the outer read's wait and starts a second exchange while the
    // first is still pending.
    QTimer::singleShot(0, [&] {
        // Let the outer reply arrive first: the refused read must leave it alone.
        QThread::msleep(100);
        uint8_t v;
        nestedOk = comm_->busReadByte(0x2A, 0x06, v);
    });
    uint8_t b = 0;
    EXPECT_TRUE(comm_->busReadByte(0x2A, 0x05, b));
    EXPECT_EQ(b, 0x12);
    EXPECT_FALSE(nestedOk);
    EXPECT_TRUE(HasMessage("Reentrant call to readResponse."));
    // The refused nested read sends nothing, so only the outer request reaches the board.
    EXPECT_EQ(Requests(), std::vector<std::string>{"/i/43/1/5\r"});
}

}  // namespace
