// The device-access facade: every access of the program to the target device
// goes through these functions. They dispatch on SystemManager's adapter type
// (interface module through TARNCOMM, bridge board in text or packet protocol),
// keep the register cache, apply SMBus PEC on request, and announce register
// and GPIO transfers with SystemManager::sig_commEvent.
//
// Flags are nonzero on success; a route the adapter lacks returns 0/false.
// Addresses are 8-bit bus addresses (7-bit address << 1), as TARNCOMM takes them.
//
// Register 0x02 bit 5 is the device's SMBus PEC mode. Every successful read or
// write of register 0x02 at the device's address, through any function here,
// sets the application value pecEnabled from it, so the pages, the scripts and
// the interpreter use the mode the device is in.
#pragma once
#include <QString>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

// ---- Register access with cache and event (address = deviceAddress) ------
// A successful read stores the value in the register cache; so does a write
// the device accepts (in the device's PEC mode, here or through the raw
// transfers below to the device's address).
uint8_t readByte(uint8_t reg);     // value, 0 when the read failed
uint8_t readBytePEC(uint8_t reg);  // data; a wrong PEC fails the event, not the value
uint16_t readWord(uint8_t reg);    // caches the low byte
bool writeByte(uint8_t reg, uint8_t value);
bool writeBytePEC(uint8_t reg, uint8_t value);
bool writeWord(uint8_t reg, uint16_t word);
// A PEC write whose PEC byte is one too high: a device checking PEC must refuse it.
bool writeBytePECWrongCrc(uint8_t reg, uint8_t value);

// Width dispatch used by the pages: sizeBits <= 8 byte (usePec 0 or 1),
// 9-16 word; anything else is refused with a failed event.
uint32_t readRegisterSized(uint8_t reg, uint8_t sizeBits, uint8_t usePec);
bool writeRegisterSized(uint8_t reg, uint8_t sizeBits, uint32_t value, uint8_t usePec);

// ---- Raw transfers: no event; writes to deviceAddress keep the cache true --
bool smbusReadByte(uint8_t address, uint8_t reg, uint8_t& value);
bool smbusReadWord(uint8_t address, uint8_t reg, uint16_t& word);
bool smbusWriteByte(uint8_t address, uint8_t reg, uint8_t value);
bool smbusWriteWord(uint8_t address, uint8_t reg, uint16_t word);
// The same with a PEC byte. The read fails on a PEC mismatch (value then holds
// the data byte as received); a failed PEC read of register 0x02 is followed by a
// plain one, which tells whether the device is in PEC mode at all.
bool smbusWriteBytePEC(uint8_t address, uint8_t reg, uint8_t value);
bool smbusReadBytePEC(uint8_t address, uint8_t reg, uint8_t& value);
// readBytes must hold readCount bytes; countOut (may be null) gets the bytes read.
bool i2cWriteRead(uint8_t address, unsigned writeCount, unsigned readCount,
                  const uint8_t* writeBytes, uint8_t* readBytes, unsigned* countOut);

// ---- GPIO, pins 1-8 (the bridges number them 0-7) --------------------------
bool writeGPIO(uint8_t pin, uint8_t value, uint8_t mode);
bool readGPIO(uint8_t pin, uint8_t mode);
uint8_t configGPIO(uint8_t pin, uint8_t mode);

// ---- SPI (interface module and packet bridge) ------------------------------
// readBytes holds readCapacity bytes: count bytes on the interface module, the
// whole reply packet on the packet bridge. Too small a buffer fails.
bool spiTransfer(unsigned count, const uint8_t* writeBytes, uint8_t* readBytes,
                 size_t readCapacity);
bool spiPulse8();
bool spiSetSpeed(int kHz);
bool spiSetMode(uint8_t modeBits);  // bit 2 MSB first, bit 1 CPOL, bit 0 CPHA
bool spiSetCSPin(uint8_t pin);
bool spiCSAssert(bool on);

// ---- Low-level bus primitives (interface module and packet bridge) ---------
bool i2cStart();
bool i2cRepeatedStart();
bool i2cStop();
// True when the adapter took the byte and answered; acknowledged (may be null)
// then says whether the receiver acknowledged it.
bool write8(uint8_t byte, bool* acknowledged = nullptr);
bool receive8(uint8_t ack, uint8_t& out);
bool rawWrite(const uint8_t* bytes, unsigned count, unsigned resultCount);
uint8_t resultChar(unsigned index);
unsigned resultCharCount();

// ---- Connection ------------------------------------------------------------
// Tries the bridge in packet mode, then in text mode, then the interface module.
bool connectAdapter();
void disconnectAdapter();
bool isAdapterConnected();
QString interfaceBanner();
// Responding addresses, then 0xFF. progress (may be empty) is called before
// each probe with the probes done and their total; returning false stops the
// scan with the addresses found so far.
void scanAddresses(std::vector<uint8_t>& list,
                   const std::function<bool(int done, int total)>& progress = {});
// The I2C speed code last set with success since the adapter was connected
// (a bridge starts at 0x24, its 320 kHz); -1 when it is not known.
int activeI2CSpeedCode();
// An interface-module I2C speed code; the bridges get 80/320/500 kHz from it.
bool setI2CSpeed(uint8_t code);
uint32_t bridgeBusSpeedForCode(uint8_t code);

// ---- Why transfers failed ----------------------------------------------------
// Counts since start, for a program that tells its user why a command failed
// (the headless runner compares them before and after a command): register
// transfers the adapter reported as failed (no acknowledge, or the link), and
// PEC reads whose PEC byte did not match the data.
struct TransferFaults {
    unsigned failed = 0;
    unsigned pecMismatches = 0;
};
TransferFaults transferFaults();

// How many times the module scan repeats its two-probe test for an address
// that answers the first probe but not the second.
constexpr int kScanProbeAttempts = 4;
