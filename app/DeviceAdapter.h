// The three adapters behind the device facade, as equal parties with one set
// of operations: the interface module (TARNCOMM exports), the bridge board in
// its text protocol (WrenComm) and in its packet protocol (WrenCommBridge).
// What an adapter cannot do is said by its capability set, so the facade asks
// can() instead of knowing which adapter lacks what.
//
// Addresses are 8-bit bus addresses; results are true on success.
#pragma once
#include <QString>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

class DeviceAdapter {
  public:
    enum Capability : unsigned {
        kCapSpi = 1u << 0,            // SPI transfers and configuration
        kCapBusPrimitives = 1u << 1,  // start/stop, raw bytes and result characters
        kCapGpioConfig = 1u << 2,     // pin configuration
    };

    virtual ~DeviceAdapter() = default;

    virtual unsigned capabilities() const = 0;
    bool can(Capability c) const { return (capabilities() & c) != 0; }

    // ---- Connection ---------------------------------------------------------
    // Finds and opens the adapter and sets its default bus speed.
    virtual bool open() = 0;
    virtual void close() = 0;
    virtual bool isConnected() = 0;
    virtual QString banner() = 0;
    // Responding addresses, then 0xFF. progress (may be empty) is called before
    // each probe with the probes done and their total; false stops the scan.
    using ScanProgress = std::function<bool(int done, int total)>;
    virtual void scan(std::vector<uint8_t>& list, const ScanProgress& progress) = 0;
    // An interface-module I2C speed code.
    virtual bool setI2CSpeed(uint8_t code) = 0;

    // ---- Register transfers ---------------------------------------------------
    virtual bool readByte(uint8_t address, uint8_t reg, uint8_t& value) = 0;
    virtual bool readWord(uint8_t address, uint8_t reg, uint16_t& word) = 0;
    virtual bool writeByte(uint8_t address, uint8_t reg, uint8_t value) = 0;
    virtual bool writeWord(uint8_t address, uint8_t reg, uint16_t word) = 0;
    virtual bool writeRead(uint8_t address, unsigned writeCount, unsigned readCount,
                           const uint8_t* writeBytes, uint8_t* readBytes, unsigned* count) = 0;
    // An SMBus read-byte with its PEC byte, and a write-byte with PEC: register,
    // value and PEC reach the bus in this order.
    virtual bool readBytePec(uint8_t address, uint8_t reg, uint8_t& data, uint8_t& pec);
    virtual bool writeBytePec(uint8_t address, uint8_t reg, uint8_t value, uint8_t pec);

    // ---- GPIO -------------------------------------------------------------------
    // The adapter's number for the facade's pin 1-8 (events carry this one).
    virtual uint8_t gpioPin(uint8_t pin) const = 0;
    virtual bool pinWrite(uint8_t pin, uint8_t value, uint8_t mode) = 0;
    virtual bool pinRead(uint8_t pin, uint8_t mode) = 0;
    virtual bool pinConfigure(uint8_t, uint8_t) { return false; }  // kCapGpioConfig

    // ---- SPI (kCapSpi) -------------------------------------------------------------
    virtual bool spiTransfer(unsigned, const uint8_t*, uint8_t*, size_t) { return false; }
    virtual bool spiPulse8() { return false; }
    virtual bool spiSetSpeed(int) { return false; }
    virtual bool spiSetMode(uint8_t) { return false; }
    virtual bool spiSetCSPin(uint8_t) { return false; }
    virtual bool spiCSAssert(bool) { return false; }

    // ---- Low-level bus primitives (kCapBusPrimitives) --------------------------------
    virtual bool i2cStart() { return false; }
    virtual bool i2cRepeatedStart() { return false; }
    virtual bool i2cStop() { return false; }
    // One byte on the bus; acked tells whether the receiver acknowledged it
    // (meaningful when the call succeeds, i.e. the adapter answered).
    virtual bool write8(uint8_t, bool& acked) {
        acked = false;
        return false;
    }
    virtual bool receive8(uint8_t, uint8_t&) { return false; }
    virtual bool rawWrite(const uint8_t*, unsigned, unsigned) { return false; }
    virtual uint8_t resultChar(unsigned) { return 0; }
    virtual unsigned resultCharCount() { return 0; }
};

// The adapter serving an adapter type of SystemManager (null for an unknown
// type). The three are process-wide and live until exit.
DeviceAdapter* adapterOfType(uint8_t type);
