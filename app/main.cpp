// VX7100EVkit start-up: settings, style sheet, splash, main window.
#include <QApplication>
#include <QFile>
#include <QSettings>
#include <QTimer>

#include "AppManager.h"
#include "AppValues.h"
#include "DlgAbout.h"
#include "MainWindow.h"
#include "SettingsKeys.h"

namespace {
constexpr int kShowMainAfterSplashMs = 2000;

void applyStyleSheet(QApplication& app) {
    QFile file(QCoreApplication::applicationDirPath() + "/STYLE/stylesheet.qss");
    if (file.open(QIODevice::ReadOnly)) app.setStyleSheet(QString::fromUtf8(file.readAll()));
}

// Shows the splash unless the user turned it off; a first start turns it on.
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
}  // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    AppValues::setAppName(AppValues::kDefaultAppName);
    AppValues::setAppVersion(AppValues::kAppVersion);
    AppManager::instance()->loadSettings();
    applyStyleSheet(app);

    DlgAbout* splash = showSplashIfWanted();

    MainWindow window;
    window.setWindowTitle(AppValues::kDefaultAppName);
    if (splash)
        QTimer::singleShot(kShowMainAfterSplashMs, &window, &QWidget::show);
    else
        window.show();
    return app.exec();
}
