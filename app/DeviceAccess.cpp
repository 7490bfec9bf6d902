#include "DeviceAccess.h"

#include <QDebug>

#include "AppValues.h"
#include "SystemManager.h"
#include "TARNCOMM.h"
#include "TARNCOMM_Bus.h"
#include "WrenComm.h"
#include "WrenCommBridge.h"

namespace {

// Interface module only: set by a successful connect, refreshed by every
// TarnBoardConnected query made here; gates the raw and SPI routes.
bool g_moduleConnected = false;

constexpr uint32_t kBridgeDefaultHz = 320000;

SystemManager* manager() {
    return SystemManager::instance();
}
uint8_t adapter() {
    return manager()->adapterType();
}
uint8_t address() {
    return manager()->deviceAddress();
}

void commEvent(uint8_t cmd, uint8_t reg, uint8_t size, uint32_t data, bool ok) {
    emit manager()->sig_commEvent(cmd, reg, size, data, ok ? 1 : 0);
}

// A write the target accepted keeps its cache entries true, whoever wrote it
// (a page, the register map, the console, a script), so a later
// read-modify-write starts from what the device holds. A write in the other PEC
// mode than the device's is refused by the device, so it changes nothing here.
void noteWritten(uint8_t addr, uint8_t reg, uint8_t value, bool withPec) {
    if ((addr & 0xFE) != (address() & 0xFE) || withPec != AppValues::pecEnabled()) return;
    manager()->setCachedValue(reg, value);
}

bool moduleConnectedNow() {
    g_moduleConnected = TarnBoardConnected();
    return g_moduleConnected;
}

// Runs `module` on the interface module, or `bridge` on whichever bridge class
// is in use (both offer the same member names); a default result otherwise.
template <typename Module, typename Bridge>
auto route(Module module, Bridge bridge) -> decltype(module()) {
    switch (adapter()) {
        case kAdapterInterfaceModule:
            return module();
        case kAdapterBridgeText:
            return bridge(*WrenComm::instance());
        case kAdapterBridgePacket:
            return bridge(*WrenCommBridge::instance());
        default:
            return decltype(module())();
    }
}

// The same with no text-protocol route (SPI, low-level primitives).
template <typename Module, typename Packet>
auto routeNoText(Module module, Packet packet) -> decltype(module()) {
    switch (adapter()) {
        case kAdapterInterfaceModule:
            return module();
        case kAdapterBridgePacket:
            return packet(*WrenCommBridge::instance());
        default:
            return decltype(module())();
    }
}

// SMBus PEC over the bytes as they appear on the wire.
template <size_t N>
uint8_t pecOf(const uint8_t (&bytes)[N]) {
    return PEC_crc8(bytes, N, 0);
}

uint8_t correctWritePec(uint8_t reg, uint8_t value) {
    const uint8_t wire[] = {static_cast<uint8_t>(address() & 0xFE), reg, value};
    return pecOf(wire);
}

bool writeByteWithPec(uint8_t reg, uint8_t value, uint8_t pec, bool pecIsRight) {
    const uint8_t addr = address();
    // An SMBus write-byte with PEC: register, value, PEC on the bus in this
    // order; the bridges send a word low byte first.
    const bool ok = route(
        [&] {
            const uint8_t bytes[3] = {reg, value, pec};
            uint8_t none[1] = {0};
            return TarnI2CWriteAndReadBytes(addr, 3, 0, bytes, none, nullptr);
        },
        [&](auto& bridge) {
            return bridge.busWriteWord(addr, reg, static_cast<uint16_t>(pec << 8 | value));
        });
    if (ok && pecIsRight) noteWritten(addr, reg, value, true);
    commEvent(kCommRegisterWrite, reg, 8, value, ok);
    return ok;
}

// One of the module's basic I2C commands, sent only while connected.
bool moduleBasicCommand(uint8_t code, uint8_t argument) {
    if (!g_moduleConnected) return false;
    const uint8_t bytes[2] = {code, argument};
    return TarnCommStringWrite(bytes, 2, 1);
}

bool pinInRange(uint8_t pin) {
    return pin >= 1 && pin <= 8;
}
uint8_t adapterPin(uint8_t pin) {
    return adapter() == kAdapterInterfaceModule ? pin : static_cast<uint8_t>(pin - 1);
}

}  // namespace

// ---- Raw transfers ----------------------------------------------------------

bool smbusReadByte(uint8_t addr, uint8_t reg, uint8_t& value) {
    return route([&] { return TarnSMBusReadByte(addr, reg, &value); },
                 [&](auto& bridge) { return bridge.busReadByte(addr, reg, value); });
}

bool smbusReadWord(uint8_t addr, uint8_t reg, uint16_t& word) {
    return route([&] { return TarnSMBusReadWord(addr, reg, &word); },
                 [&](auto& bridge) { return bridge.busReadWord(addr, reg, word); });
}

bool smbusWriteByte(uint8_t addr, uint8_t reg, uint8_t value) {
    const bool ok = route([&] { return TarnSMBusWriteByte(addr, reg, value); },
                          [&](auto& bridge) { return bridge.busWriteByte(addr, reg, value); });
    if (ok) noteWritten(addr, reg, value, false);
    return ok;
}

bool smbusWriteWord(uint8_t addr, uint8_t reg, uint16_t word) {
    const bool ok = route([&] { return TarnSMBusWriteWord(addr, reg, word); },
                          [&](auto& bridge) { return bridge.busWriteWord(addr, reg, word); });
    // The device's register pointer runs on: the high byte lands in reg + 1.
    if (ok) noteWritten(addr, reg, static_cast<uint8_t>(word), false);
    if (ok && reg < 0xFF) noteWritten(addr, reg + 1, static_cast<uint8_t>(word >> 8), false);
    return ok;
}

bool i2cWriteRead(uint8_t addr, unsigned writeCount, unsigned readCount, const uint8_t* writeBytes,
                  uint8_t* readBytes, unsigned* countOut) {
    return route(
        [&] {
            return TarnI2CWriteAndReadBytes(addr, writeCount, readCount, writeBytes, readBytes,
                                            countOut);
        },
        [&](auto& bridge) {
            return bridge.busWriteRead(addr, writeCount, readCount, writeBytes, readBytes,
                                       countOut);
        });
}

// ---- Register access with cache and event -----------------------------------

uint8_t readByte(uint8_t reg) {
    uint8_t value = 0;
    const bool ok = smbusReadByte(address(), reg, value);
    if (!ok) value = 0;
    if (ok) manager()->setCachedValue(reg, value);
    commEvent(kCommRegisterRead, reg, 8, value, ok);
    return value;
}

uint8_t readBytePEC(uint8_t reg) {
    const uint8_t addr = address();
    uint8_t data = 0;
    uint8_t pec = 0;
    bool ok = false;
    if (adapter() == kAdapterBridgePacket) {
        uint16_t word = 0;
        ok = WrenCommBridge::instance()->busReadWord(addr, reg, word);
        data = static_cast<uint8_t>(word);
        pec = static_cast<uint8_t>(word >> 8);
    } else {
        uint8_t reply[2] = {0, 0};
        unsigned count = 0;
        ok = i2cWriteRead(addr, 1, 2, &reg, reply, &count);
        data = reply[0];
        pec = reply[1];
    }
    if (!ok) data = 0;
    const uint8_t wire[] = {static_cast<uint8_t>(addr & 0xFE), reg, static_cast<uint8_t>(addr | 1),
                            data};
    // A PEC mismatch turns a transfer the adapter reported as good into a failure.
    const bool valid = ok && pecOf(wire) == pec;
    if (valid) manager()->setCachedValue(reg, data);
    commEvent(kCommRegisterRead, reg, 8, data, valid);
    return data;
}

uint16_t readWord(uint8_t reg) {
    uint16_t word = 0;
    const bool ok = smbusReadWord(address(), reg, word);
    if (!ok) word = 0;
    if (ok) manager()->setCachedValue(reg, word & 0xFF);
    commEvent(kCommRegisterRead, reg, 16, word, ok);
    return word;
}

bool writeByte(uint8_t reg, uint8_t value) {
    const bool ok = smbusWriteByte(address(), reg, value);
    commEvent(kCommRegisterWrite, reg, 8, value, ok);
    return ok;
}

bool writeBytePEC(uint8_t reg, uint8_t value) {
    return writeByteWithPec(reg, value, correctWritePec(reg, value), true);
}

bool writeBytePECWrongCrc(uint8_t reg, uint8_t value) {
    return writeByteWithPec(reg, value, static_cast<uint8_t>(correctWritePec(reg, value) + 1),
                            false);
}

bool writeWord(uint8_t reg, uint16_t word) {
    const bool ok = smbusWriteWord(address(), reg, word);
    commEvent(kCommRegisterWrite, reg, 16, word, ok);
    return ok;
}

uint32_t readRegisterSized(uint8_t reg, uint8_t sizeBits, uint8_t usePec) {
    if (sizeBits <= 8 && usePec == 0) return readByte(reg);
    if (sizeBits <= 8 && usePec == 1) return readBytePEC(reg);
    if (sizeBits > 8 && sizeBits <= 16) return readWord(reg);
    commEvent(kCommRegisterRead, reg, sizeBits, 0, false);
    return 0;
}

bool writeRegisterSized(uint8_t reg, uint8_t sizeBits, uint32_t value, uint8_t usePec) {
    if (sizeBits <= 8 && usePec == 0) return writeByte(reg, static_cast<uint8_t>(value));
    if (sizeBits <= 8 && usePec == 1) return writeBytePEC(reg, static_cast<uint8_t>(value));
    if (sizeBits > 8 && sizeBits <= 16) return writeWord(reg, static_cast<uint16_t>(value));
    commEvent(kCommRegisterWrite, reg, sizeBits, value, false);
    return false;
}

// ---- GPIO --------------------------------------------------------------------

bool writeGPIO(uint8_t pin, uint8_t value, uint8_t mode) {
    if (!pinInRange(pin)) return false;
    const uint8_t ap = adapterPin(pin);
    bool ok = false;
    switch (adapter()) {
        case kAdapterInterfaceModule:
            if (moduleConnectedNow()) {
                TarnPinWrite(ap, value);
                ok = true;
            }
            break;
        case kAdapterBridgeText:
            ok = WrenComm::instance()->pinWrite(ap, value);
            break;
        case kAdapterBridgePacket:
            ok = WrenCommBridge::instance()->pinWrite(ap, value, mode);
            break;
    }
    commEvent(kCommGpioWrite, ap, 8, value, ok);
    return ok;
}

bool readGPIO(uint8_t pin, uint8_t mode) {
    if (!pinInRange(pin)) return false;
    const uint8_t ap = adapterPin(pin);
    bool connected = false;
    bool value = false;
    switch (adapter()) {
        case kAdapterInterfaceModule:
            connected = moduleConnectedNow();
            value = TarnPinRead(ap);
            break;
        case kAdapterBridgeText:
            connected = WrenComm::instance()->isOpen();
            value = WrenComm::instance()->pinRead(ap);
            break;
        case kAdapterBridgePacket:
            connected = WrenCommBridge::instance()->isOpen();
            value = WrenCommBridge::instance()->pinRead(ap, mode);
            break;
    }
    commEvent(kCommGpioRead, ap, 8, value ? 1 : 0, connected);
    return value;
}

uint8_t configGPIO(uint8_t pin, uint8_t mode) {
    if (adapter() != kAdapterBridgePacket) return 0;
    if (!pinInRange(pin)) return mode;
    return WrenCommBridge::instance()->pinConfigure(static_cast<uint8_t>(pin - 1), mode);
}

// ---- SPI -----------------------------------------------------------------------

bool spiTransfer(unsigned count, const uint8_t* writeBytes, uint8_t* readBytes,
                 size_t readCapacity) {
    return routeNoText(
        [&] {
            return g_moduleConnected && count <= readCapacity &&
                   TarnSpiTransfer(count, writeBytes, readBytes);
        },
        [&](WrenCommBridge& bridge) {
            return bridge.spiTransfer(count, writeBytes, readBytes, readCapacity);
        });
}

bool spiPulse8() {
    return routeNoText(
        [] {
            // Only the eight clocks matter; the byte shifted out is irrelevant.
            const uint8_t out = 0;
            uint8_t in = 0;
            return g_moduleConnected && TarnSpiTransfer(1, &out, &in);
        },
        [](WrenCommBridge& bridge) { return bridge.Pulse8(); });
}

bool spiSetSpeed(int kHz) {
    return routeNoText(
        [&] {
            const bool ok = TarnSpiConfigSCKSpeedKhz(kHz);
            TarnSetUSB_Latency(1);
            return ok;
        },
        [&](WrenCommBridge& bridge) { return bridge.setSPIspeed(static_cast<uint32_t>(kHz)); });
}

bool spiSetMode(uint8_t modeBits) {
    return routeNoText(
        [&] {
            TarnSpiConfigCSPin(9);
            TarnSpiConfigMOSIPin(12);
            TarnSpiConfigMISOPin(11);
            TarnSpiConfigSCKPin(10);
            TarnSpiConfigMSBFirst((modeBits & 0x04) != 0);
            TarnSpiConfigCpolCpha((modeBits >> 1) & 1, modeBits & 1);
            TarnSetUSB_Latency(1);
            return true;
        },
        [&](WrenCommBridge& bridge) { return bridge.setSPIconfig(modeBits); });
}

bool spiSetCSPin(uint8_t pin) {
    return routeNoText([&] { return TarnSpiConfigCSPin(pin); },
                       [&](WrenCommBridge& bridge) { return bridge.spiCSconfig(pin); });
}

bool spiCSAssert(bool on) {
    return routeNoText([&] { return on ? TarnSpiCsAssert() : TarnSpiCsNegate(); },
                       [&](WrenCommBridge& bridge) { return bridge.spiCSassert(on); });
}

// ---- Low-level bus primitives ----------------------------------------------------

bool i2cStart() {
    return routeNoText([] { return moduleBasicCommand(0xA0, 0x00); },
                       [](WrenCommBridge& bridge) { return bridge.i2cStart(); });
}

bool i2cRepeatedStart() {
    return routeNoText([] { return moduleBasicCommand(0xA0, 0x01); },
                       [](WrenCommBridge& bridge) { return bridge.i2cStart(); });
}

bool i2cStop() {
    return routeNoText([] { return moduleBasicCommand(0xA3, 0x00); },
                       [](WrenCommBridge& bridge) { return bridge.i2cStop(); });
}

bool write8(uint8_t byte) {
    return routeNoText([&] { return moduleBasicCommand(0xA1, byte); },
                       [&](WrenCommBridge& bridge) { return bridge.write8(byte); });
}

bool receive8(uint8_t ack, uint8_t& out) {
    return routeNoText(
        [&] {
            if (!moduleBasicCommand(0xA2, ack)) return false;
            out = TarnCommResultChar(0);
            return true;
        },
        [](WrenCommBridge&) {
            qDebug() << "Receive8 not supported for Wren board";
            return false;
        });
}

bool rawWrite(const uint8_t* bytes, unsigned count, unsigned resultCount) {
    return routeNoText(
        [&] { return g_moduleConnected && TarnCommStringWrite(bytes, count, resultCount); },
        [&](WrenCommBridge& bridge) { return bridge.rawWrite(bytes, count); });
}

uint8_t resultChar(unsigned index) {
    return routeNoText([&] { return TarnCommResultChar(index); },
                       [](WrenCommBridge& bridge) { return bridge.getResponseChar(); });
}

unsigned resultCharCount() {
    return routeNoText(
        [] { return TarnCommResultCharCount(); },
        [](WrenCommBridge& bridge) { return static_cast<unsigned>(bridge.getResponseChar()); });
}

// ---- Connection --------------------------------------------------------------------

bool connectAdapter() {
    if (WrenCommBridge::instance()->openPort()) {
        manager()->setAdapterType(kAdapterBridgePacket);
        WrenCommBridge::instance()->setBusSpeed(kBridgeDefaultHz);
        return true;
    }
    if (WrenComm::instance()->openPort()) {
        manager()->setAdapterType(kAdapterBridgeText);
        WrenComm::instance()->setBusSpeed(kBridgeDefaultHz);
        return true;
    }
    manager()->setAdapterType(kAdapterInterfaceModule);
    if (TarnBoardConnected()) return g_moduleConnected = true;
    TarnBoardConnect();
    if (!TarnBoardConnected()) TarnBoardConnect();
    if (!TarnBoardConnected()) return g_moduleConnected = false;
    TarnSetUSB_Latency(1);
    return g_moduleConnected = true;
}

void disconnectAdapter() {
    route(
        [] {
            TarnBoardDisconnect();
            g_moduleConnected = false;
            return true;
        },
        [](auto& bridge) {
            bridge.closePort();
            return true;
        });
}

bool isAdapterConnected() {
    return route([] { return moduleConnectedNow(); }, [](auto& bridge) { return bridge.isOpen(); });
}

QString interfaceBanner() {
    switch (adapter()) {
        case kAdapterBridgePacket:
            return WrenCommBridge::instance()->platformInfo();
        case kAdapterBridgeText:
            return WrenComm::instance()->versionString();
        case kAdapterInterfaceModule: {
            char banner[256] = {};
            TarnBoardGetBanner(banner, sizeof banner);
            banner[sizeof banner - 1] = '\0';
            return QString::fromLatin1(banner);
        }
        default:
            return QString();
    }
}

void scanAddresses(std::vector<uint8_t>& list) {
    list.clear();
    route(
        [&] {
            TarnSetUSB_Latency(2);
            for (int addr = 2; addr <= 254; addr += 2) {
                const uint8_t a = static_cast<uint8_t>(addr);
                // Recorded only when it answers twice in a row; a device that
                // keeps answering only the first probe is passed over in the end.
                for (int attempt = 0; attempt < kScanProbeAttempts; ++attempt) {
                    if (!TarnSMBusQuick(a)) break;
                    if (TarnSMBusQuick(a)) {
                        list.push_back(a);
                        break;
                    }
                }
            }
            list.push_back(0xFF);
            TarnSetUSB_Latency(1);
            return true;
        },
        [&](auto& bridge) {
            bridge.busScan(list);
            return true;
        });
    if (list.empty() || list.back() != 0xFF) list.push_back(0xFF);
}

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

bool setI2CSpeed(uint8_t code) {
    return route([&] { return TarnI2CSetSpeed(code); },
                 [&](auto& bridge) { return bridge.setBusSpeed(bridgeBusSpeedForCode(code)); });
}
