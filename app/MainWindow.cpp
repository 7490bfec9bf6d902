#include "MainWindow.h"

#include <QActionGroup>
#include <QCloseEvent>
#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QScreen>
#include <QScrollArea>
#include <QStatusBar>
#include <QTextStream>
#include <QTimer>
#include <QToolTip>
#include <QUrl>

#include "AppManager.h"
#include "AppValues.h"
#include "CommLog.h"
#include "CommandText.h"
#include "ConsoleBox.h"
#include "DeviceAccess.h"
#include "DlgAbout.h"
#include "FTDI_DLL.h"
#include "I2CCommand.h"
#include "RegMapEditor.h"
#include "ScriptFile.h"
#include "StartUp.h"
#include "SystemManager.h"
#include "TrendsPage.h"
#include "frmMainPage.h"
#include "frmVX7100.h"
#include "processCommand.h"
#include "ui_MainWindow.h"

namespace {

constexpr char kStatusStyle[] = "QLabel {background-color: rgb(220,220,220);}";
constexpr char kSizeGripStyle[] =
    "QSizeGrip { image: url(:/images/sizegrip.png); width: 16px; height: 16px; }";
constexpr char kScriptFilter[] = "Script Files (*.scr)";
constexpr uint8_t kRegPec = 0x02;  // bit 5: PEC enable
constexpr uint8_t kPecBit = 0x20;
constexpr uint8_t kRegIset = 0x04;  // 7-bit current setting
constexpr int kMaxScanEntries = 127;
constexpr int kPageMessageMs = 8000;  // how long a page's note stays in the status bar
constexpr char kRegisterMapFile[] = "VX7100_registerMap.xml";
// Window managers decorate a window shortly after it is first shown; the clamp
// runs again once the frame has had time to arrive.
constexpr int kFrameSettleMs = 500;
constexpr char kFaultPinToolTip[] = "GPIO pin 5";
constexpr char kBadFieldStyle[] = "QLineEdit { background-color: #ffd6d6; }";
// The speed codes of Options > Set I2C Frequency.
constexpr uint8_t kSpeedCode100kHz = 0x30;
constexpr uint8_t kSpeedCode400kHz = 0x24;
// A scan shorter than this shows no progress dialog.
constexpr int kScanProgressDelayMs = 400;
// Where the status bar sends a user whose FTDI driver library is missing
// (left-aligned, so that a narrow field cuts the end, not the start).
constexpr char kNoDriverText[] =
    "<font color='red'>No FTDI driver: set TARN_FTD2XX_LIBRARY (README: On real hardware)";

QString hex2(uint32_t value) {
    return QString::asprintf("0x%02X", value);
}

// An 8-bit register or value typed as hexadecimal; 0 when it does not convert.
uint32_t hexOrZero(const QString& text) {
    uint32_t value = 0;
    return parseHexValue(text, value, 0xFF) ? value : 0;
}

}  // namespace

class MainWindow::ScriptHostImpl final : public ScriptHost {
  public:
    explicit ScriptHostImpl(MainWindow& w) : w_(w) {}
    void readAllRegisters() override { w_.readAllRegisters(); }
    uint8_t readRegister(uint8_t reg) override { return w_.m_mainPage->readRegister8(reg); }
    bool writeRegister(uint8_t reg, uint8_t value) override {
        return w_.m_mainPage->writeRegister8(reg, value);
    }
    void setAutoRead(bool on) override { w_.ui->cbAutoRead->setChecked(on); }
    void showStatusMessageA(const QString& text) override { w_.statusLabelA->setText(text); }
    void showStatusMessageB(const QString& text) override { w_.statusLabelB->setText(text); }
    void passToInterpreter(const QString& line) override { emit w_.sig_externalCommand(line); }

  private:
    MainWindow& w_;
};

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent),
      ui(new Ui::MainWindow),
      m_scriptHost(std::make_unique<ScriptHostImpl>(*this)) {
    ui->setupUi(this);
    setWindowTitle(AppValues::appName());

    restoreGeometryFromSettings();
    createPages();
    buildStatusBar();

    ui->cbAutoRead->setChecked(AppValues::autoRead());
    m_mainPage->setAutoRead(AppValues::autoRead());

    m_dlgAbout = new DlgAbout(this, false);
    connectSignals();

    QTimer::singleShot(kInitConnectDelayMs, this, &MainWindow::slt_initConnect);

    ui->ind_PECtest->hide();
    ui->cb_dev_en->hide();
    showPecState();
    showDeviceAddress();
    m_mainPage->readAllRegisters();
    slt_tabSelected();
}

MainWindow::~MainWindow() {
    delete ui;
}

void MainWindow::restoreGeometryFromSettings() {
    QPoint position;
    QSize size;
    AppManager::instance()->loadWindowGeometry(position, size);
    if (size.width() < 1 || size.height() < 1) return;
    resize(size);
    move(position);
    m_clampGeometry = true;
    clampToScreen();
}

void MainWindow::clampToScreen() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!m_clampGeometry || !screen) return;
    // Keep a window saved on a larger or removed screen reachable. Before the
    // window is shown and decorated its frame is the window itself; the clamp
    // runs again with the real frame once it is known.
    const QRect area = screen->availableGeometry();
    const QRect inner = geometry();
    const QRect outer = frameGeometry();
    const int extraW = outer.width() - inner.width();
    const int extraH = outer.height() - inner.height();
    // Larger than the screen: shrink, so that the status bar stays on it.
    const QSize room(area.width() - extraW, area.height() - extraH);
    if (inner.width() > room.width() || inner.height() > room.height())
        resize(inner.size().boundedTo(room).expandedTo(minimumSizeHint()));
    const int frameW = width() + extraW;
    const int frameH = height() + extraH;
    int x = outer.x();
    int y = outer.y();
    if (x + frameW > area.x() + area.width()) x = area.x() + area.width() - frameW;
    if (x < area.x()) x = area.x();
    if (y + frameH > area.y() + area.height()) y = area.y() + area.height() - frameH;
    if (y < area.y()) y = area.y();
    if (x != outer.x() || y != outer.y()) move(x, y);
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (m_shown) return;
    m_shown = true;
    clampToScreen();
    QTimer::singleShot(0, this, &MainWindow::clampToScreen);
    QTimer::singleShot(kFrameSettleMs, this, &MainWindow::clampToScreen);
}

// A wide page scrolls inside its tab on a screen smaller than it, rather than
// hold the window larger than the screen.
static QScrollArea* inScrollArea(QWidget* page, const char* name, QWidget* parent) {
    auto* scroll = new QScrollArea(parent);
    scroll->setObjectName(name);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setWidget(page);
    return scroll;
}

void MainWindow::createPages() {
    m_mainPage = new frmMainPage(this);
    m_mainPage->hide();

    // Tab order "VX7100", "RegMap", "Debug", "Log".
    m_devicePage = new frmVX7100(this);
    m_devicePageTab = inScrollArea(m_devicePage, "scrollArea_VX7100", this);
    ui->tabWidget->addTab(m_devicePageTab, "VX7100");
    connect(m_devicePage, &frmVX7100::sig_readRegister, m_mainPage, &frmMainPage::slt_readRegister);
    connect(m_devicePage, &frmVX7100::sig_writeRegister, m_mainPage,
            &frmMainPage::slt_writeRegister);
    connect(m_devicePage, &frmVX7100::sig_devID, this, &MainWindow::slt_devID);
    connect(m_devicePage, &frmVX7100::sig_revID, this, &MainWindow::slt_revID);
    connect(m_devicePage, &frmVX7100::sig_statusMessage, this,
            [this](const QString& text) { statusBar()->showMessage(text, kPageMessageMs); });
    connect(m_mainPage, &frmMainPage::sig_updatePECERRwidget, m_devicePage,
            &frmVX7100::slt_updatePECERRwidget);
    connect(SystemManager::instance(), &SystemManager::sig_commEvent, m_devicePage,
            &frmVX7100::slt_commEvent, Qt::DirectConnection);
    m_debugPage = new I2CCommand(this);
    m_logPage = new CommLog(true, this);
    ui->tabWidget->addTab(m_debugPage, "Debug");
    ui->tabWidget->addTab(m_logPage, "Log");

    // The register map: the working folder's copy first, then the shipped one.
    // Without either the editor is empty and says "Could not open" the name.
    QString map =
        StartUp::findDataFile(kRegisterMapFile, StartUp::DataFileSearch::WorkingFolderFirst);
    if (map.isEmpty()) map = kRegisterMapFile;
    m_regMapPage = new RegMapEditor(map, this);
    ui->tabWidget->insertTab(ui->tabWidget->indexOf(m_debugPage),
                             inScrollArea(m_regMapPage, "scrollArea_RegMap", this), "RegMap");
    connect(m_regMapPage, &RegMapEditor::sig_readRegisterSized, this, &MainWindow::slt_regRead);
    connect(m_regMapPage, &RegMapEditor::sig_WriteRegisterSized, this, &MainWindow::slt_regWrite);
    connect(SystemManager::instance(), &SystemManager::sig_commEvent, m_regMapPage,
            &RegMapEditor::slt_commEvent, Qt::DirectConnection);
    // "Trends" after the specified tabs: the measured values of every successful
    // read, no transfers of its own.
    m_trendsPage = new TrendsPage(this);
    ui->tabWidget->addTab(inScrollArea(m_trendsPage, "scrollArea_Trends", this), "Trends");
    connect(SystemManager::instance(), &SystemManager::sig_commEvent, m_trendsPage->model(),
            &TrendModel::slt_commEvent, Qt::DirectConnection);
}

void MainWindow::buildStatusBar() {
    auto* container = new QWidget(this);
    container->setFixedHeight(24);
    auto* layout = new QHBoxLayout(container);
    layout->setContentsMargins(3, 0, 3, 0);
    auto makeLabel = [&](const char* name, Qt::Alignment align) {
        auto* label = new QLabel(container);
        label->setObjectName(name);
        label->setMargin(3);
        label->setMinimumWidth(240);
        label->setFixedHeight(24);
        label->setStyleSheet(kStatusStyle);
        label->setAlignment(align | Qt::AlignVCenter);
        layout->addWidget(label, 1);
        return label;
    };
    statusLabelA = makeLabel("statusLabelA", Qt::AlignLeft);
    statusLabelB = makeLabel("statusLabelB", Qt::AlignHCenter);
    statusLabelC = makeLabel("statusLabelC", Qt::AlignRight);
    statusBar()->addWidget(container, 1);
    statusBar()->setSizeGripEnabled(true);
    statusBar()->setStyleSheet(kSizeGripStyle);
    statusLabelA->setText(AppValues::statusMessageA());
    statusLabelB->setText(AppValues::statusMessageB());
}

void MainWindow::connectSignals() {
    connect(this, &MainWindow::CommConnected, m_mainPage, &frmMainPage::slt_connectionEstablished);
    connect(this, &MainWindow::sig_readRegister, m_mainPage, &frmMainPage::slt_readRegister);
    connect(this, &MainWindow::sig_writeRegister, m_mainPage, &frmMainPage::slt_writeRegister);
    connect(m_mainPage, &frmMainPage::sig_okFLTB, this, &MainWindow::slt_okFLTB);
    connect(m_mainPage, &frmMainPage::sig_errorFLTB, this, &MainWindow::slt_errorFLTB);
    connect(m_mainPage, &frmMainPage::sig_PECtestWrite, this, &MainWindow::slt_PECtestWrite);
    connect(m_mainPage, &frmMainPage::sig_updateComboRegs, this, &MainWindow::slt_updateComboRegs);
    connect(m_mainPage, &frmMainPage::sig_tabSelected, this, &MainWindow::slt_tabSelected);
    connect(m_mainPage, &frmMainPage::sig_EnablePin, this, &MainWindow::slt_EnablePin);
    connect(SystemManager::instance(), &SystemManager::sig_commEvent, this,
            &MainWindow::slt_commEvent, Qt::DirectConnection);
    connect(ui->actionAbout, &QAction::triggered, this, &MainWindow::slt_aboutClicked);
    // The speed entries show the speed in effect (none while it is unknown).
    auto* speeds = new QActionGroup(this);
    speeds->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    for (QAction* speed : {ui->action100kHz, ui->action400kHz}) {
        speed->setCheckable(true);
        speeds->addAction(speed);
    }
    connect(ui->menuSet_I2C_Frequency, &QMenu::aboutToShow, this, &MainWindow::showI2CSpeed);
    // A script's wait shows in the status bar, so the window is not taken for hung.
    connect(processCommand::instance(), &processCommand::sig_waiting, this, [this](int ms) {
        if (ms > 0)
            statusBar()->showMessage(QStringLiteral("Waiting %1 ms (wait)...").arg(ms));
        else
            statusBar()->clearMessage();
    });
    connect(ui->actionExit, &QAction::triggered, this, &QWidget::close);
    connect(ui->cbAutoRead, &QCheckBox::toggled, this, &MainWindow::slt_AutoReadChanged);
    connect(ui->tabWidget, &QTabWidget::currentChanged, this, &MainWindow::slt_tabSelected);
    connect(m_logPage, &CommLog::sig_commandSend, this, &MainWindow::slt_commandSend);
    connect(m_mainPage, &frmMainPage::sig_autoReadSweep, m_logPage, &CommLog::slt_autoReadSweep);
    connect(m_debugPage, &I2CCommand::sig_commandEntered, this, &MainWindow::slt_commandSend);
    connect(this, &MainWindow::sig_externalCommand, processCommand::instance(),
            &processCommand::slt_commandHandler);
    processCommand::instance()->setAutoRead(frmMainPage::autoReadControl());
}

// ---- Connect flow ---------------------------------------------------------------

void MainWindow::slt_initConnect() {
    while (!connectOnce()) {
    }
}

void MainWindow::on_actionConnect_triggered() {
    slt_initConnect();
}

bool MainWindow::connectOnce() {
    disconnectAdapter();
    m_adapterUp = connectAdapter();
    statusLabelB->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    m_noDriverNote.clear();
    if (m_adapterUp) {
        const QString banner = interfaceBanner().trimmed();
        statusLabelB->setText("<font color='black'>" + banner);
        statusLabelB->setToolTip(banner);  // the field may be narrower than the banner
        emit CommConnected();
    } else {
        // Without the driver library no interface module on USB can be found:
        // say so, and where to read how to install or name it.
        const FTDI_DLL* driver = CreateTheFTDIdll();
        if (driver->Loaded()) {
            statusLabelB->setText("<font color='red'>Interface Device not found");
            // Which FTDI backend looked (FTDI's library or the open-source one).
            statusLabelB->setToolTip(QStringLiteral("FTDI driver: %1")
                                         .arg(QString::fromLocal8Bit(driver->Backend().c_str())));
        } else {
            m_noDriverNote = QStringLiteral(
                                 "Interface Device not found. The FTDI D2XX library \"%1\" could "
                                 "not be loaded, so no interface module on USB can be found: "
                                 "install the package's open-source libtarn_ftdi.so (with "
                                 "libftdi1) or FTDI's libftd2xx.so, or name the library file in the "
                                 "environment variable TARN_FTD2XX_LIBRARY. See the section "
                                 "\"On real hardware\" of README.md, or Help > Help.")
                                 .arg(QString::fromLocal8Bit(driver->LibraryName()));
            statusLabelB->setText(kNoDriverText);
            statusLabelB->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
            statusLabelB->setToolTip(m_noDriverNote);
        }
        statusLabelC->setText("<font color='red'>EV Kit: Device not found");
    }

    m_adapterUp = isAdapterConnected();
    if (m_adapterUp) {
        AppValues::setDemoMode(false);
        statusLabelA->setText(QString());
        return true;
    }
    if (AppValues::demoMode()) {
        statusLabelA->setText("Demo Mode");
        return true;
    }

    QMessageBox box(QMessageBox::Information, "Device not found",
                    "Device not connected. Start demo mode?", QMessageBox::NoButton, this);
    // Action roles on both buttons: neither is an escape button.
    QPushButton* ok = box.addButton("&Ok", QMessageBox::ActionRole);
    box.addButton("&Retry", QMessageBox::ActionRole);
    box.setDefaultButton(ok);
    if (!m_noDriverNote.isEmpty()) box.setInformativeText(m_noDriverNote);
    {
        // The auto-read goes on meanwhile; its failed reads must not replace
        // "Device not found" with "No Ack" under the question.
        const QScopedValueRollback<bool> asking(m_demoQuestionOpen, true);
        box.exec();
    }
    // Closed without an answer: the program is quitting, so stop asking.
    if (!box.clickedButton()) return true;
    if (box.clickedButton() != ok) return false;

    AppValues::setDemoMode(true);
    statusLabelA->setText("Demo Mode");
    m_devicePage->loadDemoDefaults();
    return true;
}

// ---- Status ---------------------------------------------------------------------

void MainWindow::slt_commEvent(uint8_t cmd, uint8_t, uint8_t, uint32_t, uint8_t commOK) {
    // A transfer of register 0x02 may have shown a new PEC mode.
    showPecState();
    if (cmd != kCommRegisterRead && cmd != kCommRegisterWrite) return;
    if (m_demoQuestionOpen) return;
    // A failed transfer may be the first sign of an unplugged adapter; its
    // transfers now fail at once, until Connect (F9) finds it again.
    if (!commOK && m_adapterUp && !isAdapterConnected()) {
        m_adapterUp = false;
        statusLabelB->setText(kAdapterGoneText);
        statusLabelB->setToolTip("Reconnect with Device > Connect (F9) once it is back");
    }
    statusLabelC->setText(commOK ? "<font color='black'>EVKit: Connected"
                                 : "<font color='red'>EVKit: No Ack");
}

void MainWindow::showPecState() {
    ui->label_PEC->setText(AppValues::pecEnabled() ? QStringLiteral("On") : QStringLiteral("Off"));
}

void MainWindow::slt_okFLTB() {
    ui->label_FLTB_Pin->setText("<font color='grey'><b>FLTB pin</b>");
    ui->label_FLTB_Pin->setToolTip(kFaultPinToolTip);
}

void MainWindow::slt_errorFLTB() {
    // A pin the adapter cannot read says nothing about a fault.
    if (!m_adapterUp) {
        showFaultPinUnknown(QStringLiteral("no adapter is connected"));
        return;
    }
    if (SystemManager::instance()->adapterType() == kAdapterBridgeText) {
        showFaultPinUnknown(QStringLiteral("the bridge board's text protocol cannot read it"));
        return;
    }
    ui->label_FLTB_Pin->setText("<font color='red'><b>FLTB pin</b>");
    ui->label_FLTB_Pin->setToolTip(
        QStringLiteral("%1: low, the VX7100 reports a fault").arg(kFaultPinToolTip));
}

void MainWindow::showFaultPinUnknown(const QString& why) {
    ui->label_FLTB_Pin->setText("<font color='grey'><b>FLTB pin</b> ?");
    ui->label_FLTB_Pin->setToolTip(
        QStringLiteral("%1: state unknown, %2").arg(kFaultPinToolTip, why));
}

void MainWindow::slt_devID(uint8_t value) {
    ui->label_devID->setText(hex2(value));
}

void MainWindow::slt_revID(uint8_t value) {
    ui->label_revID->setText(QString::asprintf("%d", value & 0x0F));
}

void MainWindow::slt_updateComboRegs() {
    m_devicePage->readDimFreq();
    m_devicePage->readDimTon();
}

void MainWindow::slt_EnablePin(bool) {}
void MainWindow::slt_sync_dis() {}
void MainWindow::slt_doNothing() {}

void MainWindow::slt_tabSelected() {
    m_mainPage->checkFaultPin();
    // The device control page shows register values: bring them up to date.
    if (m_devicePageTab && ui->tabWidget->currentWidget() == m_devicePageTab)
        m_mainPage->readAllRegisters();
}

// ---- Device menu and dialogs ------------------------------------------------------

void MainWindow::readAllRegisters() {
    m_mainPage->readAllRegisters();
}

void MainWindow::on_actionScan_for_Address_triggered() {
    // A scan of the whole bus takes seconds: it shows its progress, can be
    // cancelled, and keeps the window painted. The auto-read waits meanwhile,
    // so that no read-all runs between its probes.
    QTimer* autoRead = frmMainPage::autoReadTimer();
    const bool resumeAutoRead = autoRead->isActive();
    autoRead->stop();
    QProgressDialog progress(QStringLiteral("Scanning the bus for devices..."),
                             QStringLiteral("Cancel"), 0, 1, this);
    progress.setWindowTitle(QStringLiteral("Scan for Address"));
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(kScanProgressDelayMs);
    progress.setAutoReset(false);
    std::vector<uint8_t> found;
    scanAddresses(found, [&progress](int done, int total) {
        progress.setMaximum(total);
        progress.setValue(done);  // a modal dialog processes events here
        return !progress.wasCanceled();
    });
    const bool cancelled = progress.wasCanceled();
    progress.close();
    if (resumeAutoRead) autoRead->start();

    QStringList items;
    for (uint8_t address : found) {
        if (address == 0xFF || items.size() >= kMaxScanEntries) break;
        items << "0x" + QString::number(address, 16);
    }
    if (items.isEmpty()) {
        if (cancelled)
            statusBar()->showMessage(QStringLiteral("Scan cancelled: no device found so far."),
                                     kPageMessageMs);
        else
            QMessageBox::information(this, "Scan complete", "No devices were found.");
        return;
    }
    bool accepted = false;
    const QString choice =
        QInputDialog::getItem(this, "Devices Found", "Select Address", items, 0, true, &accepted);
    if (!accepted) return;
    // An edited text that is no address keeps the current one.
    uint32_t address = 0;
    if (!parseHexValue(choice, address, 0xFF)) return;
    AppValues::setDeviceAddress(static_cast<uint8_t>(address));
    showDeviceAddress();
    readAllRegisters();
}

void MainWindow::on_actionSet_Address_triggered() {
    bool accepted = false;
    const QString text = QInputDialog::getText(
        this, "Set Address",
        QStringLiteral("The device's 8-bit bus address: its 7-bit I2C address shifted left\n"
                       "by one, bit 0 (read/write) clear. 7-bit 0x15 is 8-bit 0x2A.\n\n"
                       "Address (hex):"),
        QLineEdit::Normal, QString::number(AppValues::deviceAddress(), 16), &accepted);
    uint32_t address = 0;
    if (!accepted || !parseHexValue(text, address, 0xFF)) return;
    if ((address & 1) && !confirmOddAddress(address)) return;
    AppValues::setDeviceAddress(static_cast<uint8_t>(address));
    showDeviceAddress();
    readAllRegisters();
}

bool MainWindow::confirmOddAddress(uint32_t& address) {
    // An odd value is no 8-bit write address; often it is a 7-bit address.
    const uint32_t shifted = address << 1;
    QMessageBox box(
        QMessageBox::Warning, "Set Address",
        QStringLiteral("%1 is odd. The address is the 8-bit form, whose bit 0 (the read/write "
                       "bit) is 0: the transfers go to %2.")
                .arg(hex2(address), hex2(address & 0xFE)) +
            (shifted <= 0xFF
                 ? QStringLiteral("\n\nIf %1 is the 7-bit address, its 8-bit form is %2.")
                       .arg(hex2(address), hex2(shifted))
                 : QString()),
        QMessageBox::NoButton, this);
    QPushButton* useShifted = nullptr;
    if (shifted <= 0xFF)
        useShifted =
            box.addButton(QStringLiteral("Use %1").arg(hex2(shifted)), QMessageBox::AcceptRole);
    QPushButton* keep =
        box.addButton(QStringLiteral("Keep %1").arg(hex2(address)), QMessageBox::AcceptRole);
    box.addButton(QMessageBox::Cancel);
    box.setDefaultButton(useShifted ? useShifted : keep);
    box.exec();
    if (box.clickedButton() == useShifted && useShifted) {
        address = shifted;
        return true;
    }
    return box.clickedButton() == keep;
}

void MainWindow::showDeviceAddress() {
    const uint8_t address = AppValues::deviceAddress();
    ui->label_address->setText(hex2(address));
    ui->label_address7->setText(hex2(address >> 1));
}

void MainWindow::showI2CSpeed() {
    const int code = activeI2CSpeedCode();
    ui->action100kHz->setChecked(code == kSpeedCode100kHz);
    ui->action400kHz->setChecked(code == kSpeedCode400kHz);
}

void MainWindow::on_actionRefresh_triggered() {
    readAllRegisters();
}

void MainWindow::on_actionAuto_Read_Timeout_triggered() {
    bool accepted = false;
    const int value = QInputDialog::getInt(
        this, "Set Timeout", "Timeout (ms):", AppValues::autoReadTimeout(),
        AppValues::kMinAutoReadTimeout, AppValues::kMaxAutoReadTimeout, 100, &accepted);
    // The auto-read timer takes the new period at its next tick.
    if (accepted) AppValues::setAutoReadTimeout(value);
}

void MainWindow::on_action100kHz_triggered() {
    m_debugPage->showLine("SetI2CSpeed 30");
    emit sig_externalCommand("SetI2CSpeed 30");
    showI2CSpeed();  // a speed change that failed leaves the entry as it was
}

void MainWindow::on_action400kHz_triggered() {
    m_debugPage->showLine("SetI2CSpeed 24");
    emit sig_externalCommand("SetI2CSpeed 24");
    showI2CSpeed();
}

void MainWindow::on_actionCommand_Reference_triggered() {
    // "help.chm" in the working directory when there is one; otherwise the help
    // document shipped with the program.
    QString path = StartUp::findDataFile("help.chm", StartUp::DataFileSearch::WorkingFolderFirst);
    if (path.isEmpty())
        path = StartUp::findDataFile("help.html", StartUp::DataFileSearch::ShippedOnly);
    if (path.isEmpty()) path = QFileInfo("help.chm").absoluteFilePath();
    if (QFileInfo::exists(path) && QDesktopServices::openUrl(QUrl::fromLocalFile(path))) return;
    // No document, or nothing on this desktop that opens it: say where it is.
    QMessageBox box(QMessageBox::Information, QStringLiteral("Help"),
                    QFileInfo::exists(path)
                        ? QStringLiteral("No program to open the help document was found. Open "
                                         "it in a web browser:\n\n%1")
                              .arg(QDir::toNativeSeparators(path))
                        : QStringLiteral("The help document was not found. It is installed as "
                                         "help.html beside the program (or in "
                                         "share/vx7100-evkit); it was looked for as\n\n%1")
                              .arg(QDir::toNativeSeparators(path)),
                    QMessageBox::Ok, this);
    box.setTextInteractionFlags(Qt::TextSelectableByMouse);
    box.exec();
}

void MainWindow::slt_aboutClicked() {
    m_dlgAbout->showDialog();
}

// ---- Left-hand panel --------------------------------------------------------------

void MainWindow::slt_AutoReadChanged(bool val) {
    m_mainPage->setAutoRead(val);
    AppValues::setAutoRead(val);
}

void MainWindow::on_cbAutoRead_toggled(bool checked) {
    AppValues::setAutoRead(checked);
}

void MainWindow::on_pushButton_readAll_clicked() {
    m_mainPage->checkFaultPin();
    const bool wasAuto = ui->cbAutoRead->isChecked();
    if (wasAuto) ui->cbAutoRead->setChecked(false);
    for (uint8_t r = 0; r <= kLastRegister; ++r) emit sig_readRegister(r);
    if (wasAuto) ui->cbAutoRead->setChecked(true);
}

void MainWindow::on_lineEdit_RDaddr_textEdited(QString text) {
    AppValues::setReadRegisterIndex(hexOrZero(text));
}

void MainWindow::on_pushButton_I2Cread_clicked() {
    if (AppValues::readRegisterIndex() > kLastRegister) {
        AppValues::setReadRegisterIndex(0);
        ui->lineEdit_RDaddr->setText("0x00");
    }
    const uint8_t reg = static_cast<uint8_t>(AppValues::readRegisterIndex());
    emit sig_readRegister(reg);
    ui->lineEdit_RDaddr->setText(hex2(reg));
    ui->label_RDdata->setText(hex2(SystemManager::instance()->cachedValue(reg)));
}

void MainWindow::on_lineEdit_WRaddr_textEdited(QString text) {
    AppValues::setWriteRegisterIndex(hexOrZero(text));
    ui->lineEdit_WRaddr->setStyleSheet(QString());
    ui->lineEdit_WRaddr->setToolTip(QString());
}

void MainWindow::on_lineEdit_WRdata_textEdited(QString text) {
    AppValues::setWriteRegisterValue(hexOrZero(text));
    ui->lineEdit_WRdata->setStyleSheet(QString());
    ui->lineEdit_WRdata->setToolTip(QString());
}

bool MainWindow::checkHexByteField(QLineEdit* field, uint32_t& value) {
    if (parseHexValue(field->text(), value, 0xFF)) return true;
    const QString why =
        QStringLiteral("\"%1\" is not a byte in hexadecimal (00 to FF): nothing was written.")
            .arg(field->text());
    field->setStyleSheet(kBadFieldStyle);
    field->setToolTip(why);
    QToolTip::showText(field->mapToGlobal(QPoint(0, field->height())), why, field);
    return false;
}

void MainWindow::on_pushButton_I2Cwrite_clicked() {
    // A typo must not reach the device as 0x00: both fields must hold a byte.
    uint32_t regValue = 0;
    uint32_t dataValue = 0;
    const bool regOk = checkHexByteField(ui->lineEdit_WRaddr, regValue);
    if (!checkHexByteField(ui->lineEdit_WRdata, dataValue) || !regOk) return;
    AppValues::setWriteRegisterIndex(regValue);
    AppValues::setWriteRegisterValue(dataValue);
    const uint8_t reg = static_cast<uint8_t>(regValue);
    uint8_t value = static_cast<uint8_t>(dataValue);
    if (reg == kRegIset && value >= 128) value = 127;
    emit sig_writeRegister(reg, value);
    ui->lineEdit_WRaddr->setText(hex2(reg));
    ui->lineEdit_WRdata->setText(hex2(value));
    if (reg == kRegPec) AppValues::setPecEnabled((value & kPecBit) != 0);
    emit sig_readRegister(reg);
    showPecState();
}

// ---- Register access for the register map ---------------------------------------------

void MainWindow::setPecFromRegister2(uint8_t value) {
    AppValues::setPecEnabled(value & kPecBit);
}

void MainWindow::slt_regRead(uint8_t reg, uint8_t regSize) {
    // The register-map page takes the value from this read's own event, which
    // also says whether the read succeeded and at which width: handing it the
    // returned value would show 0 for a failed read and cut 16-bit registers.
    readRegisterSized(reg, regSize, AppValues::pecEnabled() ? 1 : 0);
    if (reg == kRegPec) setPecFromRegister2(SystemManager::instance()->cachedValue(kRegPec));
}

void MainWindow::slt_regWrite(uint8_t reg, uint16_t value, uint8_t regSize) {
    const bool pec = AppValues::pecEnabled();
    writeRegisterSized(reg, regSize, value, pec ? 1 : 0);
    if (reg != kRegPec) return;
    if (pec && !(value & kPecBit)) AppValues::setPecEnabled(false);
    if (!pec && (value & kPecBit)) AppValues::setPecEnabled(true);
    showPecState();
}

void MainWindow::slt_PECtestWrite(uint8_t reg, uint8_t value) {
    writeBytePECWrongCrc(reg, value);
}

// ---- Script language ------------------------------------------------------------------

void MainWindow::slt_commandSend(QString command) {
    // The Debug page's console has shown its own lines; those from the Log
    // prompt and from scripts are shown there too, before their replies.
    sendLine(command, sender() != m_debugPage);
}

void MainWindow::sendLine(const QString& line, bool echo) {
    if (echo && !tokenizeCommandLine(line).isEmpty()) m_debugPage->showLine(line);
    ScriptFile::runLine(line, *m_scriptHost);
    showDeviceAddress();  // a "SetAddress" line may have changed it
}

void MainWindow::on_actionRun_Script_triggered() {
    const QString path =
        QFileDialog::getOpenFileName(this, "Open Script", QDir::currentPath(), kScriptFilter);
    if (!path.isEmpty()) runScript(path);
}

void MainWindow::runScript(const QString& path) {
    // A line failed when the interpreter answered it with a failure or one of
    // its transfers failed.
    bool lineFailed = false;
    QObject listening;  // ends both connections with the run
    connect(processCommand::instance(), &processCommand::sig_commandProcessed, &listening,
            [&lineFailed](const QString&, const QString&, bool success) {
                if (!success) lineFailed = true;
            });
    connect(SystemManager::instance(), &SystemManager::sig_commEvent, &listening,
            [&lineFailed](uint8_t, uint8_t, uint8_t, uint32_t, uint8_t ok) {
                if (!ok) lineFailed = true;
            });
    int ran = 0;
    int failed = 0;
    const bool read = ScriptFile::forEachLine(path, [&](int, const QString& line) {
        const QStringList tokens = tokenizeCommandLine(line);
        lineFailed = false;
        sendLine(line, true);
        // Blank lines and comments are not counted.
        if (tokens.isEmpty() || tokens[0].startsWith(QLatin1Char('#'))) return true;
        ++ran;
        if (lineFailed) ++failed;
        return true;
    });
    if (!read) {
        // Nothing runs, but the user who picked the file learns why.
        const QFileInfo info(QDir(AppValues::homeDirectory()), path);
        const QString why =
            QStringLiteral("Script %1 was not run: %2.")
                .arg(info.fileName(), info.isFile() ? QStringLiteral("the file cannot be read")
                                                    : QStringLiteral("no such file"));
        m_debugPage->console()->appendText(why, Qt::red);
        statusBar()->showMessage(why, kPageMessageMs);
        return;
    }
    const QString summary = QStringLiteral("Script %1: %2 %3 run, %4 failed.")
                                .arg(QFileInfo(path).fileName())
                                .arg(ran)
                                .arg(ran == 1 ? QStringLiteral("line") : QStringLiteral("lines"))
                                .arg(failed);
    m_debugPage->console()->appendText(summary, failed ? Qt::red : Qt::blue);
    statusBar()->showMessage(summary, kPageMessageMs);
}

void MainWindow::on_actionSave_To_Script_triggered() {
    QFileDialog dialog(this, "Export Script", QString(), kScriptFilter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // A name without extension gets ".scr", so that Run Script lists the file
    // (the dialog asks before replacing a file under the completed name).
    dialog.setDefaultSuffix(QStringLiteral("scr"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    const QString path = ScriptFile::withScriptExtension(dialog.selectedFiles().first());
    QString error;
    if (!saveScript(path, &error))
        QMessageBox::warning(this, "Export Script",
                             QStringLiteral("The script could not be written to %1: %2.\n\n"
                                            "A file that was there before is unchanged.")
                                 .arg(QDir::toNativeSeparators(path), error));
}

bool MainWindow::saveScript(const QString& path, QString* error) {
    return ScriptFile::writeAtomically(path, ScriptFile::exportText(ui->cbAutoRead->isChecked()),
                                       error);
}

// ---- Closing --------------------------------------------------------------------------

void MainWindow::closeEvent(QCloseEvent* event) {
    qDebug() << "Quiting App..";
    QString error;
    bool saved = AppManager::instance()->saveSettings(&error);
    if (!isFullScreen())
        saved =
            AppManager::instance()->saveWindowGeometry(pos(), size(), saved ? &error : nullptr) &&
            saved;
    // One message for the settings and the geometry: they share the file.
    if (!saved)
        QMessageBox::warning(this, "Settings not saved",
                             QStringLiteral("The settings were not saved: %1.").arg(error));
    disconnectAdapter();
    event->accept();
}
