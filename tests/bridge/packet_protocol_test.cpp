// WrenCommBridge against a stand-in board that records the exact packets.
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>
#include <fstream>

#include "BridgeTestSupport.h"
#include "WrenCommBridge.h"

using namespace bridgetest;

namespace {

const std::string kSwitch = "!/_switchtobinary_switchtobinary_\n";

// Sent() hides openPort's set-up requests, so each case checks only the packets it caused.
class PacketProtocol : public PortsDirTest {
  protected:
    // Starts a stand-in packet board; `answer` overrides the default replies
    // (return std::string() for the default, "silent" for no reply at all).
    void Start(std::function<std::string(const std::string&)> answer = nullptr) {
        board_ = std::make_unique<StandIn>(StandIn::Framing::Packet, WrenCommBridge::kVendorId,
                                           WrenCommBridge::kProductId, "wren",
                                           [answer](const std::string& req) {
                                               std::string r = answer ? answer(req) : std::string();
                                               // A separate marker is needed because the empty
                                               // string already means the default reply.
                                               if (r == "silent") return std::string();
                                               return r.empty() ? PacketBoardReply(req) : r;
                                           });
    }
    void Open(std::function<std::string(const std::string&)> answer = nullptr) {
        Start(std::move(answer));
        ASSERT_TRUE(bridge_->openPort());
        // With the default replies the set-up is eleven requests, as the first test checks;
        // opening_ lets Sent() skip them.
        opening_ = board_->Requests().size();
    }
    // Requests after openPort's set-up.
    std::vector<std::string> Sent() {
        auto all = board_->Requests();
        // Requests only accumulate on one board, so begin() + opening_ stays within the snapshot.
        return std::vector<std::string>(all.begin() + opening_, all.end());
    }

    // The process-wide singleton; the fixture's TearDown closes it so each case starts closed.
    WrenCommBridge* bridge_ = WrenCommBridge::instance();
    std::unique_ptr<StandIn> board_;
    // Stays 0 after Start() alone, so Sent() then returns every request.
    size_t opening_ = 0;
};

TEST_F(PacketProtocol, OpenSwitchesToBinaryAndSetsUpI2cAndGpio) {
    Open();
    auto reqs = board_->Requests();
    // The switch line, one I2C set-up and nine GPIO objects; for n = 5 the expected packet is "04
    // 01 02 05 44".
    ASSERT_EQ(reqs.size(), 11u);
    EXPECT_EQ(reqs[0], kSwitch);
    EXPECT_EQ(reqs[0].size(), 34u);
    EXPECT_EQ(Hex(reqs[1]), "03 01 00 00");
    const char* codes[] = {"00", "01", "02", "03", "44", "45", "46", "47", "36"};
    for (int n = 1; n <= 9; ++n)
        EXPECT_EQ(Hex(reqs[1 + n]), "04 01 02 0" + std::to_string(n) + " " + codes[n - 1]);
    EXPECT_TRUE(HasMessage("Wren bridge initialized."));
    EXPECT_TRUE(bridge_->isOpen());
    // Only the bridge's own messages: no port warnings from setting up the port.
    for (const std::string& m : Messages())
        EXPECT_EQ(m.find("device not open"), std::string::npos) << m;
}

// Only the status byte of the I2C set-up reply (request code 0x01) varies; the test checks the
// message each status logs.
TEST_F(PacketProtocol, InitialisationRepliesAreReportedButNeverFailTheOpen) {
    struct {
        int status;
        const char* message;
    } cases[] = {{0xFF, "Wren bridge I2C already initialized."},
                 {0x07, "Wren bridge failed to initialize I2C."}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        ClearMessages();
        Open([&](const std::string& req) {
            return req[1] == 0x01 ? B({0x02, c.status, 0x01}) : std::string();
        });
        EXPECT_TRUE(HasMessage(c.message));
        bridge_->closePort();
        board_.reset();
    }
}

TEST_F(PacketProtocol, SwitchNeedsItsAcknowledgementAfterTheFirstReply) {
    // Only the acknowledgement: being 3 bytes long it is taken for the first
    // reply and dropped, and nothing follows.
    Start([](const std::string& req) {
        return req[1] == '/' ? B({0x02, 0x00, '/'}) : std::string();
    });
    EXPECT_FALSE(bridge_->openPort());
    EXPECT_FALSE(bridge_->isOpen());
    EXPECT_TRUE(HasMessage("Wren bridge does not acknowledge switch_to_binary_mode"));
    // The open gives up after the switch line: no I2C or GPIO set-up is sent.
    EXPECT_EQ(board_->Requests().size(), 1u);
    board_.reset();

    // A wrong acknowledgement.
    Start([](const std::string& req) {
        // A proper notice, but the acknowledgement carries status 0x01 where PacketBoardReply
        // sends 0x00.
        return req[1] == '/' ? B({0x03, 0, '!', 1, 0x02, 0x01, '/'}) : std::string();
    });
    EXPECT_FALSE(bridge_->openPort());
    EXPECT_FALSE(bridge_->isOpen());
}

TEST_F(PacketProtocol, NoBoardAndOnlyTheFirstBoard) {
    // No port is registered yet, so the lookup itself fails.
    EXPECT_FALSE(bridge_->openPort());
    EXPECT_TRUE(HasMessage("Wren Bridge not found."));

    std::string notATty = dir_ + "/not-a-tty";
    std::ofstream(notATty) << "x";
    std::ofstream(dir_ + "/a-first.port") << "path=" << notATty << "\nvid=0x1F00\npid=0x2012\n";
    Start();
    EXPECT_FALSE(bridge_->openPort());
    EXPECT_TRUE(HasMessage("Wren bridge found but could not open port"));
    EXPECT_TRUE(board_->Requests().empty());
}

// One table row: the call, the exact packets in hex it must send, the reply given to each, and the
// expected result and value.
struct PacketCase {
    const char* name;
    std::function<bool(WrenCommBridge*, long&)> op;
    std::vector<std::string> requests;  // hex, in order
    std::string reply;                  // to each request of the case; "" = default
    bool ok;
    long value;
};

TEST_F(PacketProtocol, RequestsAndReplyChecks) {
    // "05 21 00 15 01 05" reads one byte of register 5 at 0x2A, which goes out as 0x15; multi-byte
    // values go low byte first, so 320000 = 0x0004E200 becomes "00 E2 04 00" and 0x1234 becomes
    // "34 12".
    const PacketCase cases[] = {
        {"read byte",
         ReadByteOp<WrenCommBridge>(0x2A, 0x05),
         {"05 21 00 15 01 05"},
         B({0x03, 0x00, 0x99, 0x12}),
         true,
         0x12},
        {"read byte, failed status still hands the byte over",
         ReadByteOp<WrenCommBridge>(0x2A, 0x05),
         {"05 21 00 15 01 05"},
         B({0x03, 0xFF, 0x99, 0x12}),
         false,
         0x12},
        {"read byte, no data",
         ReadByteOp<WrenCommBridge>(0x2A, 0x05),
         {"05 21 00 15 01 05"},
         B({0x02, 0x00, 0x21}),
         false,
         0},
        {"read word",
         ReadWordOp<WrenCommBridge>(0x2A, 0x10),
         {"05 21 00 15 02 10"},
         B({0x04, 0x00, 0x99, 0x34, 0x12}),
         true,
         0x1234},
        {"read word, one byte",
         ReadWordOp<WrenCommBridge>(0x2A, 0x10),
         {"05 21 00 15 02 10"},
         B({0x03, 0x00, 0x99, 0x34}),
         false,
         0},
        {"write byte",
         [](WrenCommBridge* b, long&) { return b->busWriteByte(0x2A, 0x10, 0x34); },
         {"05 22 00 15 10 34"},
         "",
         true,
         0},
        {"write word",
         [](WrenCommBridge* b, long&) { return b->busWriteWord(0x2A, 0x10, 0x1234); },
         {"06 22 00 15 10 34 12"},
         "",
         true,
         0},
        {"write word, nack",
         [](WrenCommBridge* b, long&) { return b->busWriteWord(0x2A, 0x10, 0x1234); },
         {"06 22 00 15 10 34 12"},
         B({0x02, 0xFF, 0x22}),
         false,
         0},
        {"speed",
         [](WrenCommBridge* b, long&) { return b->setBusSpeed(320000); },
         {"06 20 00 00 E2 04 00"},
         B({0x02, 0x07, 0x20}),
         true,
         0},
        {"start",
         [](WrenCommBridge* b, long&) { return b->i2cStart(); },
         {"02 24 00"},
         "",
         true,
         0},
        {"stop", [](WrenCommBridge* b, long&) { return b->i2cStop(); }, {"02 25 00"}, "", true, 0},
        {"gpio write",
         [](WrenCommBridge* b, long&) { return b->pinWrite(2, 5, 1); },
         {"03 43 03 01", "03 41 03 01"},
         "",
         true,
         0},
        {"gpio read high",
         [](WrenCommBridge* b, long& v) {
             // pinRead returns the level itself, so the op reports true and the check rests on
             // value.
             v = b->pinRead(7, 0);
             return true;
         },
         {"03 43 08 00", "02 40 08"},
         B({0x03, 0x00, 0x99, 0x01}),
         true,
         1},
        {"gpio read, failed status",
         [](WrenCommBridge* b, long& v) {
             // With a failed status the read yields 0 although the reply's data byte is 1.
             v = b->pinRead(0, 0);
             return true;
         },
         {"03 43 01 00", "02 40 01"},
         B({0x03, 0xFF, 0x99, 0x01}),
         true,
         0},
        {"gpio mode",
         [](WrenCommBridge* b, long&) { return b->pinMode(4, 2); },
         {"03 43 05 02"},
         "",
         true,
         0},
        {"gpio configure",
         [](WrenCommBridge* b, long&) { return b->pinConfigure(5, 3); },
         {"03 43 06 00", "03 41 06 01", "03 42 45 03"},
         "",
         true,
         0},
        {"spi config",
         [](WrenCommBridge* b, long&) { return b->setSPIconfig(3); },
         {"04 10 00 08 03"},
         "",
         true,
         0},
        {"spi chip select",
         [](WrenCommBridge* b, long&) { return b->spiCSassert(true); },
         {"03 10 00 01"},
         "",
         true,
         0},
        {"spi speed",
         [](WrenCommBridge* b, long&) { return b->setSPIspeed(0x01020304); },
         {"06 11 00 04 03 02 01"},
         "",
         true,
         0},
        {"spi pulse8",
         [](WrenCommBridge* b, long&) { return b->Pulse8(); },
         {"04 12 00 00 00"},
         "",
         true,
         0},
        {"spi chip-select pin",
         [](WrenCommBridge* b, long&) { return b->spiCSconfig(9); },
         {"03 04 01 00", "07 01 01 00 04 05 06 09"},
         "",
         true,
         0},
    };
    std::string lastReply;
    // lastReply is captured by reference, so each case's reply takes effect once the loop assigns
    // it.
    Open([&lastReply](const std::string& req) {
        // Set-up requests get default replies so openPort succeeds.
        if (req[1] == '/' || req[1] == 0x01) return std::string();
        // 0x99 in a case's reply stands for the request code the board echoes.
        std::string r = lastReply;
        // E.g. "03 00 99 12" answering a 0x21 read goes out as "03 00 21 12"; the size check keeps
        // short replies untouched.
        if (r.size() > 2 && r[2] == '\x99') r[2] = req[1];
        return r;
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        lastReply = c.reply;
        // Counting first lets each case index only its own packets, and the ASSERT below guards
        // that indexing.
        size_t before = Sent().size();
        long value = 0;
        EXPECT_EQ(c.op(bridge_, value), c.ok);
        { EXPECT_EQ(value, c.value); }
        auto sent = Sent();
        ASSERT_EQ(sent.size(), before + c.requests.size());
        for (size_t i = 0; i < c.requests.size(); ++i)
            EXPECT_EQ(Hex(sent[before + i]), c.requests[i]);
    }
    // These SPI calls are checked beyond their packets only through the debug messages they leave.
    EXPECT_TRUE(HasMessage("WrenCommBridge::Pulse8()"));
    EXPECT_TRUE(HasMessage("WrenCommBridge::setSPIspeed()"));
    EXPECT_TRUE(HasMessage("WrenCommBridge::setSPIconfig()"));
    EXPECT_TRUE(HasMessage("WrenCommBridge::spiCSassert()"));
    EXPECT_FALSE(bridge_->pinConfigure(8, 1));  // no pin code past index 7
}

TEST_F(PacketProtocol, WriteThenReadIsTwoRequestsBoundToTheCallersBuffer) {
    std::string readReply;
    Open([&](const std::string& req) { return req[1] == 0x21 ? readReply : std::string(); });
    const uint8_t out[2] = {0x05, 0x06};
    // in[2] lies past the two-byte read, so a copy beyond the caller's count would overwrite the
    // 0xEE.
    uint8_t in[3] = {0, 0, 0xEE};
    unsigned count = 0;
    readReply = B({0x04, 0x00, 0x21, 0x0A, 0x0B});
    EXPECT_TRUE(bridge_->busWriteRead(0x2A, 2, 2, out, in, &count));
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(in[0], 0x0A);
    EXPECT_EQ(in[1], 0x0B);
    auto sent = Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(Hex(sent[0]), "05 22 00 15 05 06");
    // The write and the read are separate requests; the read asks for two bytes with no register.
    EXPECT_EQ(Hex(sent[1]), "04 21 00 15 02");

    // The board returns more than asked for: the caller's buffer ends at 2.
    readReply = B({0x07, 0x00, 0x21, 1, 2, 3, 4, 5});
    EXPECT_TRUE(bridge_->busWriteRead(0x2A, 2, 2, out, in, &count));
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(in[2], 0xEE);

    readReply = B({0x02, 0xFF, 0x21});
    EXPECT_FALSE(bridge_->busWriteRead(0x2A, 2, 2, out, in, &count));
    EXPECT_EQ(count, 0u);
    // The numbers trace the reply: length 0x02 gives packet size 2, status 0xFF gives 255, and
    // address 0x2A is 42.
    EXPECT_TRUE(HasMessage("ReadWrite error. numbytesIn=3 packet size=2 status=255"));
    EXPECT_TRUE(HasMessage("ReadWrite Addr = 42 bytes read = 0"));

    // Nothing to read, so no buffer: data in the reply is not copied anywhere
    // (a fuzzing finding: the copy of 0 bytes went to a null pointer, which the
    // sanitizer build reports).
    readReply = B({0x04, 0x00, 0x21, 0x11});
    // The reply carries one data byte 0x11, yet count stays 0.
    EXPECT_TRUE(bridge_->busWriteRead(0x2A, 2, 0, out, nullptr, &count));
    EXPECT_EQ(count, 0u);
}

TEST_F(PacketProtocol, ScanWithNoDeviceMakes119Attempts) {
    Open([](const std::string& req) {
        return req[1] == 0x21 ? B({0x02, 0xFF, 0x21}) : std::string();
    });
    std::vector<uint8_t> list;
    bridge_->busScan(list);
    // With no responder the list holds only 0xFF, which ends the list in both scan tests.
    EXPECT_EQ(list, std::vector<uint8_t>{0xFF});
    auto sent = Sent();
    // One probe per address from 0x08 to 0x7E: 0x7E − 0x08 + 1 = 119.
    ASSERT_EQ(sent.size(), 119u);
    EXPECT_EQ(Hex(sent.front()), "05 21 00 08 01 00");
    EXPECT_EQ(Hex(sent.back()), "05 21 00 7E 01 00");
}

TEST_F(PacketProtocol, ScanListsResponders) {
    Open([](const std::string& req) {
        if (req[1] != 0x21) return std::string();
        // Only address byte 0x15 answers, and the list reports it as 0x2A.
        return req[3] == 0x15 ? B({0x03, 0x00, 0x21, 0x61}) : B({0x02, 0xFF, 0x21});
    });
    std::vector<uint8_t> list;
    bridge_->busScan(list);
    EXPECT_EQ(list, (std::vector<uint8_t>{0x2A, 0xFF}));
}

TEST_F(PacketProtocol, SignedLengthByteEndsThePacketAndStaleBytesAreDiscarded) {
    int reads = 0;
    Open([&](const std::string& req) {
        if (req[1] != 0x21) return std::string();
        // First read: a length of 0x85 followed by junk; then a proper reply.
        return ++reads == 1 ? B({0x85, 0x00, 0x21, 0x12, 0x55, 0x55}) : B({0x03, 0x00, 0x21, 0x34});
    });
    uint8_t b = 0;
    // The first read fails; the second returning 0x34 shows the leftover "55 55" was not taken for
    // its reply.
    EXPECT_FALSE(bridge_->busReadByte(0x2A, 0x05, b));
    EXPECT_TRUE(bridge_->busReadByte(0x2A, 0x05, b));
    EXPECT_EQ(b, 0x34);
}

TEST_F(PacketProtocol, SpiReplyGoesWholeIntoTheCallersBufferAndNeverPastIt) {
    Open([](const std::string& req) {
        if (req[1] != 0x12) return std::string();
        // The length counts everything after itself: a 7-byte request gives 6, so the reply is 7
        // bytes including its header.
        std::string r = B({static_cast<int>(req.size()) - 1, 0x00, 0x12});
        return r + req.substr(3);  // echo the bytes
    });
    const uint8_t out[4] = {1, 2, 3, 4};
    uint8_t reply[16];
    std::fill(std::begin(reply), std::end(reply), 0xEE);
    ASSERT_TRUE(bridge_->spiTransfer(4, out, reply, 7));
    // The whole packet, header included, lands in the caller's buffer.
    EXPECT_EQ(Hex(std::string(reply, reply + 7)), "06 00 12 01 02 03 04");
    EXPECT_EQ(Hex(Sent().back()), "06 12 00 01 02 03 04");

    std::fill(std::begin(reply), std::end(reply), 0xEE);
    // With room for only five bytes the transfer fails and nothing is written past the fifth byte.
    EXPECT_FALSE(bridge_->spiTransfer(4, out, reply, 5));
    for (int i = 5; i < 16; ++i) EXPECT_EQ(reply[i], 0xEE) << i;
}

TEST_F(PacketProtocol, PlatformInformation) {
    struct {
        std::string payload;
        const char* text;
    } cases[] = {
        {"unknown\n1.4\n", "WREN Serial Bridge 1.4"},
        {"\nWRENLINK-2\n\n3.0\n", "WRENLINK-2 3.0"},
        {"only-a-name\n", "invalid version info"},
    };
    std::string payload;
    Open([&](const std::string& req) {
        // The length counts the status and code bytes as well: for "unknown\n1.4\n" (12 bytes) it
        // is 14.
        return req[1] == 0x02 ? B({static_cast<int>(payload.size()) + 2, 0, 0x02}) + payload
                              : std::string();
    });
    for (const auto& c : cases) {
        payload = c.payload;
        EXPECT_EQ(bridge_->platformInfo().toStdString(), c.text);
        // Platform information is the bare code 0x02 with length 1.
        EXPECT_EQ(Hex(Sent().back()), "01 02");
    }
}

TEST_F(PacketProtocol, SilentAndTruncatedReplies) {
    std::string mode = "silent";
    Open([&](const std::string& req) {
        // The set-up and the platform request (which resynchronises) are answered.
        if (req[1] == '/' || req[1] == 0x01 || req[1] == 0x02) return std::string();
        // A packet one byte short: length 4, then status, one byte and the data.
        return mode == "silent" ? mode : B({0x04, 0x00, 0x21, 0x12});
    });
    QElapsedTimer t;
    t.start();
    uint8_t b;
    // A silent board makes the read wait out its time-out, at least 550 ms.
    EXPECT_FALSE(bridge_->busReadByte(0x2A, 0x05, b));
    EXPECT_GE(t.elapsed(), 550);
    EXPECT_TRUE(HasMessage("Timeout waiting for bytesAvailable"));
    EXPECT_TRUE(HasMessage("Failed to get packet length. bytesRead = 0"));
    // Unexamined replies still need to arrive.
    EXPECT_FALSE(bridge_->setBusSpeed(320000));
    EXPECT_FALSE(bridge_->pinMode(0, 1));

    // The rest is awaited for 1200 ms; what came is then taken as it is.
    mode = "truncated";
    t.restart();
    // Length 4 with only three bytes following: the read still succeeds with the data byte 0x12.
    EXPECT_TRUE(bridge_->busReadByte(0x2A, 0x05, b));
    EXPECT_EQ(b, 0x12);
    EXPECT_GE(t.elapsed(), 1100);
    // The upper bound shows the short packet does not hang the read.
    EXPECT_LT(t.elapsed(), 6000);
}

TEST_F(PacketProtocol, RawBytesAndResponseChar) {
    Open([](const std::string& req) { return req[1] == 0x77 ? B({0x5A, 0x5B}) : std::string(); });
    const uint8_t poke[2] = {0x01, 0x77};
    EXPECT_TRUE(bridge_->rawWrite(poke, 2));
    EXPECT_EQ(bridge_->getResponseChar(), 0x5A);  // one byte at a time
    EXPECT_EQ(bridge_->getResponseChar(), 0x5B);
    EXPECT_FALSE(HasMessage("Timeout waiting for getResponseChar"));

    const uint8_t raw[3] = {0xA0, 0x01, 0x02};
    EXPECT_TRUE(bridge_->rawWrite(raw, 3));  // unframed: the stand-in sees a partial packet
    // With nothing arriving, getResponseChar times out and returns 0.
    EXPECT_EQ(bridge_->getResponseChar(), 0);
    EXPECT_TRUE(HasMessage("Timeout waiting for getResponseChar"));
    EXPECT_TRUE(HasMessage("Failed to get response char."));
    EXPECT_FALSE(bridge_->write8(0x55));
    EXPECT_TRUE(HasMessage("Write8 not supported for Wren board"));
}

TEST_F(PacketProtocol, ReadStartedFromAnEventDuringAWaitIsRefused) {
    Open([](const std::string& req) {
        // Echoing the register as data shows which read a reply belongs to.
        return req[1] == 0x21 ? B({0x03, 0x00, 0x21, req[5]}) : std::string();
    });
    bool nestedOk = true;
    // The outer read keeps processing queued events while it waits, so this nested read runs
    // inside it.
    QTimer::singleShot(0, [&] {
        // Let the outer reply arrive first: the refused read must leave it alone.
        QThread::msleep(100);
        uint8_t v;
        nestedOk = bridge_->busReadByte(0x2A, 0x06, v);
    });
    uint8_t b = 0;
    EXPECT_TRUE(bridge_->busReadByte(0x2A, 0x05, b));
    // 0x05 shows the outer read got its own reply despite the nested attempt.
    EXPECT_EQ(b, 0x05);
    EXPECT_FALSE(nestedOk);
    EXPECT_TRUE(HasMessage("Reentrant call to ReadPacket."));
    // The refused read sends nothing: only the outer request was sent.
    EXPECT_EQ(Sent().size(), 1u);
}

TEST_F(PacketProtocol, WaitingCostsLittleCpu) {
    // Every read gets no reply, so each one waits out its time-out.
    Open([](const std::string& req) { return req[1] == 0x21 ? "silent" : std::string(); });
    ExpectCheapFailedWait([this] {
        uint8_t b;
        return bridge_->busReadByte(0x2A, 0x05, b);
    });
}

}  // namespace
