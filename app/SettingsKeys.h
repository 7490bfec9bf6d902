// Every name the program stores settings under, in one place.
#pragma once

namespace SettingsKeys {

// Platform settings store (QSettings native format).
constexpr const char kStoreOrganization[] = "Orvane Integrated";
constexpr const char kStoreApplication[] = "VX7100";
constexpr const char kShowSplash[] = "ShowSplash";
constexpr const char kShowSplashOn[] = "TRUE";
constexpr const char kShowSplashOff[] = "FALSE";

// Settings file in the working directory.
constexpr const char kIniFileName[] = "VX7100.ini";
constexpr const char kGroupApplication[] = "Application";
constexpr const char kAppName[] = "AppName";
constexpr const char kAutoReadTimeout[] = "autoreadTimeout";
constexpr const char kAutoRead[] = "autoRead";
constexpr const char kWindowPosition[] = "windowPosition";
constexpr const char kWindowSize[] = "windowSize";
constexpr const char kGroupDevice[] = "Device";
constexpr const char kAddress[] = "Address";

// Application identity set on the QApplication.
constexpr const char kOrganizationName[] = "Orvane";
constexpr const char kOrganizationDomain[] = "orvane-integrated.com";

}  // namespace SettingsKeys
