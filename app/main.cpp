// VX7100EVkit start-up: settings, style sheet, splash, main window.
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include "AppManager.h"
#include "AppValues.h"
#include "DlgAbout.h"
#include "MainWindow.h"
#include "StartUp.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    // Runs before the splash and the window, since both read the values and settings loaded here.
    StartUp::loadApplicationValues();
    StartUp::applyStyleSheet(app);
    // Installed before any window exists, so a signal during the splash still reaches the hidden
    // main window and lets it save.
    StartUp::closeWindowsOnTerminationSignals();
    DlgAbout* splash = StartUp::showSplashIfWanted();

    MainWindow window;
    window.setWindowTitle(AppValues::kDefaultAppName);
    const QString settingsNote = AppManager::instance()->settingsNote();
    if (!settingsNote.isEmpty())
        QTimer::singleShot(0, &window, [&window, settingsNote] {
            auto* box = new QMessageBox(QMessageBox::Warning, "Settings not used", settingsNote,
                                        QMessageBox::Ok, &window);
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->setModal(false);
            box->show();
        });
    // With a splash, the window stays hidden for 2000 ms. The timer's context is the window, so it
    // cannot fire after the window is gone.
    if (splash)
        QTimer::singleShot(StartUp::kShowMainAfterSplashMs, &window, &QWidget::show);
    else
        window.show();
    return app.exec();
}
