#include "frmMainPage.h"

#include <QCoreApplication>
#include <QScopedValueRollback>
#include <QTimer>

#include "AppValues.h"
#include "AutoReadControl.h"
#include "DeviceAccess.h"
#include "SystemManager.h"
#include "ui_frmMainPage.h"

namespace {
// GPIO mode arguments the facade passes on to the bridge's pin requests.
constexpr uint8_t kModeOutput = 2;
constexpr uint8_t kModeInput = 3;
// Fault pin FLTB and device-enable pin, in the facade's 1-8 numbering.
constexpr uint8_t kModuleFaultPin = 3;
constexpr uint8_t kBridgeFaultPin = 5;
constexpr uint8_t kModuleEnablePin = 2;
constexpr uint8_t kBridgeEnablePin = 6;
}  // namespace

QTimer* frmMainPage::autoReadTimer() {
    static QTimer* timer = nullptr;
    if (!timer) {
        timer = new QTimer(QCoreApplication::instance());
        timer->setInterval(AppValues::autoReadTimeout());
    }
    return timer;
}

AutoReadControl* frmMainPage::autoReadControl() {
    class TimerControl final : public AutoReadControl {
      public:
        bool isRunning() const override { return autoReadTimer()->isActive(); }
        void stop() override { autoReadTimer()->stop(); }
        void start() override { autoReadTimer()->start(); }
    };
    static TimerControl control;
    return &control;
}

frmMainPage::frmMainPage(QWidget* parent) : QWidget(parent), ui(new Ui::frmMainPage) {
    ui->setupUi(this);
    autoReadTimer()->setInterval(AppValues::autoReadTimeout());
    connect(autoReadTimer(), &QTimer::timeout, this, &frmMainPage::slt_autoReadTmrTick);
}

frmMainPage::~frmMainPage() {
    delete ui;
}

void frmMainPage::setAutoRead(bool on) {
    if (on)
        autoReadTimer()->start();
    else
        autoReadTimer()->stop();
    m_autoRead = on;
}

void frmMainPage::slt_autoReadTmrTick() {
    // Bridge transfers process queued events while they wait: a tick arriving
    // inside a read-all must not start a second one within it.
    if (m_readingAll) return;
    emit sig_autoReadSweep(true);
    readAllRegisters();
    emit sig_autoReadSweep(false);
    // Setting the interval restarts a running timer: the period is a pause
    // after each read-all, and a newly chosen period takes effect here.
    autoReadTimer()->setInterval(AppValues::autoReadTimeout());
}

void frmMainPage::readAllRegisters() {
    const QScopedValueRollback<bool> busy(m_readingAll, true);
    checkFaultPin();
    for (uint8_t r = 0; r < kRegisterCount; ++r) readRegister8(r);
    emit sig_updateComboRegs();
}

void frmMainPage::checkFaultPin() {
    bool level = false;
    switch (SystemManager::instance()->adapterType()) {
        case kAdapterInterfaceModule:
            level = readGPIO(kModuleFaultPin, kModeInput);
            break;
        case kAdapterBridgePacket:
            level = readGPIO(kBridgeFaultPin, kModeInput);
            break;
        default:
            break;  // the text protocol cannot read the pin
    }
    if (level)
        emit sig_okFLTB();
    else
        emit sig_errorFLTB();
}

uint8_t frmMainPage::readRegister8(uint8_t addr) {
    return static_cast<uint8_t>(readRegisterSized(addr, 8, AppValues::pecEnabled() ? 1 : 0));
}

bool frmMainPage::writeRegister8(uint8_t addr, uint8_t data) {
    // Demo mode: the device control page keeps the value in the register cache.
    if (AppValues::demoMode()) return true;
    return writeRegisterSized(addr, 8, data, AppValues::pecEnabled() ? 1 : 0);
}

void frmMainPage::slt_readRegister(uint8_t addr) {
    readRegister8(addr);
}

void frmMainPage::slt_writeRegister(uint8_t addr, uint8_t data) {
    writeRegister8(addr, data);
}

void frmMainPage::slt_connectionEstablished() {
    if (!isAdapterConnected()) return;
    if (SystemManager::instance()->adapterType() == kAdapterInterfaceModule)
        writeGPIO(kModuleEnablePin, 0, kModeOutput);
    else
        writeGPIO(kBridgeEnablePin, 0, kModeOutput);
    emit sig_EnablePin(false);
    readAllRegisters();
}
