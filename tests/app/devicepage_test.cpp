// The device control page ("VX7100" tab): conversions, the controls' write and
// read-back requests and the bytes that reach the virtual chip, lamps under
// injected faults, demo mode, and the auto-read pause around its writes.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <vector>

#include "AppManager.h"
#include "AppTestSupport.h"
#include "AppValues.h"
#include "DeviceAccess.h"
#include "MainWindow.h"
#include "SystemManager.h"
#include "TARNCOMM_Bus.h"
#include "Vx7100Units.h"
#include "frmMainPage.h"
#include "frmVX7100.h"

using apptest::answerDialogs;
using apptest::Sandbox;
using apptest::waitFor;

namespace {

using Requests = std::vector<std::pair<int, int>>;  // (reg, value) or (reg, -1) for a read

// Every read and write request the page makes, in order.
struct RequestLog {
    explicit RequestLog(frmVX7100* page) {
        QObject::connect(page, &frmVX7100::sig_writeRegister, &context,
                         [this](uint8_t r, uint8_t v) { requests.emplace_back(r, v); });
        QObject::connect(page, &frmVX7100::sig_readRegister, &context,
                         [this](uint8_t r) { requests.emplace_back(r, -1); });
    }
    QObject context;
    Requests requests;
};

template <typename T>
T* child(const QWidget* w, const QString& name) {
    T* c = w->findChild<T*>(name);
    EXPECT_NE(c, nullptr) << qPrintable(name);
    return c;
}

QString text(const QWidget* w, const char* label) {
    return child<QLabel>(w, label)->text();
}

bool checked(const QWidget* w, const QString& box) {
    return child<QCheckBox>(w, box)->isChecked();
}

void clickBox(const QWidget* w, const QString& box) {
    child<QCheckBox>(w, box)->click();  // clicked(bool), as a user's click
}

void choose(const QWidget* w, const char* combo, const QString& item) {
    auto* box = child<QComboBox>(w, combo);
    const int index = box->findText(item);
    ASSERT_GE(index, 0) << item.toStdString();
    box->setCurrentIndex(index);
    emit box->activated(index);  // what a user's choice emits
}

void typeOnTime(const QWidget* w, int channel, const QString& entry) {
    auto* edit = child<QLineEdit>(w, QString("lineEdit_TON%1").arg(channel));
    edit->clear();
    QTest::keyClicks(edit, entry);  // textEdited, as a user's typing
}

uint8_t pec(std::initializer_list<uint8_t> bytes) {
    const std::vector<uint8_t> v(bytes);
    return PEC_crc8(v.data(), v.size(), 0);
}

QString hexBytes(std::initializer_list<uint8_t> bytes) {
    QStringList parts;
    for (uint8_t b : bytes) parts << QString::asprintf("%02x", b);
    return parts.join(' ');
}

// The chip's register as the device holds it now, read in the current PEC mode.
uint8_t onChip(uint8_t reg) {
    return static_cast<uint8_t>(readRegisterSized(reg, 8, AppValues::pecEnabled() ? 1 : 0));
}

// The program on the virtual interface module, connected and read once;
// auto-read off so the cache changes only by what a test does.
class VX7100Page : public ::testing::Test {
  protected:
    explicit VX7100Page(const char* devices = "module") : box(devices) {}
    void SetUp() override {
        AppManager::instance()->loadSettings();
        AppValues::setAutoRead(false);
        window = std::make_unique<MainWindow>();
        ASSERT_TRUE(waitFor(
            [&] {
                return text(window.get(), "statusLabelC").endsWith("EVKit: Connected") &&
                       SystemManager::instance()->cachedValue(0x00) == 0x61;
            },
            20000));
        page = window->devicePage();
        ASSERT_NE(page, nullptr);
    }
    QString newTrace() {
        QFile f(box.traceFile());
        if (!f.open(QIODevice::ReadOnly)) return QString();
        f.seek(traceOffset);
        const QByteArray bytes = f.readAll();
        traceOffset += bytes.size();
        return QString::fromLatin1(bytes);
    }
    Sandbox box;
    std::unique_ptr<MainWindow> window;
    frmVX7100* page = nullptr;
    qint64 traceOffset = 0;
};

}  // namespace

// ---- Conversions -----------------------------------------------------------------

TEST(Vx7100Units, ValuesAndTexts) {
    struct Case {
        QString shown, expected;
    } cases[] = {
        {vx7100::isetText(0), "34.5"},         {vx7100::isetText(8), "46.5"},
        {vx7100::isetText(127), "225.0"},      {vx7100::isetText(0x84), "232.5"},
        {vx7100::vbstmonText(255), "1000.01"}, {vx7100::vbstmonText(1), "3.92"},
        {vx7100::vsenseText(66), "64.68"},     {vx7100::ioutText(46), "46.00"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.shown, c.expected);

    EXPECT_EQ(vx7100::joinOnTime(0x01, 0x00, 0x02), 1026u);
    EXPECT_EQ(vx7100::joinOnTime(0xFF, 0xFF, 0xFF), vx7100::kMaxOnTime);  // low keeps 2 bits
    for (uint32_t v : {0u, 1000u, 1026u, 262143u}) {
        const auto b = vx7100::splitOnTime(v);
        EXPECT_EQ(vx7100::joinOnTime(b.high, b.middle, b.low), v);
    }
    const auto b = vx7100::splitOnTime(1000);
    EXPECT_EQ(std::make_tuple(b.high, b.middle, b.low), std::make_tuple(0x00, 0xFA, 0x00));
    const auto wide = vx7100::splitOnTime(262144);  // bits above 17 are dropped
    EXPECT_EQ(std::make_tuple(wide.high, wide.middle, wide.low), std::make_tuple(0, 0, 0));

    const QLocale comma(QLocale::English, QLocale::UnitedStates);
    const QLocale dot(QLocale::German, QLocale::Germany);
    EXPECT_EQ(vx7100::nanosecondsText(1026, comma), "51,300 ns");
    EXPECT_EQ(vx7100::nanosecondsText(1026, dot), "51.300 ns");
    EXPECT_EQ(vx7100::nanosecondsText(0, comma), "0 ns");
    EXPECT_EQ(vx7100::nanosecondsNumber(1234, comma), "61,700");

    const auto ch5 = vx7100::onTimeRegisters(5);
    EXPECT_EQ(std::make_tuple(ch5.high, ch5.middle, ch5.shared, ch5.shift),
              std::make_tuple(0x0E, 0x0F, 0x12, 0));
    const auto ch4 = vx7100::onTimeRegisters(4);
    EXPECT_EQ(std::make_tuple(ch4.high, ch4.middle, ch4.shared, ch4.shift),
              std::make_tuple(0x0B, 0x0C, 0x0D, 6));
}

// ---- The page without a device: what register values look like -----------------------

TEST(DevicePage, FormHasThePartsItNeeds) {
    Sandbox box;
    frmVX7100 page;
    EXPECT_EQ(page.windowTitle(), "Form");
    EXPECT_EQ(page.size(), QSize(925, 579));
    struct Combo {
        const char* name;
        QStringList items;
    } combos[] = {
        {"comboBox_HDIM_THRH", {"6.25%", "12.5%", "25%", "50%"}},
        {"comboBox_FPWM",
         {"153 Hz", "203 Hz", "305 Hz", "610 Hz", "980 Hz", "1220 Hz", "1401 Hz", "1634 Hz"}},
        {"comboBox_SLEDT", {"8V", "3V", "6V", "8V"}},
        {"comboBox_TDIM", {"1", "2", "4", "8", "16", "32", "NA", "NA"}},
    };
    for (const Combo& c : combos) {
        auto* box = child<QComboBox>(&page, c.name);
        QStringList items;
        for (int i = 0; i < box->count(); ++i) items << box->itemText(i);
        EXPECT_EQ(items, c.items) << c.name;
        EXPECT_GE(box->maxVisibleItems(), box->count()) << c.name;
        EXPECT_EQ(box->currentIndex(), 0) << c.name;
    }
    auto* slider = child<QSlider>(&page, "horizontalSlider_ISET");
    EXPECT_EQ(slider->maximum(), 127);
    EXPECT_EQ(slider->pageStep(), 0);
    EXPECT_EQ(slider->toolTip(), "0x04[6:0]");
    EXPECT_EQ(child<QCheckBox>(&page, "cb_SLDET_dis")->text(), "SLED Detection Disable ");
    EXPECT_EQ(child<QCheckBox>(&page, "cb_DIS4")->toolTip(), "0x14[2]");
    EXPECT_EQ(child<QCheckBox>(&page, "cb_TON_MM_MASK")->toolTip(), "0x1B[7]");
    EXPECT_EQ(child<QLineEdit>(&page, "lineEdit_TON5")->toolTip(),
              "<html><head/><body><p># of 50ns units in decimal<br/>{0x0E,0x0F,0x12[1:0]}</p>"
              "</body></html>");
    EXPECT_EQ(text(&page, "label_DIM_TON"), "0 ns");
    EXPECT_EQ(page.findChildren<QCheckBox*>(QRegularExpression("^ind_")).size(), 52);
    EXPECT_EQ(page.findChildren<QCheckBox*>(QRegularExpression("^cb_")).size(), 39);

    // Lamps only show: a click (delivered as the window system does) does not
    // toggle them; on a control it does.
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    auto clickAt = [&](const char* name) {
        auto* w = child<QCheckBox>(&page, name);
        QTest::mouseClick(page.windowHandle(), Qt::LeftButton, {},
                          w->mapTo(&page, QPoint(10, w->height() / 2)));
        return w->isChecked();
    };
    EXPECT_FALSE(clickAt("ind_OT"));
    EXPECT_TRUE(clickAt("cb_OMASK"));
}

TEST(DevicePage, RegisterValuesAsShown) {
    Sandbox box;
    frmVX7100 page;
    QSignalSpy devId(&page, &frmVX7100::sig_devID);
    QSignalSpy revId(&page, &frmVX7100::sig_revID);
    auto read = [&](uint8_t reg, uint8_t value) { page.slt_commEvent(0, reg, 8, value, 1); };

    read(0x04, 8);
    EXPECT_EQ(text(&page, "label_ISET_value"), "46.5");
    read(0x04, 127);
    EXPECT_EQ(text(&page, "label_ISET_value"), "225.0");
    read(0x04, 0x84);  // the label takes the whole byte, the slider stays in range
    EXPECT_EQ(text(&page, "label_ISET_value"), "232.5");
    EXPECT_EQ(child<QSlider>(&page, "horizontalSlider_ISET")->value(), 127);

    read(0x1C, 0x10);  // only BSTUV
    for (const char* lamp : {"ind_RTOOR", "ind_ISETOOR", "ind_IREFOOR", "ind_BSTUV", "ind_BSTOV",
                             "ind_HW_RST", "ind_OTW", "ind_OT"})
        EXPECT_EQ(checked(&page, lamp), QString(lamp) == "ind_BSTUV") << lamp;
    read(0x16, 0x01);  // only Chan1 of Low Dim
    for (int n = 1; n <= 6; ++n) EXPECT_EQ(checked(&page, QString("ind_lo_dim%1").arg(n)), n == 1);

    // A lit low-dimming lamp is green, a lit fault lamp red, a clear one grey.
    auto lampColour = [&](const char* name) {
        QWidget* lamp = child<QCheckBox>(&page, name);
        const QImage image = lamp->grab().toImage();
        // The lamp image fills the indicator at the widget's left edge.
        return image.pixelColor(image.width() > 0 ? 10 * image.devicePixelRatio() : 0,
                                image.height() / 2);
    };
    const QColor green = lampColour("ind_lo_dim1"), red = lampColour("ind_BSTUV"),
                 grey = lampColour("ind_OT");
    EXPECT_GT(green.green(), green.red() + 40) << qPrintable(green.name());
    EXPECT_GT(red.red(), red.green() + 40) << qPrintable(red.name());
    EXPECT_LT(std::abs(grey.red() - grey.green()), 30) << qPrintable(grey.name());

    for (uint8_t v : {0x03, 0x00}) {
        read(0x13, v);
        EXPECT_EQ(child<QComboBox>(&page, "comboBox_SLEDT")->currentText(), "8V") << int(v);
    }
    read(0x13, 0x40);
    EXPECT_EQ(child<QComboBox>(&page, "comboBox_FPWM")->currentText(), "980 Hz");
    read(0x21, 255);
    EXPECT_EQ(text(&page, "label_VBSTMON"), "1000.01");
    read(0x25, 46);
    EXPECT_EQ(text(&page, "label_IOUT4"), "46.00");
    read(0x00, 0x61);
    read(0x01, 0x25);
    ASSERT_EQ(devId.count(), 1);
    EXPECT_EQ(devId[0][0].value<uint8_t>(), 0x61);
    ASSERT_EQ(revId.count(), 1);
    EXPECT_EQ(revId[0][0].value<uint8_t>(), 0x25);

    // Failed reads and, outside demo mode, writes and GPIO events change nothing.
    page.slt_commEvent(0, 0x1C, 8, 0x00, 0);
    page.slt_commEvent(1, 0x1C, 8, 0x00, 1);
    page.slt_commEvent(11, 0x1C, 8, 0x00, 1);
    EXPECT_TRUE(checked(&page, "ind_BSTUV"));
    page.slt_updatePECERRwidget(0x40);
    EXPECT_TRUE(checked(&page, "ind_PEC_ERR"));

    // Updates never write.
    RequestLog log(&page);
    for (int reg = 0; reg <= 0x2E; ++reg) read(uint8_t(reg), 0xFF);
    EXPECT_TRUE(log.requests.empty());
}

TEST(DevicePage, DimTimesAndOnTimeLabelsGroupDigits) {
    Sandbox box;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    frmVX7100 page;
    SystemManager* sm = SystemManager::instance();
    sm->setCachedValue(0x29, 0x01);
    sm->setCachedValue(0x2A, 0x00);
    sm->setCachedValue(0x2B, 0x02);
    sm->setCachedValue(0x2C, 0x00);
    sm->setCachedValue(0x2D, 0x01);
    sm->setCachedValue(0x2E, 0xFD);  // only bits 1:0 count
    RequestLog log(&page);
    page.readDimFreq();
    page.readDimTon();
    EXPECT_EQ(log.requests,
              (Requests{{0x2C, -1}, {0x2D, -1}, {0x2E, -1}, {0x29, -1}, {0x2A, -1}, {0x2B, -1}}));
    EXPECT_EQ(text(&page, "label_DIM_TON"), "51,300 ns");
    EXPECT_EQ(text(&page, "label_DIM_F"), "250 ns");

    typeOnTime(&page, 3, "1234");
    EXPECT_EQ(text(&page, "label_TON3"), "61,700");
    typeOnTime(&page, 3, "12x");  // no number: shows 0
    EXPECT_EQ(text(&page, "label_TON3"), "0");
    EXPECT_TRUE(log.requests.size() == 6);  // typing writes nothing
    QLocale::setDefault(QLocale::c());
}

// ---- On the virtual module ----------------------------------------------------------------

TEST_F(VX7100Page, ControlsWriteReadBackAndReachTheChip) {
    ASSERT_EQ(window->findChild<QTabWidget*>("tabWidget")->tabText(0), "VX7100");
    EXPECT_EQ(text(window.get(), "label_devID"), "0x61");
    EXPECT_EQ(child<QLabel>(window.get(), "label_devID")->toolTip(), "0x00[7:0]");
    EXPECT_EQ(child<QLabel>(window.get(), "label_revID")->toolTip(), "0x01[3:0]");
    EXPECT_EQ(text(page, "label_ISET_value"), "46.5");

    struct Case {
        std::function<void()> act;
        Requests expected;
        uint8_t reg, chip;  // the register's value on the chip afterwards
    } cases[] = {
        {[&] { clickBox(page, "cb_ENA"); }, {{0x02, 0x03}, {0x02, -1}}, 0x02, 0x03},
        {[&] { choose(page, "comboBox_FPWM", "980 Hz"); }, {{0x13, 0x40}, {0x13, -1}}, 0x13, 0x40},
        {[&] { choose(page, "comboBox_HDIM_THRH", "50%"); },
         {{0x03, 0x0B}, {0x03, -1}},
         0x03,
         0x0B},
        {[&] { clickBox(page, "cb_DIS4"); }, {{0x14, 0x04}, {0x14, -1}}, 0x14, 0x04},
        {[&] { clickBox(page, "cb_TON_MM_MASK"); }, {{0x1B, 0x80}, {0x1B, -1}}, 0x1B, 0x80},
        {[&] { choose(page, "comboBox_TDIM", "32"); }, {{0x15, 0x05}, {0x15, -1}}, 0x15, 0x05},
        {[&] { clickBox(page, "cb_ENA"); }, {{0x02, 0x01}, {0x02, -1}}, 0x02, 0x01},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        RequestLog log(page);
        cases[i].act();
        EXPECT_EQ(log.requests, cases[i].expected) << i;
        EXPECT_EQ(onChip(cases[i].reg), cases[i].chip) << i;
    }
    EXPECT_FALSE(checked(page, "cb_ENA"));
    EXPECT_TRUE(checked(page, "cb_DIS4"));
    EXPECT_EQ(child<QComboBox>(page, "comboBox_FPWM")->currentText(), "980 Hz");
}

TEST_F(VX7100Page, PecSwitchWritesInTheOldModeAndReadsBackInTheNew) {
    newTrace();
    RequestLog log(page);
    clickBox(page, "cb_PEC_EN");
    EXPECT_EQ(log.requests, (Requests{{0x02, 0x21}, {0x02, -1}}));
    EXPECT_TRUE(AppValues::pecEnabled());
    EXPECT_TRUE(checked(page, "cb_PEC_EN"));
    QString trace = newTrace();
    // The write carries no PEC byte; the read-back ends with the chip's PEC.
    EXPECT_FALSE(trace.contains(hexBytes({0x02, 0x21, pec({0x2A, 0x02, 0x21})})))
        << qPrintable(trace);
    EXPECT_TRUE(trace.contains(hexBytes({0x21, pec({0x2A, 0x02, 0x2B, 0x21})})))
        << qPrintable(trace);

    // With PEC on, controls and ISET steps carry it and the chip takes them.
    choose(page, "comboBox_FPWM", "980 Hz");
    EXPECT_TRUE(newTrace().contains(hexBytes({0x13, 0x40, pec({0x2A, 0x13, 0x40})})));
    auto* slider = child<QSlider>(page, "horizontalSlider_ISET");
    log.requests.clear();
    slider->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    slider->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_TRUE(log.requests.empty());  // steps go to the facade directly, without read-back
    EXPECT_TRUE(newTrace().contains(hexBytes({0x04, 0x0A, pec({0x2A, 0x04, 0x0A})})));
    EXPECT_EQ(onChip(0x04), 0x0A);
    EXPECT_EQ(onChip(0x13), 0x40);
    EXPECT_FALSE(onChip(0x1D) & 0x40);  // PEC_ERR clear

    // Off again: the write carries PEC, the read-back does not.
    log.requests.clear();
    clickBox(page, "cb_PEC_EN");
    EXPECT_EQ(log.requests, (Requests{{0x02, 0x01}, {0x02, -1}}));
    EXPECT_FALSE(AppValues::pecEnabled());
    trace = newTrace();
    EXPECT_TRUE(trace.contains(hexBytes({0x02, 0x01, pec({0x2A, 0x02, 0x01})})))
        << qPrintable(trace);
    EXPECT_FALSE(checked(page, "cb_PEC_EN"));
    EXPECT_EQ(onChip(0x02), 0x01);
    EXPECT_FALSE(onChip(0x1D) & 0x40);
}

TEST_F(VX7100Page, IsetSliderStepsAndRelease) {
    auto* slider = child<QSlider>(page, "horizontalSlider_ISET");
    QSignalSpy events(SystemManager::instance(), &SystemManager::sig_commEvent);
    slider->triggerAction(QAbstractSlider::SliderPageStepAdd);  // 8 + 4
    EXPECT_EQ(slider->value(), 12);
    EXPECT_EQ(text(page, "label_ISET_value"), "52.5");
    EXPECT_EQ(onChip(0x04), 12);

    // At the top an arrow-key step stays at 127 and still writes 0x7F.
    slider->setFocus();
    {
        const QSignalBlocker quiet(slider);
        slider->setValue(127);
    }
    events.clear();
    QTest::keyClick(slider, Qt::Key_Right);
    EXPECT_EQ(slider->value(), 127);
    ASSERT_GE(events.count(), 1);
    EXPECT_EQ(events[0][0].value<uint8_t>(), kCommRegisterWrite);
    EXPECT_EQ(events[0][1].value<uint8_t>(), 0x04);
    EXPECT_EQ(events[0][3].value<uint32_t>(), 0x7Fu);
    EXPECT_EQ(text(page, "label_ISET_value"), "225.0");

    // Dragging only shows; the release writes and reads back.
    RequestLog log(page);
    slider->setSliderDown(true);
    slider->setSliderPosition(20);
    EXPECT_EQ(text(page, "label_ISET_value"), "64.5");
    EXPECT_TRUE(log.requests.empty());
    window->mainPage()->readAllRegisters();  // an auto-read tick during the drag
    EXPECT_EQ(slider->sliderPosition(), 20);
    EXPECT_EQ(text(page, "label_ISET_value"), "64.5");
    log.requests.clear();  // the read-all's DIM time reads
    slider->setSliderDown(false);
    EXPECT_EQ(log.requests, (Requests{{0x04, 20}, {0x04, -1}}));
    EXPECT_EQ(onChip(0x04), 20);
}

TEST_F(VX7100Page, OnTimesAreWrittenOnlyWhenTheyAreValid) {
    SystemManager* sm = SystemManager::instance();
    ASSERT_EQ(sm->cachedValue(0x0D), 0xFF);
    struct Case {
        const char* entry;
        Requests writes;  // write requests only
    } cases[] = {
        {"1000", {{0x07, 0x00}, {0x08, 0xFA}, {0x0D, 0xF3}}},
        {"262143", {{0x07, 0xFF}, {0x08, 0xFF}, {0x0D, 0xFF}}},
        {" 1026 ", {{0x07, 0x01}, {0x08, 0x00}, {0x0D, 0xFB}}},
        {"262144", {}},
        {"4294967296", {}},
        {"-5", {}},
        {"1e3", {}},
        {"abc", {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        typeOnTime(page, 2, c.entry);
        window->statusBar()->clearMessage();
        RequestLog log(page);
        child<QPushButton>(page, "pushButton_TON2")->click();
        Requests writes;
        for (auto r : log.requests)
            if (r.second >= 0) writes.push_back(r);
        EXPECT_EQ(writes, c.writes) << c.entry;
        auto* edit = child<QLineEdit>(page, "lineEdit_TON2");
        const QString message = window->statusBar()->currentMessage();
        if (c.writes.empty()) {
            EXPECT_FALSE(edit->styleSheet().isEmpty()) << c.entry;  // marked
            EXPECT_TRUE(message.contains("TON2 not set")) << c.entry << qPrintable(message);
        } else {
            EXPECT_TRUE(edit->styleSheet().isEmpty()) << c.entry;
            EXPECT_TRUE(message.isEmpty()) << c.entry << qPrintable(message);
        }
    }
    // The last valid entry (1026) is what the chip holds; the refused ones left it.
    EXPECT_EQ(onChip(0x07), 0x01);
    EXPECT_EQ(onChip(0x08), 0x00);
    EXPECT_EQ(onChip(0x0D), 0xFB);
    // Editing the entry into a valid one clears the mark.
    typeOnTime(page, 2, "7");
    EXPECT_TRUE(child<QLineEdit>(page, "lineEdit_TON2")->styleSheet().isEmpty());

    // Channel 6 shares 0x12 with TON Master (bit 4), which stays.
    typeOnTime(page, 6, "3");
    child<QPushButton>(page, "pushButton_TON6")->click();
    EXPECT_EQ(onChip(0x12), 0x0F);  // bits 3:2 = 3 already; 0x0F kept
    typeOnTime(page, 6, "0");
    child<QPushButton>(page, "pushButton_TON6")->click();
    EXPECT_EQ(onChip(0x12), 0x03);
    EXPECT_EQ(onChip(0x10), 0x00);
}

TEST_F(VX7100Page, OnTimeStopsAtTheFirstFailedWrite) {
    AppValues::setDeviceAddress(0x40);  // nothing answers there
    typeOnTime(page, 1, "1000");
    RequestLog log(page);
    child<QPushButton>(page, "pushButton_TON1")->click();
    EXPECT_EQ(log.requests, (Requests{{0x05, 0x00}, {0x05, -1}}));
    EXPECT_TRUE(window->statusBar()->currentMessage().contains("0x05"))
        << qPrintable(window->statusBar()->currentMessage());
    AppValues::setDeviceAddress(0x2A);
    EXPECT_EQ(onChip(0x05), 0xFF);
    EXPECT_EQ(onChip(0x06), 0xFF);
}

TEST_F(VX7100Page, FailedControlWriteShowsTheDeviceStateAndSaysSo) {
    AppValues::setDeviceAddress(0x40);  // nothing answers there
    window->statusBar()->clearMessage();
    clickBox(page, "cb_ENA");
    EXPECT_FALSE(checked(page, "cb_ENA"));  // the box does not claim a write that failed
    EXPECT_TRUE(window->statusBar()->currentMessage().contains("0x02"))
        << qPrintable(window->statusBar()->currentMessage());
    choose(page, "comboBox_FPWM", "980 Hz");
    EXPECT_EQ(child<QComboBox>(page, "comboBox_FPWM")->currentText(), "203 Hz");
    // An ISET step is written without read-back: the slider goes back to the
    // last value read.
    auto* slider = child<QSlider>(page, "horizontalSlider_ISET");
    const int before = slider->value();
    window->statusBar()->clearMessage();
    slider->triggerAction(QAbstractSlider::SliderPageStepAdd);
    EXPECT_EQ(slider->value(), before);
    EXPECT_EQ(text(page, "label_ISET_value"), vx7100::isetText(static_cast<uint8_t>(before)));
    EXPECT_TRUE(window->statusBar()->currentMessage().contains("ISET not set"))
        << qPrintable(window->statusBar()->currentMessage());
    // Nor does a PEC switch the device never saw change the mode it is spoken to in.
    ASSERT_FALSE(AppValues::pecEnabled());
    clickBox(page, "cb_PEC_EN");
    EXPECT_FALSE(AppValues::pecEnabled());
    EXPECT_FALSE(checked(page, "cb_PEC_EN"));
    AppValues::setDeviceAddress(0x2A);
    EXPECT_EQ(onChip(0x02), 0x01);
    EXPECT_EQ(onChip(0x04), before);
}

TEST_F(VX7100Page, ControlChangeKeepsBitsWrittenElsewhere) {
    // Written from the console: BSTFORCE (bit 3) joins PSEN; the cache saw no read.
    window->slt_commandSend("WriteByte 2A 02 09");
    clickBox(page, "cb_ENA");
    EXPECT_EQ(onChip(0x02), 0x0B);
    EXPECT_TRUE(checked(page, "cb_BSTFORCE"));

    // ... and from the register-map road and a script line.
    window->slt_regWrite(0x14, 0x10, 8);
    clickBox(page, "cb_CP_DIS");
    EXPECT_EQ(onChip(0x14), 0x30);
    window->slt_commandSend("WriteRegister 1A 0A");
    clickBox(page, "cb_SLMASK");
    EXPECT_EQ(onChip(0x1A), 0x0B);

    // ... and as raw bytes from the console (write 0x1B = 0x40, 0x1C skipped: read-only).
    window->slt_commandSend("WRBytes 2A 2 1 1B 40");
    clickBox(page, "cb_TON_MM_MASK");
    EXPECT_EQ(onChip(0x1B), 0xC0);
}

class FaultyModule : public VX7100Page, public ::testing::WithParamInterface<const char*> {
  protected:
    FaultyModule() : VX7100Page(GetParam()) {}
};

TEST_P(FaultyModule, LampsLightAfterAReadAllAndFltbFollows) {
    const QString spec = GetParam();
    window->mainPage()->readAllRegisters();
    EXPECT_EQ(text(window.get(), "label_FLTB_Pin"), "<font color='red'><b>FLTB pin</b>");
    if (spec.contains("ot=1")) {
        EXPECT_TRUE(checked(page, "ind_OT"));
        EXPECT_TRUE(checked(page, "ind_OTW"));
        return;  // over-temperature has no mask
    }
    EXPECT_TRUE(checked(page, "ind_open_1"));
    EXPECT_TRUE(checked(page, "ind_open_3"));
    EXPECT_FALSE(checked(page, "ind_open_2"));
    EXPECT_TRUE(checked(page, "ind_shortled_2"));
    EXPECT_TRUE(checked(page, "ind_shortgnd_4"));
    EXPECT_FALSE(checked(page, "ind_OT"));

    // Disabling OUT3 clears its lamp; masking the rest lets FLTB go high.
    clickBox(page, "cb_DIS3");
    for (const char* mask : {"cb_OMASK", "cb_SLMASK", "cb_SGMASK"}) clickBox(page, mask);
    window->mainPage()->readAllRegisters();
    EXPECT_FALSE(checked(page, "ind_open_3"));
    EXPECT_TRUE(checked(page, "ind_open_1"));
    EXPECT_EQ(text(window.get(), "label_FLTB_Pin"), "<font color='grey'><b>FLTB pin</b>");
}

INSTANTIATE_TEST_SUITE_P(VirtualChip, FaultyModule,
                         ::testing::Values("module:open=1+3:short=2:shortgnd=4", "module:ot=1"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(QString(info.param).contains("ot=1") ? "OverTemp"
                                                                                     : "Strings");
                         });

// ---- Demo mode and the auto-read timer -------------------------------------------------------

TEST(DevicePageDemo, DefaultsShownAndKeptAcrossAutoReadTicks) {
    Sandbox box;
    AppManager::instance()->loadSettings();
    AppValues::setAutoReadTimeout(100);
    AppValues::setAutoRead(true);
    MainWindow w;
    auto ok = answerDialogs({"&Ok"}, "Device not found");
    ASSERT_TRUE(waitFor([&] { return *ok == 1 && AppValues::demoMode(); }, 10000));
    frmVX7100* page = w.devicePage();
    EXPECT_EQ(text(&w, "label_devID"), "0x61");
    EXPECT_EQ(text(&w, "label_revID"), "1");
    EXPECT_TRUE(checked(page, "cb_PSEN"));
    EXPECT_FALSE(checked(page, "cb_ENA"));
    EXPECT_TRUE(checked(page, "cb_DIM_EXT"));  // 0x03 = 0x08
    EXPECT_EQ(child<QComboBox>(page, "comboBox_HDIM_THRH")->currentIndex(), 0);
    EXPECT_EQ(text(page, "label_ISET_value"), "46.5");
    EXPECT_EQ(child<QComboBox>(page, "comboBox_FPWM")->currentText(), "203 Hz");
    EXPECT_FALSE(checked(page, "cb_TON_MASTER"));  // 0x12 = 0x0F: bit 4 clear
    EXPECT_TRUE(checked(page, "cb_OTWMASK"));      // 0x1A = 0x02

    // Read-alls with their fault-pin reads keep the demo's register values:
    // nothing of register 0x03 changes, not even for a moment.
    int ticks = 0;
    QObject::connect(w.mainPage(), &frmMainPage::sig_updateComboRegs, [&] { ++ticks; });
    QSignalSpy dimExtToggled(child<QCheckBox>(page, "cb_DIM_EXT"), &QCheckBox::toggled);
    QSignalSpy thresholdChanged(child<QComboBox>(page, "comboBox_HDIM_THRH"),
                                QOverload<int>::of(&QComboBox::currentIndexChanged));
    ASSERT_TRUE(waitFor([&] { return ticks >= 3; }, 5000));
    EXPECT_EQ(dimExtToggled.count(), 0);
    EXPECT_EQ(thresholdChanged.count(), 0);
    EXPECT_TRUE(checked(page, "cb_DIM_EXT"));
    EXPECT_FALSE(checked(page, "cb_HDIM"));
    EXPECT_TRUE(checked(page, "cb_PSEN"));
    EXPECT_EQ(text(&w, "label_devID"), "0x61");

    // A click is kept in the cache (the demo's device) and shown, and so are
    // on-times and writes made through the facade.
    clickBox(page, "cb_HDIM");
    EXPECT_EQ(SystemManager::instance()->cachedValue(0x03), 0x0C);
    EXPECT_TRUE(checked(page, "cb_HDIM"));
    typeOnTime(page, 5, "1026");
    child<QPushButton>(page, "pushButton_TON5")->click();
    EXPECT_EQ(SystemManager::instance()->cachedValue(0x0E), 0x01);
    EXPECT_EQ(SystemManager::instance()->cachedValue(0x0F), 0x00);
    EXPECT_EQ(SystemManager::instance()->cachedValue(0x12), 0x0E);
    w.slt_regWrite(0x13, 0x40, 8);
    EXPECT_EQ(child<QComboBox>(page, "comboBox_FPWM")->currentText(), "980 Hz");
    // ISET steps go into the cache.
    child<QSlider>(page, "horizontalSlider_ISET")
        ->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(SystemManager::instance()->cachedValue(0x04), 9);
    w.findChild<QCheckBox*>("cbAutoRead")->setChecked(false);
}

TEST(DevicePageTimer, WriteResumesAutoReadWhenItWasDue) {
    Sandbox box;
    AppValues::setAutoReadTimeout(4000);
    frmMainPage access;
    frmVX7100 page;
    QObject::connect(&page, &frmVX7100::sig_writeRegister, &access,
                     &frmMainPage::slt_writeRegister);
    QObject::connect(&page, &frmVX7100::sig_readRegister, &access, &frmMainPage::slt_readRegister);
    QTimer* timer = frmMainPage::autoReadTimer();
    bool activeDuringWrite = true;
    QObject::connect(&page, &frmVX7100::sig_writeRegister,
                     [&] { activeDuringWrite = timer->isActive(); });
    QElapsedTimer clock;
    std::vector<qint64> ticks;
    QObject::connect(&access, &frmMainPage::sig_updateComboRegs,
                     [&] { ticks.push_back(clock.elapsed()); });

    clock.start();
    access.setAutoRead(true);
    waitFor([] { return false; }, 2000);
    ASSERT_TRUE(ticks.empty());
    clickBox(&page, "cb_ENA");
    EXPECT_FALSE(activeDuringWrite);
    EXPECT_TRUE(timer->isActive());
    EXPECT_LT(timer->interval(), 3000);  // the time that was left, not a new period

    ASSERT_TRUE(waitFor([&] { return ticks.size() >= 1; }, 8000));
    // Due at 4000 ms; a restarted full period would put it near 6000 ms.
    EXPECT_GE(ticks[0], 3700);
    EXPECT_LT(ticks[0], 5000);
    EXPECT_EQ(timer->interval(), 4000);  // the tick restored the period
    access.setAutoRead(false);
}
