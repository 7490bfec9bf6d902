#include "StartUp.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QMainWindow>
#include <QSettings>
#include <QSocketNotifier>
#include <csignal>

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
    const QString path = findDataFile("STYLE/stylesheet.qss", DataFileSearch::ShippedOnly);
    if (path.isEmpty()) return false;
    QFile file(path);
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

namespace {
int g_signalPipe[2] = {-1, -1};

void onTerminationSignal(int) {
    // Only async-signal-safe work here: wake the event loop.
    const char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(g_signalPipe[0], &byte, 1);
}
}  // namespace

void closeWindowsOnTerminationSignals() {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0) return;
    auto* notifier = new QSocketNotifier(g_signalPipe[1], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, qApp, [notifier] {
        char byte = 0;
        [[maybe_unused]] ssize_t n = ::read(g_signalPipe[1], &byte, 1);
        notifier->setEnabled(false);
        // Dismiss open questions first: a message box without an escape button
        // refuses to close and would keep the main window from saving.
        for (int i = 0; i < 16; ++i) {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal) break;
            if (auto* dialog = qobject_cast<QDialog*>(modal))
                dialog->reject();
            else
                modal->hide();
        }
        // closeAllWindows passes over hidden windows, and the main window stays
        // hidden while the splash shows; it is the one that saves the settings.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (!w->isVisible() && qobject_cast<QMainWindow*>(w)) w->close();
        QApplication::closeAllWindows();
        QCoreApplication::quit();
    });
    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

}  // namespace StartUp
