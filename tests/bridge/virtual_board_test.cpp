// Both bridge classes against vkit-serial's bridge boards and the VX7100 model
// on their I2C port.
#include "BridgeTestSupport.h"
#include "WrenComm.h"
#include "WrenCommBridge.h"

using namespace bridgetest;

namespace {

using VirtualBoard = PortsDirTest;

// The VX7100 through either bridge class: identity register, byte and word
// round trips (words low byte first over consecutive registers), a combined
// write-then-read, an absent device and the scan.
template <class Bridge>
void ExpectRegisterRoundTrips(Bridge* br) {
    uint8_t b = 0;
    uint16_t w = 0;
    ASSERT_TRUE(br->busReadByte(0x2A, 0x00, b));
    EXPECT_EQ(b, 0x61);
    EXPECT_TRUE(br->busWriteByte(0x2A, 0x05, 0x40));
    EXPECT_TRUE(br->busReadByte(0x2A, 0x05, b));
    EXPECT_EQ(b, 0x40);
    EXPECT_TRUE(br->busWriteWord(0x2A, 0x06, 0x1234));
    EXPECT_TRUE(br->busReadWord(0x2A, 0x06, w));
    EXPECT_EQ(w, 0x1234);

    const uint8_t reg = 0x05;
    uint8_t in[3] = {0, 0, 0xEE};
    unsigned count = 0;
    EXPECT_TRUE(br->busWriteRead(0x2A, 1, 2, &reg, in, &count));
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(in[0], 0x40);
    EXPECT_EQ(in[1], 0x34);
    EXPECT_EQ(in[2], 0xEE);

    EXPECT_FALSE(br->busReadByte(0x50, 0x00, b));  // nobody at 7-bit 0x28
    std::vector<uint8_t> list;
    br->busScan(list);
    EXPECT_EQ(list, (std::vector<uint8_t>{0x2A, 0xFF}));
}

TEST_F(VirtualBoard, PacketBoardRoundTrips) {
    VkitSerial board("wren-packet");
    WrenCommBridge* br = WrenCommBridge::instance();
    ASSERT_TRUE(br->openPort());
    EXPECT_TRUE(HasMessage("Wren bridge initialized."));
    EXPECT_EQ(br->platformInfo().toStdString(), "WREN Serial Bridge 2.1.0");
    EXPECT_TRUE(br->setBusSpeed(320000));
    ExpectRegisterRoundTrips(br);
    EXPECT_FALSE(br->busWriteByte(0x50, 0x00, 1));

    EXPECT_TRUE(br->pinWrite(3, 1, 1));
    EXPECT_TRUE(br->pinRead(3, 0));
    EXPECT_TRUE(br->pinWrite(3, 0, 1));
    EXPECT_FALSE(br->pinRead(3, 0));
    EXPECT_TRUE(br->pinConfigure(7, 1));

    const uint8_t mosi[3] = {1, 2, 3};
    uint8_t reply[8] = {};
    EXPECT_TRUE(br->spiCSconfig(9));
    EXPECT_TRUE(br->setSPIconfig(0));
    EXPECT_TRUE(br->spiTransfer(3, mosi, reply, sizeof reply));
    EXPECT_EQ(Hex(std::string(reply, reply + 6)), "05 00 12 FF FF FF");

    // A second connect finds the board already in binary mode and set up.
    br->closePort();
    ClearMessages();
    ASSERT_TRUE(br->openPort());
    EXPECT_TRUE(HasMessage("Wren bridge I2C already initialized."));
    uint8_t b = 0;
    EXPECT_TRUE(br->busReadByte(0x2A, 0x05, b));
    EXPECT_EQ(b, 0x40);
}

TEST_F(VirtualBoard, TextBoardRoundTrips) {
    VkitSerial board("wren-text");
    WrenComm* tc = WrenComm::instance();
    EXPECT_FALSE(WrenCommBridge::instance()->openPort());  // other ids: not a packet board
    ASSERT_TRUE(tc->openPort());
    EXPECT_EQ(tc->versionString().toStdString(), "2.1.0");
    EXPECT_TRUE(tc->setBusSpeed(320000));
    EXPECT_FALSE(tc->setBusSpeed(5));
    ExpectRegisterRoundTrips(tc);

    EXPECT_TRUE(tc->pinWrite(2, 1));
    EXPECT_TRUE(tc->pinRead(2));
    EXPECT_TRUE(tc->pinWrite(2, 0));
    EXPECT_FALSE(tc->pinRead(2));
}

// SMBus PEC: CRC-8, polynomial 0x07, initial 0.
uint8_t Pec(std::initializer_list<uint8_t> bytes) {
    uint8_t crc = 0;
    for (uint8_t b : bytes) {
        crc ^= b;
        for (int i = 0; i < 8; ++i)
            crc = static_cast<uint8_t>(crc & 0x80 ? (crc << 1) ^ 0x07 : crc << 1);
    }
    return crc;
}

TEST_F(VirtualBoard, PecWritesAndReadsAsTheHostMakesThem) {
    // With PEC on, a byte write travels as a word write of PEC * 256 + value,
    // and a byte read as a word read whose high byte is the PEC.
    VkitSerial board("wren-packet:pec=1");
    WrenCommBridge* br = WrenCommBridge::instance();
    ASSERT_TRUE(br->openPort());
    EXPECT_TRUE(
        br->busWriteWord(0x2A, 0x05, static_cast<uint16_t>(Pec({0x2A, 0x05, 0x3C}) << 8 | 0x3C)));
    uint16_t w = 0;
    ASSERT_TRUE(br->busReadWord(0x2A, 0x05, w));
    EXPECT_EQ(w & 0xFF, 0x3C);
    EXPECT_EQ(w >> 8, Pec({0x2A, 0x05, 0x2B, 0x3C}));
}

TEST_F(VirtualBoard, BoardOptions) {
    {
        VkitSerial board("wren-text:fw=3.0.1");
        ASSERT_TRUE(WrenComm::instance()->openPort());
        EXPECT_EQ(WrenComm::instance()->versionString().toStdString(), "3.0.1");
        WrenComm::instance()->closePort();
    }
    {
        VkitSerial board("wren-text:cmdlist=1");
        ASSERT_TRUE(WrenComm::instance()->openPort());
        EXPECT_EQ(WrenComm::instance()->versionString().toStdString(), "WRENLINK Unsupported FW");
        WrenComm::instance()->closePort();
    }
    {
        // Chip options reach the VX7100 on the board's bus: over-temperature
        // shows in the status register 0x1C.
        VkitSerial board("wren-packet:name=WRENLINK-X:ot=1");
        WrenCommBridge* br = WrenCommBridge::instance();
        ASSERT_TRUE(br->openPort());
        EXPECT_EQ(br->platformInfo().toStdString(), "WRENLINK-X 2.1.0");
        uint8_t status = 0;
        EXPECT_TRUE(br->busReadByte(0x2A, 0x1C, status));
        EXPECT_NE(status, 0);
    }
}

}  // namespace
