/*
 * Implements the three adapters behind the device facade. ModuleAdapter calls the TARNCOMM exports
 * directly and keeps its own connected flag, which gates its SPI, raw and basic-command routes.
 * BridgeAdapter forwards register transfers to the singleton of its bridge class and maps the
 * facade's pins 1-8 to 0-7; the text and packet subclasses add banner, scan and GPIO, and only the
 * packet one adds SPI and bus primitives. The base-class PEC defaults build PEC transfers out of
 * writeRead, adapterOfType hands out one instance per adapter type, and bridgeBusSpeedForCode
 * turns module speed codes into bridge frequencies.
 */
#include "DeviceAdapter.h"

#include <QDebug>

#include "DeviceAccess.h"
#include "SystemManager.h"
#include "TARNCOMM.h"
#include "TARNCOMM_Bus.h"
#include "WrenComm.h"
#include "WrenCommBridge.h"

namespace {

// Used by open and as the fallback for unknown speed codes; it equals the frequency of code 0x24.
constexpr uint32_t kBridgeDefaultHz = 320000;

// ---- Interface module: the TARNCOMM exports ------------------------------------

class ModuleAdapter final : public DeviceAdapter {
  public:
    unsigned capabilities() const override { return kCapSpi | kCapBusPrimitives; }

    bool open() override {
        // An already connected board is taken as is, without reconnecting or setting the latency
        // again.
        if (TarnBoardConnected()) return connected_ = true;
        TarnBoardConnect();
        // A second connect attempt is made only when the first left the board unconnected.
        if (!TarnBoardConnected()) TarnBoardConnect();
        if (!TarnBoardConnected()) return connected_ = false;
        // Latency 1 is the working value; scan raises it to 2 and sets it back, and the SPI
        // setters also set it to 1.
        TarnSetUSB_Latency(1);
        return connected_ = true;
    }
    void close() override {
        TarnBoardDisconnect();
        connected_ = false;
    }
    // Also refreshes the flag that gates the raw and SPI routes.
    bool isConnected() override { return connected_ = TarnBoardConnected(); }
    QString banner() override {
        char text[256] = {};
        TarnBoardGetBanner(text, sizeof text);
        // The last byte is forced to NUL so fromLatin1 stops inside the buffer even when the
        // banner fills all 256 bytes.
        text[sizeof text - 1] = '\0';
        return QString::fromLatin1(text);
    }
    void scan(std::vector<uint8_t>& list, const ScanProgress& progress) override {
        // Even addresses 2 to 254 give (254 - 2) / 2 + 1 = 127 probes, so progress sees done
        // values 0 to 126 with total 127.
        constexpr int kFirst = 2, kLast = 254, kTotal = (kLast - kFirst) / 2 + 1;
        list.clear();
        // Set back to 1 after the loop, also when progress stops the scan, since that break only
        // leaves the loop.
        TarnSetUSB_Latency(2);
        for (int addr = kFirst; addr <= kLast; addr += 2) {
            if (progress && !progress((addr - kFirst) / 2, kTotal)) break;
            const uint8_t a = static_cast<uint8_t>(addr);
            // Recorded only when it answers twice in a row; a device that keeps
            // answering only the first probe is passed over in the end.
            for (int attempt = 0; attempt < kScanProbeAttempts; ++attempt) {
                // An address that does not answer the first probe is dropped at once; only an
                // answer followed by silence is retried, up to kScanProbeAttempts times.
                if (!TarnSMBusQuick(a)) break;
                if (TarnSMBusQuick(a)) {
                    list.push_back(a);
                    break;
                }
            }
        }
        // The terminator is appended even when the scan was stopped early.
        list.push_back(0xFF);
        TarnSetUSB_Latency(1);
    }
    bool setI2CSpeed(uint8_t code) override { return TarnI2CSetSpeed(code); }

    bool readByte(uint8_t address, uint8_t reg, uint8_t& value) override {
        return TarnSMBusReadByte(address, reg, &value);
    }
    bool readWord(uint8_t address, uint8_t reg, uint16_t& word) override {
        return TarnSMBusReadWord(address, reg, &word);
    }
    bool writeByte(uint8_t address, uint8_t reg, uint8_t value) override {
        return TarnSMBusWriteByte(address, reg, value);
    }
    bool writeWord(uint8_t address, uint8_t reg, uint16_t word) override {
        return TarnSMBusWriteWord(address, reg, word);
    }
    bool writeRead(uint8_t address, unsigned writeCount, unsigned readCount,
                   const uint8_t* writeBytes, uint8_t* readBytes, unsigned* count) override {
        return TarnI2CWriteAndReadBytes(address, writeCount, readCount, writeBytes, readBytes,
                                        count);
    }
    uint8_t gpioPin(uint8_t pin) const override { return pin; }
    bool pinWrite(uint8_t pin, uint8_t value, uint8_t) override {
        // isConnected also refreshes connected_; the result of TarnPinWrite is not checked, so any
        // write while the board is connected returns true.
        if (!isConnected()) return false;
        TarnPinWrite(pin, value);
        return true;
    }
    bool pinRead(uint8_t pin, uint8_t) override { return TarnPinRead(pin); }

    bool spiTransfer(unsigned count, const uint8_t* writeBytes, uint8_t* readBytes,
                     size_t readCapacity) override {
        // The module reads back exactly count bytes, so a buffer smaller than count is refused
        // before the transfer.
        return connected_ && count <= readCapacity && TarnSpiTransfer(count, writeBytes, readBytes);
    }
    bool spiPulse8() override {
        // Only the eight clocks matter; the byte shifted out is irrelevant.
        const uint8_t out = 0;
        uint8_t in = 0;
        return connected_ && TarnSpiTransfer(1, &out, &in);
    }
    bool spiSetSpeed(int kHz) override {
        const bool ok = TarnSpiConfigSCKSpeedKhz(kHz);
        TarnSetUSB_Latency(1);
        return ok;
    }
    bool spiSetMode(uint8_t modeBits) override {
        // Setting the mode also fixes the SPI pins (CS 9, MOSI 12, MISO 11, SCK 10), so a CS pin
        // chosen with spiSetCSPin must be set after the mode. For modeBits 0x05: MSB first, CPOL
        // (5 >> 1) & 1 = 0, CPHA 1.
        TarnSpiConfigCSPin(9);
        TarnSpiConfigMOSIPin(12);
        TarnSpiConfigMISOPin(11);
        TarnSpiConfigSCKPin(10);
        TarnSpiConfigMSBFirst((modeBits & 0x04) != 0);
        TarnSpiConfigCpolCpha((modeBits >> 1) & 1, modeBits & 1);
        TarnSetUSB_Latency(1);
        return true;
    }
    bool spiSetCSPin(uint8_t pin) override { return TarnSpiConfigCSPin(pin); }
    bool spiCSAssert(bool on) override { return on ? TarnSpiCsAssert() : TarnSpiCsNegate(); }

    // Command 0xA0 with argument 0 is a start and with argument 1 a repeated start; 0xA3 is a
    // stop.
    bool i2cStart() override { return basicCommand(0xA0, 0x00); }
    bool i2cRepeatedStart() override { return basicCommand(0xA0, 0x01); }
    bool i2cStop() override { return basicCommand(0xA3, 0x00); }
    // The status byte tells: 0xB1 acknowledged, anything else not.
    bool write8(uint8_t byte, bool& acked) override {
        acked = false;
        // Success needs exactly one result character; otherwise the call fails with acked left
        // false.
        if (!basicCommand(0xA1, byte) || TarnCommResultCharCount() != 1) return false;
        acked = TarnCommResultChar(0) == 0xB1;
        return true;
    }
    bool receive8(uint8_t ack, uint8_t& out) override {
        if (!basicCommand(0xA2, ack)) return false;
        // The received byte is the first result character; the result count is not checked here.
        out = TarnCommResultChar(0);
        return true;
    }
    bool rawWrite(const uint8_t* bytes, unsigned count, unsigned resultCount) override {
        return connected_ && TarnCommStringWrite(bytes, count, resultCount);
    }
    uint8_t resultChar(unsigned index) override { return TarnCommResultChar(index); }
    unsigned resultCharCount() override { return TarnCommResultCharCount(); }

  private:
    // One of the module's basic I2C commands, sent only while connected.
    bool basicCommand(uint8_t code, uint8_t argument) {
        // Each basic command is two bytes and waits for one result character.
        if (!connected_) return false;
        const uint8_t bytes[2] = {code, argument};
        return TarnCommStringWrite(bytes, 2, 1);
    }

    // Set by a successful connect, refreshed by every connection query.
    bool connected_ = false;
};

// ---- What both bridge protocols share -------------------------------------------

template <class Bridge>
class BridgeAdapter : public DeviceAdapter {
  public:
    bool open() override {
        if (!bridge().openPort()) return false;
        // The speed result is ignored, so open succeeds once the port is open.
        bridge().setBusSpeed(kBridgeDefaultHz);
        return true;
    }
    void close() override { bridge().closePort(); }
    bool isConnected() override { return bridge().isOpen(); }
    bool setI2CSpeed(uint8_t code) override {
        // Code 0x30 gives 80000 Hz; any code not in the table falls back to 320 kHz.
        return bridge().setBusSpeed(bridgeBusSpeedForCode(code));
    }

    bool readByte(uint8_t address, uint8_t reg, uint8_t& value) override {
        return bridge().busReadByte(address, reg, value);
    }
    bool readWord(uint8_t address, uint8_t reg, uint16_t& word) override {
        return bridge().busReadWord(address, reg, word);
    }
    bool writeByte(uint8_t address, uint8_t reg, uint8_t value) override {
        return bridge().busWriteByte(address, reg, value);
    }
    bool writeWord(uint8_t address, uint8_t reg, uint16_t word) override {
        return bridge().busWriteWord(address, reg, word);
    }
    bool writeRead(uint8_t address, unsigned writeCount, unsigned readCount,
                   const uint8_t* writeBytes, uint8_t* readBytes, unsigned* count) override {
        return bridge().busWriteRead(address, writeCount, readCount, writeBytes, readBytes, count);
    }
    // A word written low byte first puts the PEC after the value.
    bool writeBytePec(uint8_t address, uint8_t reg, uint8_t value, uint8_t pec) override {
        // For value 0x5A and PEC 0xC3 the word is 0xC35A, so the bus sees reg, 0x5A, 0xC3.
        return bridge().busWriteWord(address, reg, static_cast<uint16_t>(pec << 8 | value));
    }

    // Pin 1 becomes 0 and pin 8 becomes 7.
    uint8_t gpioPin(uint8_t pin) const override { return static_cast<uint8_t>(pin - 1); }

  protected:
    // Every call goes to the bridge class's single instance; the adapter keeps no state of its
    // own.
    static Bridge& bridge() { return *Bridge::instance(); }
};

// ---- Bridge board, text protocol ---------------------------------------------------

class TextBridgeAdapter final : public BridgeAdapter<WrenComm> {
  public:
    // With no capabilities, SPI, bus primitives and pin configuration stay at the base-class
    // defaults that return false.
    unsigned capabilities() const override { return 0; }
    QString banner() override { return bridge().versionString(); }
    // The board scans the bus itself, in one request that cannot be cut short.
    void scan(std::vector<uint8_t>& list, const ScanProgress& progress) override {
        list.clear();
        // progress is asked once, with done 0 of total 1; false returns before the request,
        // leaving the list empty.
        if (progress && !progress(0, 1)) return;
        bridge().busScan(list);
    }
    bool pinWrite(uint8_t pin, uint8_t value, uint8_t) override {
        return bridge().pinWrite(pin, value);
    }
    bool pinRead(uint8_t pin, uint8_t) override { return bridge().pinRead(pin); }
};

// ---- Bridge board, packet protocol -------------------------------------------------

class PacketBridgeAdapter final : public BridgeAdapter<WrenCommBridge> {
  public:
    unsigned capabilities() const override { return kCapSpi | kCapBusPrimitives | kCapGpioConfig; }
    QString banner() override { return bridge().platformInfo(); }
    void scan(std::vector<uint8_t>& list, const ScanProgress& progress) override {
        // progress is handed on, so the packet bridge's scan decides when to call it and how a
        // false ends the scan.
        bridge().busScan(list, progress);
    }
    // The board's word read carries the data and then the PEC byte.
    bool readBytePec(uint8_t address, uint8_t reg, uint8_t& data, uint8_t& pec) override {
        // For a word of 0xA73C, data is 0x3C and the PEC 0xA7; both are set from the word even
        // when the read fails.
        uint16_t word = 0;
        const bool ok = bridge().busReadWord(address, reg, word);
        data = static_cast<uint8_t>(word);
        pec = static_cast<uint8_t>(word >> 8);
        return ok;
    }

    bool pinWrite(uint8_t pin, uint8_t value, uint8_t mode) override {
        return bridge().pinWrite(pin, value, mode);
    }
    bool pinRead(uint8_t pin, uint8_t mode) override { return bridge().pinRead(pin, mode); }
    bool pinConfigure(uint8_t pin, uint8_t mode) override {
        return bridge().pinConfigure(pin, mode);
    }

    bool spiTransfer(unsigned count, const uint8_t* writeBytes, uint8_t* readBytes,
                     size_t readCapacity) override {
        return bridge().spiTransfer(count, writeBytes, readBytes, readCapacity);
    }
    bool spiPulse8() override { return bridge().Pulse8(); }
    bool spiSetSpeed(int kHz) override { return bridge().setSPIspeed(static_cast<uint32_t>(kHz)); }
    bool spiSetMode(uint8_t modeBits) override { return bridge().setSPIconfig(modeBits); }
    bool spiSetCSPin(uint8_t pin) override { return bridge().spiCSconfig(pin); }
    bool spiCSAssert(bool on) override { return bridge().spiCSassert(on); }

    bool i2cStart() override { return bridge().i2cStart(); }
    // The packet bridge has no separate repeated start, so it sends a plain start.
    bool i2cRepeatedStart() override { return bridge().i2cStart(); }
    bool i2cStop() override { return bridge().i2cStop(); }
    bool write8(uint8_t byte, bool& acked) override {
        // Success and acknowledgement are one value here, so a byte the receiver did not
        // acknowledge makes the call return false.
        acked = bridge().write8(byte);
        return acked;
    }
    // out is left untouched, and the call always fails.
    bool receive8(uint8_t, uint8_t&) override {
        qDebug() << "Receive8 not supported for Wren board";
        return false;
    }
    bool rawWrite(const uint8_t* bytes, unsigned count, unsigned) override {
        // resultCount is not passed on.
        return bridge().rawWrite(bytes, count);
    }
    // index is not used; each call returns what getResponseChar gives.
    uint8_t resultChar(unsigned) override { return bridge().getResponseChar(); }
    unsigned resultCharCount() override {
        return static_cast<unsigned>(bridge().getResponseChar());
    }
};

}  // namespace

// Unless an adapter has a better form: a write-then-read of the register for
// the data and its PEC, and a three-byte write.
bool DeviceAdapter::readBytePec(uint8_t address, uint8_t reg, uint8_t& data, uint8_t& pec) {
    // The reply is zeroed so data and PEC read 0 for bytes the transfer did not fill; the byte
    // count is not checked.
    uint8_t reply[2] = {0, 0};
    unsigned count = 0;
    const bool ok = writeRead(address, 1, 2, &reg, reply, &count);
    data = reply[0];
    pec = reply[1];
    return ok;
}

bool DeviceAdapter::writeBytePec(uint8_t address, uint8_t reg, uint8_t value, uint8_t pec) {
    const uint8_t bytes[3] = {reg, value, pec};
    // readCount is 0, so the one-byte buffer is only there to pass a valid pointer, and no count
    // is asked for.
    uint8_t none[1] = {0};
    return writeRead(address, 3, 0, bytes, none, nullptr);
}

DeviceAdapter* adapterOfType(uint8_t type) {
    // Process-wide, kept until exit like the bridge classes they wrap.
    static ModuleAdapter* module = new ModuleAdapter;
    static TextBridgeAdapter* text = new TextBridgeAdapter;
    static PacketBridgeAdapter* packet = new PacketBridgeAdapter;
    // All three statics come before the switch, so the first call creates all three adapters,
    // whatever type it asks for.
    switch (type) {
        case kAdapterInterfaceModule:
            return module;
        case kAdapterBridgeText:
            return text;
        case kAdapterBridgePacket:
            return packet;
        default:
            return nullptr;
    }
}

// Speed codes 0x30, 0x24 and 0x22 give 80, 320 and 500 kHz; for example, setI2CSpeed(0x22) on a
// bridge sets 500000 Hz.
uint32_t bridgeBusSpeedForCode(uint8_t code) {
    switch (code) {
        case 0x30:
            return 80000;
        case 0x24:
            return 320000;
        case 0x22:
            return 500000;
        default:
            return kBridgeDefaultHz;
    }
}
