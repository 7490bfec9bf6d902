// An FTDI FT232R-class USB device as the bus sees it: its descriptors and
// strings, the vendor requests of the FTDI serial engine, the bulk endpoints
// with their two modem-status bytes per packet, and the 128-byte EEPROM, all
// over the virtual kit's FTDI chip model with its board behind the pins.
//
// Written from FTDI's application notes and libftdi1's public documentation:
// what libftdi1 sends is what this device answers. Simplified where noted in
// docs/virtual-kit.md.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "common/Options.h"
#include "ftdi/FtdiChip.h"
#include "ftdi/FtdiDevices.h"

namespace vkit {

class FtdiUsbDevice {
  public:
    // The device at `spec.index` of VKIT_DEVICES; `stateDir` (may be empty)
    // keeps the EEPROM identity as libvkit_ftd2xx.so does.
    FtdiUsbDevice(const DeviceSpec& spec, uint32_t latencyMs, const std::string& stateDir);

    int Index() const { return spec_.index; }
    const DeviceSpec& Spec() const { return spec_; }
    // The identity the bus enumerated (the EEPROM at plug-in).
    const UsbIdentity& Identity() const { return info_.identity; }
    // bcdDevice: 0x0600 (FT232R) unless the option type= names another chip.
    uint16_t BcdDevice() const;
    // The option access=denied: opening fails as for a device node the user may not open.
    bool AccessDenied() const;
    // Unplugged by a link fault (vkit/common/LinkFaults.h).
    bool Gone();
    bool BackAgain();

    // One interface: claimed by one handle at a time. Claiming builds the
    // chip (and its board) on first use; false with `error` when it cannot.
    bool Claim(const void* owner, std::string& error);
    void Release(const void* owner);
    bool ClaimedBy(const void* owner) const;

    // A vendor control transfer. Returns the bytes moved (IN: written to
    // `data`), or a negative libusb error code (stall: -9, gone: -4).
    int Control(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, uint8_t* data,
                uint16_t length);
    // Bulk OUT (endpoint 0x02): the bytes go to the chip. Bytes moved or error.
    int BulkOut(const uint8_t* data, int length);
    // Bulk IN (endpoint 0x81): 64-byte packets, each two status bytes ahead of
    // up to 62 data bytes. Waits up to the latency timer for the first byte
    // and answers with the status bytes alone when none came.
    int BulkIn(uint8_t* data, int length);

    static constexpr int kPacketSize = 64;
    static constexpr int kEepromWords = 64;

  private:
    uint8_t ModemByte(uint32_t modem) const;
    void BuildEeprom();
    // The image after a write of its last word: a valid checksum and strings
    // become the identity the next plug-in shows (saved in the state directory).
    void CommitEeprom();

    DeviceSpec spec_;
    uint32_t latencyMs_;
    std::string stateDir_;
    FtdiDeviceInfo info_;
    std::string describeError_;
    std::unique_ptr<FtdiChip> chip_;
    const void* owner_ = nullptr;
    uint16_t eeprom_[kEepromWords] = {};
    uint8_t latencyTimer_ = 16;
    mutable std::mutex mu_;
};

}  // namespace vkit
