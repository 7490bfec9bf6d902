/*
 * Keeps the program's process-wide values in one struct that is built on first use and read or
 * changed through getter and setter pairs, each touching one field. Nothing is checked or clamped
 * here; callers such as AppManager::loadSettings bound values before setting them.
 */
#include "AppValues.h"

#include <QStandardPaths>

namespace AppValues {
namespace {

struct Values {
    QString appName = kDefaultAppName;
    QString appVersion = kAppVersion;
    uint8_t deviceAddress = kDefaultDeviceAddress;
    bool autoRead = true;
    int autoReadTimeout = kDefaultAutoReadTimeout;
    bool pecEnabled = false;
    bool demoMode = false;
    QString statusMessageA;
    QString statusMessageB;
    uint32_t readRegisterIndex = 0;
    uint32_t writeRegisterIndex = 0;
    uint32_t writeRegisterValue = 0;
};

// A function-local static is built on its first call, so any getter or setter used during other
// files' static set-up still finds initialised values.
Values& values() {
    static Values v;
    return v;
}

}  // namespace

QString appName() {
    return values().appName;
}
void setAppName(const QString& name) {
    values().appName = name;
}
QString appVersion() {
    return values().appVersion;
}
void setAppVersion(const QString& version) {
    values().appVersion = version;
}

uint8_t deviceAddress() {
    return values().deviceAddress;
}
// Stored as given: a failed addressFromText in loadSettings passes 0, so the address becomes 0
// rather than the default.
void setDeviceAddress(uint8_t address) {
    values().deviceAddress = address;
}

bool autoRead() {
    return values().autoRead;
}
void setAutoRead(bool on) {
    values().autoRead = on;
}
int autoReadTimeout() {
    return values().autoReadTimeout;
}
void setAutoReadTimeout(int ms) {
    values().autoReadTimeout = ms;
}

bool pecEnabled() {
    return values().pecEnabled;
}
void setPecEnabled(bool on) {
    values().pecEnabled = on;
}
bool demoMode() {
    return values().demoMode;
}
void setDemoMode(bool on) {
    values().demoMode = on;
}

QString statusMessageA() {
    return values().statusMessageA;
}
void setStatusMessageA(const QString& text) {
    values().statusMessageA = text;
}
QString statusMessageB() {
    return values().statusMessageB;
}
void setStatusMessageB(const QString& text) {
    values().statusMessageB = text;
}

// Looked up only on the first call; later calls return the same text even if the home location
// changes.
QString homeDirectory() {
    static const QString home = QStandardPaths::locate(QStandardPaths::HomeLocation, QString(),
                                                       QStandardPaths::LocateDirectory);
    return home;
}

uint32_t readRegisterIndex() {
    return values().readRegisterIndex;
}
void setReadRegisterIndex(uint32_t value) {
    values().readRegisterIndex = value;
}
uint32_t writeRegisterIndex() {
    return values().writeRegisterIndex;
}
void setWriteRegisterIndex(uint32_t value) {
    values().writeRegisterIndex = value;
}
uint32_t writeRegisterValue() {
    return values().writeRegisterValue;
}
void setWriteRegisterValue(uint32_t value) {
    values().writeRegisterValue = value;
}

}  // namespace AppValues
