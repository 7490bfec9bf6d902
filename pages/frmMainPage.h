// The device access page: the register-level access point for the VX7100 and
// the owner of the periodic read of all registers. It has no visible controls;
// the main window creates it but shows it in no tab.
#pragma once
#include <QWidget>
#include <cstdint>

class QTimer;
class AutoReadControl;

namespace Ui {
class frmMainPage;
}

class frmMainPage : public QWidget {
    Q_OBJECT
  public:
    // Registers 0x00..0x2E.
    static constexpr uint8_t kRegisterCount = 47;

    explicit frmMainPage(QWidget* parent = nullptr);
    ~frmMainPage() override;

    // The one auto-read timer of the process, created on first use and
    // destroyed with the application object. The device control page pauses it
    // around its writes.
    static QTimer* autoReadTimer();
    // The same timer as the command interpreter holds it off during a wait.
    static AutoReadControl* autoReadControl();

    void setAutoRead(bool on);
    bool autoRead() const { return m_autoRead; }
    void readAllRegisters();
    void checkFaultPin();
    uint8_t readRegister8(uint8_t addr);
    bool writeRegister8(uint8_t addr, uint8_t data);

  signals:
    void sig_okFLTB();
    void sig_errorFLTB();
    void sig_updateComboRegs();
    void sig_EnablePin(bool on);
    // Around the timer's read-all: true before its first transfer, false after
    // its last, so that a log can tell the auto-read's rows from the user's.
    void sig_autoReadSweep(bool running);
    // Declared for the pages that listen for them; nothing emits them yet.
    void sig_regmapUpdated(QString name);
    void sig_tabSelected();
    void sig_parityCheck();
    void sig_PECtestWrite(uint8_t reg, uint8_t value);
    void sig_cb_navdd(uint8_t value);
    void sig_updatePECERRwidget(uint8_t value);

  public slots:
    void slt_readRegister(uint8_t addr);
    void slt_writeRegister(uint8_t addr, uint8_t data);
    void slt_connectionEstablished();
    void slt_autoReadTmrTick();
    void slt_doNothing() {}

  private:
    Ui::frmMainPage* ui;
    bool m_autoRead = false;
    bool m_readingAll = false;
};
