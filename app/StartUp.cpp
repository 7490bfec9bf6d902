#include "StartUp.h"

#include <QApplication>
#include <QFile>
#include <QSettings>

#include "AppManager.h"
#include "AppValues.h"
#include "DlgAbout.h"
#include "SettingsKeys.h"

namespace StartUp {

void loadApplicationValues() {
    AppValues::setAppName(AppValues::kDefaultAppName);
    AppValues::setAppVersion(AppValues::kAppVersion);
    AppManager::instance()->loadSettings();
}

bool applyStyleSheet(QApplication& app) {
    QFile file(QCoreApplication::applicationDirPath() + "/STYLE/stylesheet.qss");
    if (!file.open(QIODevice::ReadOnly)) return false;
    app.setStyleSheet(QString::fromUtf8(file.readAll()));
    return true;
}

DlgAbout* showSplashIfWanted() {
    QSettings* store = AppManager::instance()->registrySettings();
    const QString value = store->value(SettingsKeys::kShowSplash).toString();
    if (value.isEmpty()) {
        store->setValue(SettingsKeys::kShowSplash, SettingsKeys::kShowSplashOn);
        store->sync();
    } else if (value != QLatin1String(SettingsKeys::kShowSplashOn)) {
        return nullptr;
    }
    auto* splash = new DlgAbout(nullptr, true);
    splash->setAttribute(Qt::WA_DeleteOnClose);
    splash->showDialog();
    return splash;
}

}  // namespace StartUp
