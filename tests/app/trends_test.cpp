// The "Trends" tab: samples from register-read events with the device page's
// conversions, fault marks, the CSV export, the buffer bound, the chart's
// window, pause and redraw rate, and the virtual chip changing under it.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QSaveFile>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtCharts/QLineSeries>
#include <QtCharts/QScatterSeries>
#include <memory>

#include "AppManager.h"
#include "AppTestSupport.h"
#include "AppValues.h"
#include "CommLog.h"
#include "MainWindow.h"
#include "SystemManager.h"
#include "TrendModel.h"
#include "TrendsPage.h"
#include "frmMainPage.h"
#include "frmVX7100.h"

using apptest::Sandbox;
using apptest::waitFor;

namespace {

constexpr qint64 kT0 = 1765600000000;  // 2025-12-13T04:26:40.000Z

// One sweep of the measured registers as auto-read delivers them: IOUT1..6,
// VBSTMON (0x21) first, VSENSE (0x28) last.
void sweep(TrendModel& m, qint64 t, uint8_t iout, uint8_t vbst = 100, uint8_t vsense = 10) {
    m.addRead(t, 0x21, vbst);
    for (int ch = 0; ch < 6; ++ch) m.addRead(t + 1, uint8_t(0x22 + ch), iout);
    m.addRead(t + 2, 0x28, vsense);
}

}  // namespace

// The values recorded are the ones the device page shows for the same event.
TEST(TrendModel, EventsBecomeSamplesWithThePagesValues) {
    Sandbox box;
    frmVX7100 page;
    TrendModel model;
    struct Case {
        uint8_t reg, code;
        const char* label;
        const char* shown;
    } cases[] = {
        {0x22, 46, "label_IOUT1", "46.00"},    {0x27, 255, "label_IOUT6", "255.00"},
        {0x23, 0, "label_IOUT2", "0.00"},      {0x21, 255, "label_VBSTMON", "1000.01"},
        {0x21, 1, "label_VBSTMON", "3.92"},    {0x28, 66, "label_VSENSE", "64.68"},
        {0x28, 255, "label_VSENSE", "249.90"},
    };
    for (const Case& c : cases) {
        page.slt_commEvent(0, c.reg, 1, c.code, 1);
        model.slt_commEvent(0, c.reg, 1, c.code, 1);
        model.flush();
        ASSERT_GT(model.size(), 0u);
        const TrendModel::Sample& s = model.at(model.size() - 1);
        const int series = c.reg == 0x21   ? TrendModel::kVbstmonSeries
                           : c.reg == 0x28 ? TrendModel::kVsenseSeries
                                           : c.reg - 0x22;
        EXPECT_EQ(s.codes[series], c.code);
        EXPECT_EQ(QString::number(TrendModel::convert(series, c.code), 'f', 2), c.shown);
        EXPECT_EQ(page.findChild<QLabel*>(c.label)->text(), c.shown) << c.label;
    }

    // Failed reads, writes and other transfers leave no trace.
    const size_t before = model.size();
    model.slt_commEvent(0, 0x22, 1, 7, 0);
    model.slt_commEvent(1, 0x22, 1, 7, 1);
    model.slt_commEvent(4, 0x22, 1, 7, 1);
    model.flush();
    EXPECT_EQ(model.size(), before);
}

TEST(TrendModel, SweepsAreSamplesAndRisingFaultBitsAreMarked) {
    TrendModel model;
    sweep(model, kT0, 46);
    ASSERT_EQ(model.size(), 1u);  // closed by its last register, no flush needed
    EXPECT_EQ(model.at(0).msecs, kT0);
    EXPECT_EQ(model.at(0).known, 0xFF);

    // A lone register read twice: the second read starts a new sample, the
    // others carry their last values.
    model.addRead(kT0 + 100, 0x24, 0);
    model.addRead(kT0 + 200, 0x24, 5);
    model.flush();
    ASSERT_EQ(model.size(), 3u);
    EXPECT_EQ(model.at(1).codes[2], 0);
    EXPECT_EQ(model.at(2).codes[2], 5);
    EXPECT_EQ(model.at(2).codes[0], 46);

    struct Read {
        uint8_t reg, value;
        const char* mark;  // nullptr: none
    } reads[] = {
        {0x17, 0x04, "OPEN OUT3"},
        {0x17, 0x04, nullptr},
        {0x17, 0x05, "OPEN OUT1"},
        {0x17, 0x00, nullptr},
        {0x17, 0x05, "OPEN OUT1+3"},
        {0x18, 0xC0, nullptr},
        {0x19, 0x22, "SHORT-LED OUT2+6"},
        {0x18, 0x02, "SHORT-GND OUT2"},
        {0x1C, 0x02, nullptr},
        {0x1C, 0x03, "OT"},
        {0x1C, 0x01, nullptr},
    };
    size_t marks = 0;
    for (const Read& r : reads) {
        model.addRead(kT0 + 1000, r.reg, r.value);
        if (!r.mark) {
            EXPECT_EQ(model.faultMarks().size(), marks) << int(r.reg) << " " << int(r.value);
            continue;
        }
        ASSERT_EQ(model.faultMarks().size(), ++marks) << r.mark;
        EXPECT_EQ(TrendModel::faultText(model.faultMarks().back()), r.mark);
    }
}

TEST(TrendModel, BufferKeepsTheNewestUpToItsCapacity) {
    EXPECT_EQ(TrendModel::kDefaultCapacity, 864000u);  // 24 h at 100 ms
    TrendModel model(5);
    for (int i = 0; i < 12; ++i) {
        sweep(model, kT0 + i * 100, uint8_t(i));
        model.addRead(kT0 + i * 100, 0x17, i % 2 ? 0x01 : 0x00);  // a mark every other sweep
        EXPECT_LE(model.size(), 5u);
        EXPECT_LE(model.faultMarks().size(), 5u);
    }
    ASSERT_EQ(model.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(model.at(i).codes[0], 7 + i) << i;  // oldest first
        EXPECT_EQ(model.at(i).msecs, kT0 + qint64(7 + i) * 100) << i;
    }
    EXPECT_EQ(model.faultMarks().front().msecs, kT0 + 300);
    EXPECT_EQ(model.revision(), 12u);
    EXPECT_EQ(model.reserved(), 5u);
    model.clear();
    EXPECT_EQ(model.size(), 0u);
}

TEST(TrendModel, CsvHoldsTimeCodesValuesAndFaults) {
    QTemporaryDir dir;
    TrendModel model;
    model.addRead(kT0 - 5, 0x17, 0x04);
    sweep(model, kT0, 46, 255, 66);
    model.addRead(kT0 + 250, 0x1C, 0x03);
    model.addRead(kT0 + 250, 0x22, 0);  // gathered, written by the export's flush

    const QString path = dir.filePath("trends.csv");
    QString error;
    ASSERT_TRUE(model.exportCsv(path, &error)) << error.toStdString();
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(f.readAll()).split('\n');
    ASSERT_EQ(lines.size(), 4) << lines.join('|').toStdString();
    EXPECT_EQ(lines[0],
              "time,IOUT1_code(0x22),IOUT2_code(0x23),IOUT3_code(0x24),IOUT4_code(0x25),"
              "IOUT5_code(0x26),IOUT6_code(0x27),VBSTMON_code(0x21),VSENSE_code(0x28),"
              "IOUT1_mA,IOUT2_mA,IOUT3_mA,IOUT4_mA,IOUT5_mA,IOUT6_mA,VBSTMON_mV,VSENSE_mV,"
              "OPEN(0x17),SHORT_GND(0x18),SHORT_LED(0x19),DIAG1(0x1c)");
    EXPECT_EQ(lines[1],
              "2025-12-13T04:26:40.000Z,46,46,46,46,46,46,255,66,"
              "46.00,46.00,46.00,46.00,46.00,46.00,1000.01,64.68,0x04,0x00,0x00,0x00");
    EXPECT_EQ(lines[2],
              "2025-12-13T04:26:40.250Z,0,46,46,46,46,46,255,66,"
              "0.00,46.00,46.00,46.00,46.00,46.00,1000.01,64.68,0x04,0x00,0x00,0x03");
    EXPECT_EQ(lines[3], "");

    // A series never read has empty cells.
    TrendModel partial;
    partial.addRead(kT0, 0x28, 1);
    partial.flush();
    EXPECT_EQ(partial.csvRow(partial.at(0)),
              "2025-12-13T04:26:40.000Z,,,,,,,,1,,,,,,,,0.98,0x00,0x00,0x00,0x00");

    // A place it cannot write fails with a reason and leaves no file.
    const QString bad = dir.filePath("missing/trends.csv");
    error.clear();
    EXPECT_FALSE(model.exportCsv(bad, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(QFile::exists(bad));
}

// ---- The chart -----------------------------------------------------------------

TEST(TrendsPage, WindowSeriesPauseAndFaultMarks) {
    Sandbox box;
    TrendsPage page;
    page.resize(900, 500);
    page.show();
    EXPECT_EQ(page.windowMinutes(), 2);
    TrendModel& m = *page.model();
    for (int i = 0; i < 300; ++i) sweep(m, kT0 + i * 1000, uint8_t(i < 200 ? 46 : 0));  // 5 min
    m.addRead(kT0 + 200000, 0x17, 0x3F);
    page.redraw();
    // The last 2 minutes: samples from t = 179 s on.
    EXPECT_EQ(page.series(0)->count(), 121);
    EXPECT_EQ(page.series(TrendModel::kVsenseSeries)->count(), 121);
    EXPECT_EQ(page.series(0)->at(0).y(), 46.0);
    EXPECT_EQ(page.series(0)->at(120).y(), 0.0);
    ASSERT_EQ(page.faultSeries()->count(), 1);
    EXPECT_EQ(page.faultSeries()->at(0).x(), double(kT0 + 200000));

    page.setWindowMinutes(10);
    EXPECT_EQ(page.series(0)->count(), 300);

    // Hidden series stay recorded and come back.
    auto* box3 = page.findChild<QCheckBox*>("cb_show_IOUT3");
    ASSERT_NE(box3, nullptr);
    box3->click();
    EXPECT_FALSE(page.series(2)->isVisible());
    box3->click();
    EXPECT_TRUE(page.series(2)->isVisible());

    // Paused: recording goes on, the view holds; resuming catches up.
    page.setPaused(true);
    const int redraws = page.redrawCount();
    sweep(m, kT0 + 300000, 9);
    waitFor([] { return false; }, 3 * TrendsPage::kRedrawMs);
    EXPECT_EQ(page.redrawCount(), redraws);
    EXPECT_EQ(page.series(0)->count(), 300);
    EXPECT_EQ(m.size(), 301u);
    page.setPaused(false);
    EXPECT_EQ(page.series(0)->count(), 301);
}

// However fast the reads come, the chart is laid out on its timer only.
TEST(TrendsPage, RedrawRateDoesNotFollowTheReads) {
    Sandbox box;
    TrendsPage page;
    page.show();
    const int before = page.redrawCount();
    QElapsedTimer clock;
    clock.start();
    int sweeps = 0;
    while (clock.elapsed() < 1500) {
        sweep(*page.model(), QDateTime::currentMSecsSinceEpoch(), uint8_t(sweeps++));
        waitFor([] { return false; }, 2);
    }
    const qint64 elapsed = clock.elapsed();
    EXPECT_GT(sweeps, 50);
    EXPECT_GT(page.redrawCount(), before);
    EXPECT_LE(page.redrawCount() - before, elapsed / TrendsPage::kRedrawMs + 2);
}

// On the virtual chip: the tab sits after "Log", follows read-alls, and shows
// an open string injected part-way through the control file.
TEST(TrendsPage, FollowsTheVirtualChipThroughAnInjectedFault) {
    QTemporaryDir ctlDir;
    const QString ctl = ctlDir.filePath("chip.ctl");
    qputenv("VKIT_CHIP_CONTROL", ctl.toUtf8());
    Sandbox box("module");
    AppManager::instance()->loadSettings();
    AppValues::setAutoRead(false);
    MainWindow window;
    auto* tabs = window.findChild<QTabWidget*>("tabWidget");
    ASSERT_NE(tabs, nullptr);
    const int log = tabs->indexOf(window.logPage());
    ASSERT_GE(log, 0);
    EXPECT_EQ(tabs->tabText(log + 1), "Trends");
    EXPECT_TRUE(tabs->widget(log + 1)->isAncestorOf(window.trendsPage()));

    ASSERT_TRUE(
        waitFor([] { return SystemManager::instance()->cachedValue(0x00) == 0x61; }, 20000));
    ASSERT_TRUE(window.mainPage()->writeRegister8(0x02, 0x03));  // boost on: currents flow
    TrendModel* m = window.trendsPage()->model();
    window.mainPage()->readAllRegisters();
    ASSERT_GT(m->size(), 0u);
    EXPECT_EQ(m->at(m->size() - 1).codes[2], 46);
    EXPECT_TRUE(m->faultMarks().empty());

    {
        QSaveFile f(ctl);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("open=3\n");
        ASSERT_TRUE(f.commit());
    }
    window.mainPage()->readAllRegisters();
    const TrendModel::Sample& last = m->at(m->size() - 1);
    EXPECT_EQ(last.codes[2], 0);
    EXPECT_EQ(last.codes[0], 46);
    ASSERT_EQ(m->faultMarks().size(), 1u);
    EXPECT_EQ(TrendModel::faultText(m->faultMarks().back()), "OPEN OUT3");
    qunsetenv("VKIT_CHIP_CONTROL");
}
