// The device facade and the main window on the virtual kit: the interface
// module through the virtual D2XX library, the bridge board in packet and text
// protocol through vkit-serial on a pseudo-terminal.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <map>

#include "AppManager.h"
#include "AppTestSupport.h"
#include "AppValues.h"
#include "DeviceAccess.h"
#include "MainWindow.h"
#include "SystemManager.h"
#include "TARNCOMM.h"
#include "TARNCOMM_Bus.h"
#include "frmMainPage.h"

using apptest::Sandbox;
using apptest::VkitSerial;
using apptest::waitFor;

namespace {

QString labelText(const QWidget& w, const char* name) {
    return w.findChild<QLabel*>(name)->text();
}

struct Event {
    uint8_t cmd, reg, size;
    uint32_t data;
    uint8_t ok;
};

// Records every communication event while it exists.
struct EventLog {
    EventLog() {
        QObject::connect(SystemManager::instance(), &SystemManager::sig_commEvent, &context,
                         [this](uint8_t c, uint8_t r, uint8_t s, uint32_t d, uint8_t ok) {
                             events.push_back({c, r, s, d, ok});
                         });
    }
    QObject context;  // ends the connection with the log
    std::vector<Event> events;
};

QString hexBytes(std::initializer_list<uint8_t> bytes) {
    QStringList parts;
    for (uint8_t b : bytes) parts << QString::asprintf("%02x", b);
    return parts.join(' ');
}

uint8_t pec(std::initializer_list<uint8_t> bytes) {
    const std::vector<uint8_t> v(bytes);
    return PEC_crc8(v.data(), v.size(), 0);
}

QString newTrace(const Sandbox& box, qint64& offset) {
    QFile f(box.traceFile());
    if (!f.open(QIODevice::ReadOnly)) return QString();
    f.seek(offset);
    const QByteArray text = f.readAll();
    offset += text.size();
    return QString::fromLatin1(text);
}

// The facade connected to the virtual interface module.
class ModuleFacade : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(connectAdapter());
        ASSERT_EQ(SystemManager::instance()->adapterType(), kAdapterInterfaceModule);
        newTrace(box, traceOffset);
    }
    Sandbox box{"module"};
    qint64 traceOffset = 0;
};

// Types a register and a value into the main window's I2C Write group and presses WR.
void writeGroup(MainWindow& w, const char* reg, const char* value) {
    for (auto [name, text] : {std::pair{"lineEdit_WRaddr", reg}, {"lineEdit_WRdata", value}}) {
        auto* edit = w.findChild<QLineEdit*>(name);
        edit->clear();
        QTest::keyClicks(edit, text);
    }
    w.findChild<QPushButton*>("pushButton_I2Cwrite")->click();
}

}  // namespace

TEST_F(ModuleFacade, RegisterAccessCachesAndAnnounces) {
    EventLog log;
    SystemManager* sm = SystemManager::instance();
    EXPECT_TRUE(interfaceBanner().startsWith("Orvane KELPUSB interface module firmware"));
    EXPECT_TRUE(isAdapterConnected());

    EXPECT_EQ(readRegisterSized(0x03, 8, 0), 0x08u);  // power-on value
    EXPECT_EQ(sm->cachedValue(0x03), 0x08);
    EXPECT_TRUE(writeRegisterSized(0x10, 8, 0x3F, 0));
    EXPECT_EQ(sm->cachedValue(0x10), 0x3F);  // an accepted write keeps the cache true
    EXPECT_EQ(readRegisterSized(0x10, 8, 0), 0x3Fu);

    // A word write lands in two registers (the pointer runs on); a word read
    // caches its low byte only.
    EXPECT_TRUE(writeRegisterSized(0x05, 16, 0x1234, 0));
    EXPECT_EQ(sm->cachedValue(0x05), 0x34);
    EXPECT_EQ(sm->cachedValue(0x06), 0x12);
    sm->setCachedValue(0x05, 0);
    sm->setCachedValue(0x06, 0);
    EXPECT_EQ(readRegisterSized(0x05, 16, 0), 0x1234u);
    EXPECT_EQ(sm->cachedValue(0x05), 0x34);
    EXPECT_EQ(sm->cachedValue(0x06), 0x00);  // the high byte's register is not cached

    // Refused widths touch no adapter but are announced as failed.
    const qint64 before = traceOffset;
    newTrace(box, traceOffset);
    EXPECT_EQ(readRegisterSized(0x07, 32, 0), 0u);
    EXPECT_FALSE(writeRegisterSized(0x07, 8, 0x01, 2));
    EXPECT_TRUE(newTrace(box, traceOffset).isEmpty()) << before;

    ASSERT_EQ(log.events.size(), 7u);
    const Event& r32 = log.events[5];
    EXPECT_EQ(r32.cmd, kCommRegisterRead);
    EXPECT_EQ(r32.size, 32);
    EXPECT_EQ(r32.ok, 0);
    EXPECT_EQ(SystemManager::commandName(r32.cmd, r32.size), "ReadDWord");
    EXPECT_EQ(log.events[2].cmd, kCommRegisterRead);
    EXPECT_EQ(log.events[2].data, 0x3Fu);
    EXPECT_EQ(log.events[3].size, 16);
    EXPECT_EQ(SystemManager::commandName(log.events[3].cmd, log.events[3].size), "WriteWord");

    // Another address answers nothing: the read fails and the cache keeps its value.
    AppValues::setDeviceAddress(0x40);
    EXPECT_EQ(readRegisterSized(0x03, 8, 0), 0u);
    EXPECT_EQ(log.events.back().ok, 0);
    EXPECT_EQ(sm->cachedValue(0x03), 0x08);
}

TEST_F(ModuleFacade, PecPutsItsByteOnTheWireAndAWrongOneIsRefused) {
    EventLog log;
    SystemManager* sm = SystemManager::instance();
    ASSERT_TRUE(writeRegisterSized(0x02, 8, 0x01 | 0x20, 0));  // the device checks PEC from now on
    newTrace(box, traceOffset);

    ASSERT_TRUE(writeRegisterSized(0x03, 8, 0x05, 1));
    const QString trace = newTrace(box, traceOffset);
    EXPECT_TRUE(trace.contains(hexBytes({0x03, 0x05, pec({0x2A, 0x03, 0x05})})))
        << qPrintable(trace);
    EXPECT_EQ(readRegisterSized(0x03, 8, 1), 0x05u);
    EXPECT_EQ(log.events.back().ok, 1);

    // Without its PEC byte the device takes the write as a wrong one.
    writeRegisterSized(0x03, 8, 0x06, 0);
    EXPECT_EQ(readRegisterSized(0x03, 8, 1), 0x05u);
    // The PEC test write carries a PEC one too high.
    newTrace(box, traceOffset);
    writeBytePECWrongCrc(0x03, 0x09);
    EXPECT_TRUE(newTrace(box, traceOffset)
                    .contains(hexBytes({0x03, 0x09, uint8_t(pec({0x2A, 0x03, 0x09}) + 1)})));
    EXPECT_EQ(log.events.back().cmd, kCommRegisterWrite);
    EXPECT_EQ(readRegisterSized(0x03, 8, 1), 0x05u);
    EXPECT_TRUE(readRegisterSized(0x1D, 8, 1) & 0x40);  // PEC_ERR

    // Device PEC off, facade PEC on: the second byte is no PEC, so the read
    // fails although the adapter succeeded; the data comes back, the cache stays.
    ASSERT_TRUE(writeRegisterSized(0x02, 8, 0x01, 1));
    sm->setCachedValue(0x04, 0x55);
    EXPECT_EQ(readRegisterSized(0x04, 8, 1), 0x08u);
    EXPECT_EQ(log.events.back().ok, 0);
    EXPECT_EQ(sm->cachedValue(0x04), 0x55);
}

TEST_F(ModuleFacade, GpioScanAndSpeed) {
    EventLog log;
    EXPECT_FALSE(writeGPIO(0, 1, 2));
    EXPECT_FALSE(writeGPIO(9, 1, 2));
    EXPECT_FALSE(readGPIO(9, 3));
    EXPECT_TRUE(log.events.empty());
    EXPECT_TRUE(newTrace(box, traceOffset).isEmpty());

    EXPECT_TRUE(writeGPIO(1, 1, 2));  // the module numbers pins as given
    ASSERT_EQ(log.events.size(), 1u);
    EXPECT_EQ(log.events[0].cmd, kCommGpioWrite);
    EXPECT_EQ(log.events[0].reg, 1);
    EXPECT_TRUE(newTrace(box, traceOffset).contains("FT_Write f1 01"));
    EXPECT_TRUE(readGPIO(3, 3));  // FLTB high: no fault
    EXPECT_EQ(log.events.back().reg, 3);
    EXPECT_EQ(log.events.back().ok, 1);

    std::vector<uint8_t> found;
    scanAddresses(found);
    EXPECT_EQ(found, (std::vector<uint8_t>{0x2A, 0xFF}));

    EXPECT_EQ(activeI2CSpeedCode(), -1);
    EXPECT_TRUE(setI2CSpeed(0x30));
    EXPECT_TRUE(newTrace(box, traceOffset).contains("FT_Write a6 30"));
    EXPECT_EQ(activeI2CSpeedCode(), 0x30);
    disconnectAdapter();
    EXPECT_EQ(activeI2CSpeedCode(), -1);
}

TEST(ModuleWindow, PecSwitchedFromTheWriteGroup) {
    Sandbox box("module");
    AppManager::instance()->loadSettings();
    MainWindow w;
    ASSERT_TRUE(
        waitFor([&] { return labelText(w, "statusLabelC").endsWith("EVKit: Connected"); }, 20000));
    auto write = [&](const char* reg, const char* value) { writeGroup(w, reg, value); };
    qint64 offset = 0;
    newTrace(box, offset);
    write("02", "21");  // PEC enable; the read-back already carries PEC
    EXPECT_TRUE(AppValues::pecEnabled());
    EXPECT_EQ(labelText(w, "statusLabelC"), "<font color='black'>EVKit: Connected");
    write("03", "05");
    EXPECT_TRUE(newTrace(box, offset).contains(hexBytes({0x03, 0x05, pec({0x2A, 0x03, 0x05})})));
    EXPECT_EQ(SystemManager::instance()->cachedValue(0x03), 0x05);

    // The PEC test write is refused by the device.
    w.slt_PECtestWrite(0x03, 0x09);
    readRegisterSized(0x03, 8, 1);
    EXPECT_EQ(SystemManager::instance()->cachedValue(0x03), 0x05);

    write("02", "01");
    EXPECT_FALSE(AppValues::pecEnabled());
    EXPECT_EQ(labelText(w, "statusLabelC"), "<font color='black'>EVKit: Connected");
}

// A device already in PEC mode (a restarted program, PEC set by a script or
// another tool) is recognised at the first read of register 0x02, and a mode
// changed behind the program's back is found again the same way.
TEST(ModuleInPecMode, EveryReadOfRegister2SetsThePecMode) {
    Sandbox box("module:pec=1");
    ASSERT_TRUE(connectAdapter());
    AppValues::setPecEnabled(false);
    EXPECT_EQ(readRegisterSized(0x05, 8, 0), 0xFFu);
    EXPECT_FALSE(AppValues::pecEnabled());
    EXPECT_EQ(readRegisterSized(0x02, 8, 0), 0x21u);
    EXPECT_TRUE(AppValues::pecEnabled());
    EXPECT_TRUE(writeRegisterSized(0x10, 8, 0x44, 1));
    EXPECT_EQ(readRegisterSized(0x10, 8, 1), 0x44u);

    // PEC off by a raw transfer the facade does not follow: the PEC read of 0x02
    // fails, and the plain read after it shows the mode.
    const uint8_t off[] = {0x02, 0x01, pec({0x2A, 0x02, 0x01})};
    uint8_t none[1] = {};
    ASSERT_TRUE(i2cWriteRead(0x2A, 3, 0, off, none, nullptr));
    EXPECT_TRUE(AppValues::pecEnabled());
    EventLog log;
    readRegisterSized(0x02, 8, 1);
    ASSERT_EQ(log.events.size(), 1u);
    EXPECT_EQ(log.events[0].ok, 0);
    EXPECT_FALSE(AppValues::pecEnabled());
    EXPECT_EQ(readRegisterSized(0x02, 8, 0), 0x01u);
    disconnectAdapter();
}

TEST(ModuleWindow, TheWindowShowsThePecModeTheDeviceIsIn) {
    Sandbox box("module:pec=1");
    AppManager::instance()->loadSettings();
    MainWindow w;
    EXPECT_EQ(labelText(w, "label_PEC"), "Off");
    ASSERT_TRUE(
        waitFor([&] { return labelText(w, "statusLabelC").endsWith("EVKit: Connected"); }, 20000));
    // The first read-all read 0x02: the write group now writes with PEC.
    EXPECT_TRUE(AppValues::pecEnabled());
    EXPECT_EQ(labelText(w, "label_PEC"), "On");
    writeGroup(w, "10", "3c");
    EXPECT_EQ(SystemManager::instance()->cachedValue(0x10), 0x3C);
    writeGroup(w, "02", "01");
    EXPECT_EQ(labelText(w, "label_PEC"), "Off");
}

TEST(ModuleWindow, ScanListsTheDeviceAndTheAutoReadGoesOnAfterIt) {
    Sandbox box("module");
    setenv("VKIT_LATENCY_MS", "5", 1);  // a scan of about a second: long enough to show
                                        // its progress, and many auto-read periods
    AppManager::instance()->loadSettings();
    AppValues::setDeviceAddress(0x50);
    AppValues::setAutoReadTimeout(100);
    MainWindow w;
    ASSERT_TRUE(waitFor([&] { return isAdapterConnected(); }, 20000));
    w.findChild<QCheckBox*>("cbAutoRead")->setChecked(true);
    // The window stays lively during the scan (its progress dialog processes
    // events), but no read-all falls between the probes.
    EventLog duringScan;
    size_t readsDuringScan = 0;
    QStringList offered;
    QTimer poll;
    bool progressShown = false;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (qobject_cast<QProgressDialog*>(QApplication::activeModalWidget())) progressShown = true;
        auto* input = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
        if (!input || input->windowTitle() != "Devices Found") return;
        poll.stop();
        readsDuringScan = duringScan.events.size();
        offered = input->comboBoxItems();
        input->setTextValue(offered.value(0));
        input->accept();
    });
    poll.start(20);
    w.findChild<QAction*>("actionScan_for_Address")->trigger();
    EXPECT_EQ(offered, QStringList{"0x2a"});
    EXPECT_TRUE(progressShown);
    EXPECT_EQ(readsDuringScan, 0u);
    EXPECT_TRUE(frmMainPage::autoReadTimer()->isActive());
    EXPECT_EQ(AppValues::deviceAddress(), 0x2A);
    EXPECT_EQ(labelText(w, "label_address"), "0x2A");
    EXPECT_EQ(labelText(w, "label_address7"), "0x15");
}

TEST(ModuleWindow, AFaultPullsTheFaultLampRed) {
    Sandbox box("module:ot=1");
    AppManager::instance()->loadSettings();
    MainWindow w;
    ASSERT_TRUE(
        waitFor([&] { return labelText(w, "statusLabelC").endsWith("EVKit: Connected"); }, 20000));
    EXPECT_EQ(labelText(w, "label_FLTB_Pin"), "<font color='red'><b>FLTB pin</b>");
}

// A typo in the I2C Write group writes nothing at all.
TEST(ModuleWindow, AWriteGroupTypoIsRefusedAndNothingGoesOnTheWire) {
    Sandbox box("module");
    AppManager::instance()->loadSettings();
    MainWindow w;
    ASSERT_TRUE(
        waitFor([&] { return labelText(w, "statusLabelC").endsWith("EVKit: Connected"); }, 20000));
    w.findChild<QCheckBox*>("cbAutoRead")->setChecked(false);
    QSignalSpy writes(&w, &MainWindow::sig_writeRegister);
    qint64 offset = 0;
    newTrace(box, offset);
    const struct {
        const char* reg;
        const char* value;
        const char* marked;
    } typos[] = {
        {"10", "1G", "lineEdit_WRdata"},  {"1G", "10", "lineEdit_WRaddr"},
        {"10", "1FF", "lineEdit_WRdata"}, {"10", "", "lineEdit_WRdata"},
        {"0x", "10", "lineEdit_WRaddr"},  {"-1", "10", "lineEdit_WRaddr"},
    };
    for (const auto& t : typos) {
        writeGroup(w, t.reg, t.value);
        EXPECT_EQ(writes.count(), 0) << t.reg << " " << t.value;
        const QString wire = newTrace(box, offset);
        EXPECT_FALSE(wire.contains("FT_Write")) << t.reg << " " << t.value << qPrintable(wire);
        EXPECT_TRUE(w.findChild<QLineEdit*>(t.marked)->toolTip().contains("nothing was written"))
            << t.reg << " " << t.value;
    }
    // Corrected, the write goes out and the mark goes.
    writeGroup(w, "10", "3c");
    EXPECT_EQ(writes.count(), 1);
    EXPECT_TRUE(newTrace(box, offset).contains("FT_Write"));
    EXPECT_EQ(SystemManager::instance()->cachedValue(0x10), 0x3C);
    EXPECT_TRUE(w.findChild<QLineEdit*>("lineEdit_WRaddr")->toolTip().isEmpty());
    EXPECT_TRUE(w.findChild<QLineEdit*>("lineEdit_WRdata")->toolTip().isEmpty());
}

// Set registers, export, change them, run the script back, read back: in the
// PEC mode of the export and the one of the replay, whichever they are.
class ScriptRoundTrip : public ::testing::TestWithParam<std::pair<bool, bool>> {};

TEST_P(ScriptRoundTrip, TheExportedScriptRestoresTheDevice) {
    const auto [pecAtExport, pecAtReplay] = GetParam();
    Sandbox box("module");
    AppManager::instance()->loadSettings();
    MainWindow w;
    ASSERT_TRUE(
        waitFor([&] { return labelText(w, "statusLabelC").endsWith("EVKit: Connected"); }, 20000));
    w.findChild<QCheckBox*>("cbAutoRead")->setChecked(false);

    const std::pair<const char*, const char*> settings[] = {
        {"05", "12"}, {"10", "3c"}, {"13", "25"}, {"1b", "04"}, {"20", "07"}};
    writeGroup(w, "02", pecAtExport ? "21" : "01");
    for (auto [reg, value] : settings) writeGroup(w, reg, value);
    w.mainPage()->readAllRegisters();
    const int exported[] = {0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D,
                            0x0E, 0x0F, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x1A, 0x1B, 0x20};
    std::map<int, uint8_t> expected;
    for (int reg : exported) expected[reg] = SystemManager::instance()->cachedValue(reg);
    ASSERT_EQ(expected[0x10], 0x3C);
    const QString file = box.path("state.scr");
    ASSERT_TRUE(w.saveScript(file));

    for (auto [reg, value] : settings) writeGroup(w, reg, "5a");
    writeGroup(w, "02", pecAtReplay ? "21" : "01");
    ASSERT_EQ(AppValues::pecEnabled(), pecAtReplay);

    EventLog log;
    w.runScript(file);
    int taken = 0, refused = 0;
    for (const Event& e : log.events)
        if (e.cmd == kCommRegisterWrite) (e.ok ? taken : refused)++;
    EXPECT_EQ(taken, 23);
    EXPECT_EQ(refused, 0);
    EXPECT_EQ(AppValues::pecEnabled(), pecAtExport);
    for (int reg : exported) {
        EXPECT_EQ(readRegisterSized(reg, 8, AppValues::pecEnabled() ? 1 : 0), expected[reg])
            << std::hex << reg;
        EXPECT_EQ(log.events.back().ok, 1) << std::hex << reg;
    }
}

INSTANTIATE_TEST_SUITE_P(PecModes, ScriptRoundTrip,
                         ::testing::Values(std::pair{false, false}, std::pair{true, true},
                                           std::pair{true, false}, std::pair{false, true}),
                         [](const ::testing::TestParamInfo<std::pair<bool, bool>>& info) {
                             return std::string(info.param.first ? "PecOn" : "PecOff") +
                                    "ExportedReplayedWith" +
                                    (info.param.second ? "PecOn" : "PecOff");
                         });

TEST(Bridges, SpeedCodes) {
    EXPECT_EQ(bridgeBusSpeedForCode(0x30), 80000u);
    EXPECT_EQ(bridgeBusSpeedForCode(0x24), 320000u);
    EXPECT_EQ(bridgeBusSpeedForCode(0x22), 500000u);
    EXPECT_EQ(bridgeBusSpeedForCode(0x35), 320000u);
}

TEST(NoAdapter, ConnectFailsAndLeavesTheModuleType) {
    Sandbox box;
    SystemManager::instance()->setAdapterType(kAdapterBridgeText);
    EXPECT_FALSE(connectAdapter());
    EXPECT_EQ(SystemManager::instance()->adapterType(), kAdapterInterfaceModule);
    EXPECT_FALSE(isAdapterConnected());
    EXPECT_FALSE(rawWrite(reinterpret_cast<const uint8_t*>("\xC2\x01"), 2, 4));
}

// The whole program path on each adapter: banner, first read, status texts.
class OnAdapter : public ::testing::TestWithParam<const char*> {};

TEST_P(OnAdapter, WindowConnectsAndReads) {
    const QString kind = GetParam();
    Sandbox box(kind == "module" ? "module" : "");
    std::unique_ptr<VkitSerial> board;
    if (kind != "module") {
        board = std::make_unique<VkitSerial>(kind);
        ASSERT_TRUE(board->started());
    }
    AppManager::instance()->loadSettings();
    EventLog start;
    MainWindow w;
    auto unexpected = apptest::answerDialogs({"&Ok"});
    ASSERT_TRUE(
        waitFor([&] { return labelText(w, "statusLabelC").endsWith("EVKit: Connected"); }, 20000))
        << qPrintable(labelText(w, "statusLabelB")) << qPrintable(labelText(w, "statusLabelC"));
    EXPECT_EQ(*unexpected, 0);
    EXPECT_FALSE(AppValues::demoMode());
    EXPECT_EQ(labelText(w, "statusLabelA"), "");
    const QString banner = labelText(w, "statusLabelB");
    EXPECT_TRUE(banner.startsWith("<font color='black'>")) << qPrintable(banner);
    const uint8_t expectedType = kind == "module"        ? kAdapterInterfaceModule
                                 : kind == "wren-packet" ? kAdapterBridgePacket
                                                         : kAdapterBridgeText;
    EXPECT_EQ(SystemManager::instance()->adapterType(), expectedType);
    EXPECT_EQ(SystemManager::instance()->cachedValue(0x00), 0x61);  // read by the first read-all
    if (kind == "module") {
        EXPECT_TRUE(banner.contains("KELPUSB")) << qPrintable(banner);
    }

    // After the connect the enable pin is driven low, then a read-all starts
    // with the fault pin (none on the text protocol) and reads 0x00-0x2E.
    auto gpioWrite = std::find_if(start.events.begin(), start.events.end(),
                                  [](const Event& e) { return e.cmd == kCommGpioWrite; });
    ASSERT_NE(gpioWrite, start.events.end());
    EXPECT_EQ(gpioWrite->reg, kind == "module" ? 2 : 5);  // pin 2, or bridge pin 6 - 1
    EXPECT_EQ(gpioWrite->data, 0u);
    EXPECT_EQ(gpioWrite->ok, 1);
    // The fault lamp: known where the adapter reads the pin, unknown on the
    // text protocol, which cannot.
    EXPECT_EQ(labelText(w, "label_FLTB_Pin"), kind == "wren-text"
                                                  ? "<font color='grey'><b>FLTB pin</b> ?"
                                                  : "<font color='grey'><b>FLTB pin</b>");
    auto next = gpioWrite + 1;
    if (kind != "wren-text") {
        ASSERT_NE(next, start.events.end());
        EXPECT_EQ(next->cmd, kCommGpioRead);
        EXPECT_EQ(next->reg, kind == "module" ? 3 : 4);  // FLTB: pin 3, or bridge pin 5 - 1
        // The module's pin 3 and the packet bridge's pin 5 follow the chip's
        // FLTB line (high: no fault).
        EXPECT_EQ(next->data, 1u);
        ++next;
    }
    ASSERT_GE(start.events.end() - next, 47);
    for (int r = 0; r < 47; ++r, ++next) {
        EXPECT_EQ(next->cmd, kCommRegisterRead);
        EXPECT_EQ(next->reg, r);
        EXPECT_EQ(next->ok, 1);
    }

    // A register written from the I2C Write group is read back.
    auto write = [&](const char* reg, const char* value) { writeGroup(w, reg, value); };
    write("10", "3c");
    EXPECT_EQ(SystemManager::instance()->cachedValue(0x10), 0x3C);

    // With PEC on, writes and read-backs carry it on this route too, and the
    // device refuses a write with a wrong PEC.
    write("02", "21");
    ASSERT_TRUE(AppValues::pecEnabled());
    write("10", "5a");
    EXPECT_EQ(SystemManager::instance()->cachedValue(0x10), 0x5A);
    EXPECT_EQ(labelText(w, "statusLabelC"), "<font color='black'>EVKit: Connected");
    w.slt_PECtestWrite(0x10, 0x33);
    EXPECT_EQ(readRegisterSized(0x10, 8, 1), 0x5Au);
    write("02", "01");
    EXPECT_FALSE(AppValues::pecEnabled());
    EXPECT_EQ(labelText(w, "statusLabelC"), "<font color='black'>EVKit: Connected");

    // GPIO pins: the bridges count from 0, the module from 1.
    EventLog log;
    writeGPIO(1, 1, 2);
    ASSERT_EQ(log.events.size(), 1u);
    EXPECT_EQ(log.events[0].reg, kind == "module" ? 1 : 0);
    EXPECT_EQ(log.events[0].ok, 1);

    // Options > Set I2C Frequency shows the speed in effect: the bridges open
    // at their "400kHz" speed, the module's is unknown until set.
    auto* at100 = w.findChild<QAction*>("action100kHz");
    auto* at400 = w.findChild<QAction*>("action400kHz");
    w.findChild<QMenu*>("menuSet_I2C_Frequency")->popup(QPoint());
    EXPECT_FALSE(at100->isChecked());
    EXPECT_EQ(at400->isChecked(), kind != "module");
    at100->trigger();
    EXPECT_TRUE(at100->isChecked());
    EXPECT_FALSE(at400->isChecked());
    at400->trigger();
    EXPECT_FALSE(at100->isChecked());
    EXPECT_TRUE(at400->isChecked());
    w.findChild<QMenu*>("menuSet_I2C_Frequency")->hide();
}

TEST_P(OnAdapter, ScanReportsProgressAndStops) {
    const QString kind = GetParam();
    Sandbox box(kind == "module" ? "module" : "");
    std::unique_ptr<VkitSerial> board;
    if (kind != "module") {
        board = std::make_unique<VkitSerial>(kind);
        ASSERT_TRUE(board->started());
    }
    ASSERT_TRUE(connectAdapter());
    std::vector<std::pair<int, int>> calls;
    std::vector<uint8_t> found;
    scanAddresses(found, [&](int done, int total) {
        calls.emplace_back(done, total);
        return true;
    });
    EXPECT_EQ(found, (std::vector<uint8_t>{0x2A, 0xFF}));
    ASSERT_FALSE(calls.empty());
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].first, static_cast<int>(i));
        EXPECT_LT(calls[i].first, calls[i].second);
    }
    if (kind != "wren-text") {
        EXPECT_GT(calls.size(), 100u);  // one call per probe
    }

    // Stopped before the device's address is probed: nothing found, and no
    // further probes. The text bridge scans in one request: it stops only
    // before it.
    calls.clear();
    scanAddresses(found, [&](int done, int total) {
        calls.emplace_back(done, total);
        return done < 3;
    });
    if (kind == "wren-text") {
        EXPECT_EQ(found, (std::vector<uint8_t>{0x2A, 0xFF}));
        EXPECT_EQ(calls.size(), 1u);
    } else {
        EXPECT_EQ(found, (std::vector<uint8_t>{0xFF}));
        EXPECT_EQ(calls.size(), 4u);
    }
    scanAddresses(found, [&](int, int) { return false; });
    EXPECT_EQ(found, (std::vector<uint8_t>{0xFF}));
    disconnectAdapter();
}

INSTANTIATE_TEST_SUITE_P(VirtualKit, OnAdapter,
                         ::testing::Values("module", "wren-packet", "wren-text"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             for (char& c : name)
                                 if (c == '-') c = '_';
                             return name;
                         });
