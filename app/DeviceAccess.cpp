#include "DeviceAccess.h"

#include <vector>

#include "AppValues.h"
#include "DeviceAdapter.h"
#include "SystemManager.h"
#include "TARNCOMM_Bus.h"

namespace {

constexpr uint8_t kRegConfig = 0x02;  // bit 5: PEC enable
constexpr uint8_t kPecEnableBit = 0x20;
// The bridges open at the speed this code selects on them (320 kHz).
constexpr uint8_t kBridgeOpenSpeedCode = 0x24;
// activeI2CSpeedCode(): -1 while unknown.
int g_i2cSpeedCode = -1;

SystemManager* manager() {
    return SystemManager::instance();
}
uint8_t address() {
    return manager()->deviceAddress();
}
// The adapter in use; null only for an adapter type nobody serves.
DeviceAdapter* current() {
    return adapterOfType(manager()->adapterType());
}
// The adapter in use when it has the capability, else null.
DeviceAdapter* able(DeviceAdapter::Capability c) {
    DeviceAdapter* a = current();
    return a && a->can(c) ? a : nullptr;
}

// A transfer of register 0x02 at the device's address shows its PEC mode.
void notePecMode(uint8_t addr, uint8_t reg, uint8_t value) {
    if (reg == kRegConfig && (addr & 0xFE) == (address() & 0xFE))
        AppValues::setPecEnabled((value & kPecEnableBit) != 0);
}

TransferFaults g_faults;

// The adapter's result of a register transfer, counted when it failed.
bool counted(bool ok) {
    if (!ok) ++g_faults.failed;
    return ok;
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

// SMBus PEC over the bytes as they appear on the wire.
uint8_t pecOf(const uint8_t* bytes, size_t count) {
    return PEC_crc8(bytes, static_cast<unsigned>(count), 0);
}

// A raw write (register number, then data for it and the registers after it)
// keeps the cache true as well. A read after it (repeated START) ends the write
// without a PEC; a write alone ends with one when PEC is on, and the device
// takes the data only when that PEC is right.
void noteBlockWritten(uint8_t addr, unsigned count, bool readFollows, const uint8_t* bytes) {
    if ((addr & 0xFE) != (address() & 0xFE)) return;
    unsigned end = count;
    if (!readFollows && AppValues::pecEnabled()) {
        std::vector<uint8_t> wire(bytes, bytes + count - 1);
        wire.insert(wire.begin(), static_cast<uint8_t>(addr & 0xFE));
        if (pecOf(wire.data(), wire.size()) != bytes[count - 1]) return;
        end = count - 1;
    }
    for (unsigned i = 1; i < end && bytes[0] + i - 1 <= 0xFF; ++i)
        manager()->setCachedValue(bytes[0] + i - 1, bytes[i]);
}

template <size_t N>
uint8_t pecOf(const uint8_t (&bytes)[N]) {
    return PEC_crc8(bytes, N, 0);
}

uint8_t correctWritePec(uint8_t addr, uint8_t reg, uint8_t value) {
    const uint8_t wire[] = {static_cast<uint8_t>(addr & 0xFE), reg, value};
    return pecOf(wire);
}

bool writeByteWithPec(uint8_t reg, uint8_t value, uint8_t pec, bool pecIsRight) {
    const uint8_t addr = address();
    DeviceAdapter* a = current();
    const bool ok = counted(a && a->writeBytePec(addr, reg, value, pec));
    if (ok && pecIsRight) noteWritten(addr, reg, value, true);
    commEvent(kCommRegisterWrite, reg, 8, value, ok);
    return ok;
}

bool pinInRange(uint8_t pin) {
    return pin >= 1 && pin <= 8;
}

}  // namespace

// ---- Raw transfers ----------------------------------------------------------

bool smbusReadByte(uint8_t addr, uint8_t reg, uint8_t& value) {
    DeviceAdapter* a = current();
    const bool ok = counted(a && a->readByte(addr, reg, value));
    if (ok) notePecMode(addr, reg, value);
    return ok;
}

bool smbusReadWord(uint8_t addr, uint8_t reg, uint16_t& word) {
    DeviceAdapter* a = current();
    const bool ok = counted(a && a->readWord(addr, reg, word));
    if (ok) notePecMode(addr, reg, static_cast<uint8_t>(word));
    return ok;
}

bool smbusWriteByte(uint8_t addr, uint8_t reg, uint8_t value) {
    DeviceAdapter* a = current();
    const bool ok = counted(a && a->writeByte(addr, reg, value));
    if (ok) noteWritten(addr, reg, value, false);
    if (ok) notePecMode(addr, reg, value);
    return ok;
}

bool smbusWriteWord(uint8_t addr, uint8_t reg, uint16_t word) {
    DeviceAdapter* a = current();
    const bool ok = counted(a && a->writeWord(addr, reg, word));
    // The device's register pointer runs on: the high byte lands in reg + 1.
    if (ok) noteWritten(addr, reg, static_cast<uint8_t>(word), false);
    if (ok && reg < 0xFF) noteWritten(addr, reg + 1, static_cast<uint8_t>(word >> 8), false);
    if (ok) notePecMode(addr, reg, static_cast<uint8_t>(word));
    return ok;
}

bool smbusWriteBytePEC(uint8_t addr, uint8_t reg, uint8_t value) {
    DeviceAdapter* a = current();
    const bool ok =
        counted(a && a->writeBytePec(addr, reg, value, correctWritePec(addr, reg, value)));
    if (ok) noteWritten(addr, reg, value, true);
    if (ok) notePecMode(addr, reg, value);
    return ok;
}

bool smbusReadBytePEC(uint8_t addr, uint8_t reg, uint8_t& value) {
    uint8_t data = 0;
    uint8_t pec = 0;
    DeviceAdapter* a = current();
    const bool ok = counted(a && a->readBytePec(addr, reg, data, pec));
    if (!ok) data = 0;
    value = data;
    const uint8_t wire[] = {static_cast<uint8_t>(addr & 0xFE), reg, static_cast<uint8_t>(addr | 1),
                            data};
    // A PEC mismatch turns a transfer the adapter reported as good into a failure.
    const bool valid = ok && pecOf(wire) == pec;
    if (ok && !valid) ++g_faults.pecMismatches;
    if (valid) {
        notePecMode(addr, reg, data);
    } else if (ok && reg == kRegConfig) {
        // A device out of PEC mode sends the next register where the PEC should
        // be: a plain read of the mode register tells, and sets the mode.
        uint8_t plain = 0;
        smbusReadByte(addr, reg, plain);
    }
    return valid;
}

bool i2cWriteRead(uint8_t addr, unsigned writeCount, unsigned readCount, const uint8_t* writeBytes,
                  uint8_t* readBytes, unsigned* countOut) {
    DeviceAdapter* a = current();
    const bool ok =
        counted(a && a->writeRead(addr, writeCount, readCount, writeBytes, readBytes, countOut));
    if (ok && writeCount >= 2) noteBlockWritten(addr, writeCount, readCount > 0, writeBytes);
    return ok;
}

TransferFaults transferFaults() {
    return g_faults;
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
    uint8_t data = 0;
    const bool valid = smbusReadBytePEC(address(), reg, data);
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
    const bool ok = smbusWriteBytePEC(address(), reg, value);
    commEvent(kCommRegisterWrite, reg, 8, value, ok);
    return ok;
}

bool writeBytePECWrongCrc(uint8_t reg, uint8_t value) {
    return writeByteWithPec(
        reg, value, static_cast<uint8_t>(correctWritePec(address(), reg, value) + 1), false);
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
    DeviceAdapter* a = current();
    if (!pinInRange(pin) || !a) return false;
    const uint8_t ap = a->gpioPin(pin);
    const bool ok = a->pinWrite(ap, value, mode);
    commEvent(kCommGpioWrite, ap, 8, value, ok);
    return ok;
}

bool readGPIO(uint8_t pin, uint8_t mode) {
    DeviceAdapter* a = current();
    if (!pinInRange(pin) || !a) return false;
    const uint8_t ap = a->gpioPin(pin);
    const bool connected = a->isConnected();
    const bool value = a->pinRead(ap, mode);
    commEvent(kCommGpioRead, ap, 8, value ? 1 : 0, connected);
    return value;
}

uint8_t configGPIO(uint8_t pin, uint8_t mode) {
    DeviceAdapter* a = able(DeviceAdapter::kCapGpioConfig);
    if (!a) return 0;
    if (!pinInRange(pin)) return mode;
    return a->pinConfigure(a->gpioPin(pin), mode);
}

// ---- SPI -----------------------------------------------------------------------

bool spiTransfer(unsigned count, const uint8_t* writeBytes, uint8_t* readBytes,
                 size_t readCapacity) {
    DeviceAdapter* a = able(DeviceAdapter::kCapSpi);
    return a && a->spiTransfer(count, writeBytes, readBytes, readCapacity);
}

bool spiPulse8() {
    DeviceAdapter* a = able(DeviceAdapter::kCapSpi);
    return a && a->spiPulse8();
}

bool spiSetSpeed(int kHz) {
    DeviceAdapter* a = able(DeviceAdapter::kCapSpi);
    return a && a->spiSetSpeed(kHz);
}

bool spiSetMode(uint8_t modeBits) {
    DeviceAdapter* a = able(DeviceAdapter::kCapSpi);
    return a && a->spiSetMode(modeBits);
}

bool spiSetCSPin(uint8_t pin) {
    DeviceAdapter* a = able(DeviceAdapter::kCapSpi);
    return a && a->spiSetCSPin(pin);
}

bool spiCSAssert(bool on) {
    DeviceAdapter* a = able(DeviceAdapter::kCapSpi);
    return a && a->spiCSAssert(on);
}

// ---- Low-level bus primitives ----------------------------------------------------

bool i2cStart() {
    DeviceAdapter* a = able(DeviceAdapter::kCapBusPrimitives);
    return a && a->i2cStart();
}

bool i2cRepeatedStart() {
    DeviceAdapter* a = able(DeviceAdapter::kCapBusPrimitives);
    return a && a->i2cRepeatedStart();
}

bool i2cStop() {
    DeviceAdapter* a = able(DeviceAdapter::kCapBusPrimitives);
    return a && a->i2cStop();
}

bool write8(uint8_t byte, bool* acknowledged) {
    bool acked = false;
    DeviceAdapter* a = able(DeviceAdapter::kCapBusPrimitives);
    const bool done = a && a->write8(byte, acked);
    if (acknowledged) *acknowledged = done && acked;
    return done;
}

bool receive8(uint8_t ack, uint8_t& out) {
    DeviceAdapter* a = able(DeviceAdapter::kCapBusPrimitives);
    return a && a->receive8(ack, out);
}

bool rawWrite(const uint8_t* bytes, unsigned count, unsigned resultCount) {
    DeviceAdapter* a = able(DeviceAdapter::kCapBusPrimitives);
    return a && a->rawWrite(bytes, count, resultCount);
}

uint8_t resultChar(unsigned index) {
    DeviceAdapter* a = able(DeviceAdapter::kCapBusPrimitives);
    return a ? a->resultChar(index) : 0;
}

unsigned resultCharCount() {
    DeviceAdapter* a = able(DeviceAdapter::kCapBusPrimitives);
    return a ? a->resultCharCount() : 0;
}

// ---- Connection --------------------------------------------------------------------

bool connectAdapter() {
    // The bridge in packet mode first, then in text mode, then the module.
    g_i2cSpeedCode = -1;
    for (uint8_t type : {kAdapterBridgePacket, kAdapterBridgeText}) {
        if (adapterOfType(type)->open()) {
            manager()->setAdapterType(type);
            g_i2cSpeedCode = kBridgeOpenSpeedCode;  // the bridges open at 320 kHz
            return true;
        }
    }
    manager()->setAdapterType(kAdapterInterfaceModule);
    // The module keeps whatever speed it ran at: unknown until set.
    return adapterOfType(kAdapterInterfaceModule)->open();
}

void disconnectAdapter() {
    g_i2cSpeedCode = -1;
    if (DeviceAdapter* a = current()) a->close();
}

bool isAdapterConnected() {
    DeviceAdapter* a = current();
    return a && a->isConnected();
}

QString interfaceBanner() {
    DeviceAdapter* a = current();
    return a ? a->banner() : QString();
}

void scanAddresses(std::vector<uint8_t>& list, const std::function<bool(int, int)>& progress) {
    list.clear();
    if (DeviceAdapter* a = current()) a->scan(list, progress);
    if (list.empty() || list.back() != 0xFF) list.push_back(0xFF);
}

bool setI2CSpeed(uint8_t code) {
    DeviceAdapter* a = current();
    const bool done = a && a->setI2CSpeed(code);
    if (done) g_i2cSpeedCode = code;
    return done;
}

int activeI2CSpeedCode() {
    return g_i2cSpeedCode;
}
