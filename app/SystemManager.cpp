/*
 * Implements the process-wide singleton. On first use it registers the unsigned integer typedefs
 * with the meta-type system. It reads the device address from the application values instead of
 * keeping its own copy. It also gives communication events the names they are listed under.
 */
#include "SystemManager.h"

#include "AppValues.h"

SystemManager* SystemManager::instance() {
    // The function-local static is initialized once, on the first call, and later calls return the
    // same object.
    static SystemManager* manager = new SystemManager;
    return manager;
}

SystemManager::SystemManager() {
    // Signals across the program carry these typedef names; queued connections
    // and signal spies need them known by name.
    qRegisterMetaType<uint8_t>("uint8_t");
    qRegisterMetaType<uint16_t>("uint16_t");
    qRegisterMetaType<uint32_t>("uint32_t");
}

uint8_t SystemManager::deviceAddress() const {
    return AppValues::deviceAddress();
}

QString SystemManager::commandName(uint8_t cmd, uint8_t dataSize) {
    // Sizes up to 8 give Byte, 9 to 16 Word, anything larger DWord. For example, cmd 1 with size
    // 16 gives "WriteWord", and size 0 still gives Byte.
    const char* width = dataSize < 9 ? "Byte" : dataSize <= 16 ? "Word" : "DWord";
    switch (cmd) {
        case kCommRegisterRead:
            return QStringLiteral("Read") + width;
        case kCommRegisterWrite:
            return QStringLiteral("Write") + width;
        case kCommSpiRead:
            return QStringLiteral("ReadSPI");
        case kCommSpiWrite:
            return QStringLiteral("WriteSPI");
        case kCommGpioWrite:
            return QStringLiteral("WriteGPIO");
        case kCommGpioRead:
            return QStringLiteral("ReadGPIO");
        default:
            return QStringLiteral("Unknown");
    }
}
