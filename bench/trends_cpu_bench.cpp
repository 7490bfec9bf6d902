// CPU share of the program with auto-read at 200 ms on the virtual interface
// module: first with the "VX7100" tab in front (the Trends recorder running
// behind it, nothing drawn), then with the "Trends" tab in front (the chart
// redrawn on its timer). Same process, same connection, measured back to back.
//
//   build/bench/trends_cpu_bench [seconds per phase, default 10]
//
// Offscreen (unless QT_QPA_PLATFORM says otherwise), in a scratch working
// folder; VKIT_LATENCY_MS=1 unless set. The boost converter is switched on so
// the currents flow; halfway through the Trends phase OUT3 opens (the chip's
// control file). TRENDS_SCREENSHOT=<file.png> saves the window at the end.
#include <sys/resource.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <QSaveFile>
#include <QTabWidget>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>

#include "AppManager.h"
#include "AppTestSupport.h"
#include "AppValues.h"
#include "MainWindow.h"
#include "SystemManager.h"
#include "TrendsPage.h"
#include "frmMainPage.h"

namespace {

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    if (seconds <= 0) {
        std::fprintf(stderr, "usage: %s [seconds per phase]\n", argv[0]);
        return 2;
    }
    setenv("VKIT_LATENCY_MS", getenv("VKIT_LATENCY_MS") ? getenv("VKIT_LATENCY_MS") : "1", 1);
    apptest::app();
    QTemporaryDir ctlDir;
    const QString ctl = ctlDir.filePath("chip.ctl");
    setenv("VKIT_CHIP_CONTROL", ctl.toLocal8Bit().constData(), 1);
    apptest::Sandbox box("module");
    unsetenv("VKIT_TRACE");  // the trace file would be measured too
    AppManager::instance()->loadSettings();
    AppValues::setAutoRead(true);
    AppValues::setAutoReadTimeout(200);
    MainWindow window;
    window.resize(1100, 750);
    window.show();
    if (!apptest::waitFor([] { return SystemManager::instance()->cachedValue(0x00) == 0x61; },
                          20000)) {
        std::fprintf(stderr, "no connection to the virtual module\n");
        return 1;
    }
    window.mainPage()->writeRegister8(0x02, 0x03);  // ENA: the strings light
    auto* tabs = window.findChild<QTabWidget*>("tabWidget");
    TrendsPage* trends = window.trendsPage();
    for (int phase = 0; phase < 2; ++phase) {
        tabs->setCurrentWidget(phase == 0 ? tabs->widget(0) : trends);
        apptest::waitFor([] { return false; }, 2000);  // settle
        const size_t samples0 = trends->model()->size();
        const int redraws0 = trends->redrawCount();
        QElapsedTimer wall;
        wall.start();
        const double cpu0 = cpuSeconds();
        if (phase == 1) {
            apptest::waitFor([] { return false; }, seconds * 500);
            QSaveFile f(ctl);
            if (f.open(QIODevice::WriteOnly)) {
                f.write("open=3\n");
                f.commit();
            }
            apptest::waitFor([] { return false; }, seconds * 500);
        } else {
            apptest::waitFor([] { return false; }, seconds * 1000);
        }
        const double cpu = cpuSeconds() - cpu0;
        const double elapsed = wall.elapsed() / 1000.0;
        std::printf("%-14s %.2f s CPU in %.2f s = %5.1f %% of a core; %zu samples, %d redraws\n",
                    phase == 0 ? "VX7100 tab:" : "Trends tab:", cpu, elapsed, 100 * cpu / elapsed,
                    trends->model()->size() - samples0, trends->redrawCount() - redraws0);
    }
    const QByteArray shot = qgetenv("TRENDS_SCREENSHOT");
    if (!shot.isEmpty() && !window.grab().save(QString::fromLocal8Bit(shot))) {
        std::fprintf(stderr, "could not save %s\n", shot.constData());
        return 1;
    }
    return 0;
}
