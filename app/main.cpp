// VX7100EVkit start-up: settings, style sheet, splash, main window.
#include <QApplication>
#include <QTimer>

#include "AppValues.h"
#include "DlgAbout.h"
#include "MainWindow.h"
#include "StartUp.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    StartUp::loadApplicationValues();
    StartUp::applyStyleSheet(app);
    StartUp::closeWindowsOnTerminationSignals();
    DlgAbout* splash = StartUp::showSplashIfWanted();

    MainWindow window;
    window.setWindowTitle(AppValues::kDefaultAppName);
    if (splash)
        QTimer::singleShot(StartUp::kShowMainAfterSplashMs, &window, &QWidget::show);
    else
        window.show();
    return app.exec();
}
