// The program's process-wide application values: plain values behind getters
// and setters, read directly by every page. No signals: whoever changes a value
// updates what shows it.
#pragma once
#include <QString>
#include <cstdint>

namespace AppValues {

// Defaults, also used when the settings file lacks a key.
constexpr const char kDefaultAppName[] = "6-Channel High-Current LED BL Driver";
constexpr const char kAppVersion[] = "1.0.0000";
constexpr uint8_t kDefaultDeviceAddress = 0x2A;
constexpr int kDefaultAutoReadTimeout = 1000;
// The range the Auto Read Timeout dialog offers; stored values are kept inside it.
constexpr int kMinAutoReadTimeout = 100;
constexpr int kMaxAutoReadTimeout = 30000;

QString appName();
void setAppName(const QString& name);
QString appVersion();
void setAppVersion(const QString& version);

// The target's 8-bit bus address (7-bit address shifted left, R/W bit 0).
uint8_t deviceAddress();
void setDeviceAddress(uint8_t address);

bool autoRead();
void setAutoRead(bool on);
int autoReadTimeout();
void setAutoReadTimeout(int ms);

bool pecEnabled();
void setPecEnabled(bool on);
bool demoMode();
void setDemoMode(bool on);

QString statusMessageA();
void setStatusMessageA(const QString& text);
QString statusMessageB();
void setStatusMessageB(const QString& text);

// The user's home folder, looked up once; base of relative script paths.
QString homeDirectory();

uint32_t readRegisterIndex();
void setReadRegisterIndex(uint32_t value);
uint32_t writeRegisterIndex();
void setWriteRegisterIndex(uint32_t value);
uint32_t writeRegisterValue();
void setWriteRegisterValue(uint32_t value);

}  // namespace AppValues
