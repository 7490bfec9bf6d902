// The device-access facade's process-wide state: the register cache, the
// adapter in use, and the one communication event every transfer announces.
#pragma once
#include <QObject>
#include <QString>
#include <array>
#include <cstdint>

// Adapter types, fixed by connectAdapter().
enum AdapterType : uint8_t {
    kAdapterInterfaceModule = 0,  // TARNCOMM exports
    kAdapterBridgeText = 1,       // WrenComm
    kAdapterBridgePacket = 2,     // WrenCommBridge
};

// Operation codes of sig_commEvent.
enum CommEventCode : uint8_t {
    kCommRegisterRead = 0,
    kCommRegisterWrite = 1,
    kCommSpiRead = 4,
    kCommSpiWrite = 5,
    kCommGpioWrite = 10,
    kCommGpioRead = 11,
};

class SystemManager : public QObject {
    Q_OBJECT
  public:
    static constexpr int kRegisterCount = 256;

    static SystemManager* instance();

    uint8_t cachedValue(uint32_t reg) const { return m_registerCache[reg % kRegisterCount]; }
    void setCachedValue(uint32_t reg, uint32_t value) {
        m_registerCache[reg % kRegisterCount] = static_cast<uint8_t>(value);
    }
    uint8_t adapterType() const { return m_adapterType; }
    void setAdapterType(uint8_t type) { m_adapterType = type; }
    uint8_t deviceAddress() const;

    // The name a communication event is listed under: "ReadByte", "WriteWord",
    // "ReadGPIO", ... or "Unknown".
    static QString commandName(uint8_t cmd, uint8_t dataSize);

  signals:
    // Emitted on the calling thread after each transfer; connect it directly
    // so listeners see the transfer before the facade call returns.
    void sig_commEvent(uint8_t cmd, uint8_t reg, uint8_t dataSize, uint32_t data, uint8_t commOk);

  private:
    SystemManager();

    std::array<uint8_t, kRegisterCount> m_registerCache{};
    uint8_t m_adapterType = kAdapterInterfaceModule;
};
