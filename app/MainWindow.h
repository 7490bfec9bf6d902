// The program's only top-level window: menus, the left-hand panel (identity,
// auto-read, Read All, FLTB lamp, one-register read/write), the page tabs, a
// three-field status bar, the connect flow and the script language.
#pragma once
#include <QMainWindow>
#include <QString>
#include <cstdint>
#include <memory>

class QCloseEvent;
class QLabel;
class QLineEdit;
class QShowEvent;
class DlgAbout;
class frmMainPage;
class frmVX7100;
class CommLog;
class I2CCommand;
class RegMapEditor;
class TrendsPage;

namespace Ui {
class MainWindow;
}

class MainWindow : public QMainWindow {
    Q_OBJECT
  public:
    // Registers 0x00..0x2E.
    static constexpr uint8_t kLastRegister = 0x2E;
    static constexpr int kInitConnectDelayMs = 400;
    // The interface field once the connected adapter has gone away.
    static constexpr char kAdapterGoneText[] = "<font color='red'>Interface Device disconnected";

    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    frmMainPage* mainPage() const { return m_mainPage; }
    frmVX7100* devicePage() const { return m_devicePage; }
    CommLog* logPage() const { return m_logPage; }
    RegMapEditor* regMapPage() const { return m_regMapPage; }
    TrendsPage* trendsPage() const { return m_trendsPage; }

    // The bodies of Run Script and Save To Script once a file is chosen. A save
    // that fails leaves any file already there as it was; error says why.
    void runScript(const QString& path);
    bool saveScript(const QString& path, QString* error = nullptr);

  signals:
    void CommConnected();
    void sig_externalCommand(QString command);
    void sig_readRegister(uint8_t reg);
    void sig_writeRegister(uint8_t reg, uint8_t value);

  public slots:
    void slt_aboutClicked();
    void slt_AutoReadChanged(bool val);
    void slt_regRead(uint8_t reg, uint8_t regSize);
    void slt_regWrite(uint8_t reg, uint16_t value, uint8_t regSize);
    void slt_devID(uint8_t value);
    void slt_revID(uint8_t value);
    void slt_tabSelected();
    void slt_EnablePin(bool checked);
    void slt_okFLTB();
    void slt_errorFLTB();
    void slt_updateComboRegs();
    void slt_PECtestWrite(uint8_t reg, uint8_t value);
    void slt_sync_dis();
    void slt_commEvent(uint8_t cmd, uint8_t reg, uint8_t dataSize, uint32_t data, uint8_t commOK);
    void slt_commandSend(QString command);
    void slt_initConnect();
    void slt_doNothing();

  private slots:
    void on_actionRun_Script_triggered();
    void on_actionSave_To_Script_triggered();
    void on_actionConnect_triggered();
    void on_actionScan_for_Address_triggered();
    void on_actionSet_Address_triggered();
    void on_actionRefresh_triggered();
    void on_actionAuto_Read_Timeout_triggered();
    void on_action100kHz_triggered();
    void on_action400kHz_triggered();
    void on_actionCommand_Reference_triggered();
    void on_cbAutoRead_toggled(bool checked);
    void on_lineEdit_RDaddr_textEdited(QString text);
    void on_pushButton_I2Cread_clicked();
    void on_lineEdit_WRaddr_textEdited(QString text);
    void on_lineEdit_WRdata_textEdited(QString text);
    void on_pushButton_I2Cwrite_clicked();
    void on_pushButton_readAll_clicked();

  protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    void restoreGeometryFromSettings();
    // Keeps a restored window, frame and status bar included, on the primary screen.
    void clampToScreen();
    void showPecState();
    void showDeviceAddress();
    // A line of the script language (or for the interpreter), shown on the
    // Debug page's console first when echo is set.
    void sendLine(const QString& line, bool echo);
    // Checks the Set I2C Frequency entry of the speed in effect, if any.
    void showI2CSpeed();
    // Set Address was given an odd value: warns, and offers the value as a
    // 7-bit address (address becomes its 8-bit form). False: keep the old one.
    bool confirmOddAddress(uint32_t& address);
    void showFaultPinUnknown(const QString& why);
    // A field of the I2C Write group that holds no byte in hexadecimal: marked, and
    // the user told; false then.
    bool checkHexByteField(QLineEdit* field, uint32_t& value);
    void createPages();
    void buildStatusBar();
    void connectSignals();
    // One round of the connect flow; false when the user asked to retry.
    bool connectOnce();
    void readAllRegisters();
    void setPecFromRegister2(uint8_t value);

    Ui::MainWindow* ui;
    // What the script language's own commands do to this window and its pages.
    class ScriptHostImpl;
    std::unique_ptr<ScriptHostImpl> m_scriptHost;
    QLabel* statusLabelA = nullptr;
    QLabel* statusLabelB = nullptr;
    QLabel* statusLabelC = nullptr;
    frmMainPage* m_mainPage = nullptr;
    frmVX7100* m_devicePage = nullptr;
    QWidget* m_devicePageTab = nullptr;  // the device page's tab (a scroll area)
    I2CCommand* m_debugPage = nullptr;
    CommLog* m_logPage = nullptr;
    RegMapEditor* m_regMapPage = nullptr;
    TrendsPage* m_trendsPage = nullptr;
    DlgAbout* m_dlgAbout = nullptr;
    // The last connect found the adapter, and it has not been lost since.
    bool m_adapterUp = false;
    bool m_clampGeometry = false;  // a saved geometry was restored
    bool m_shown = false;
    bool m_demoQuestionOpen = false;
    // Why the last connect found no adapter, when the driver library is missing.
    QString m_noDriverNote;
};
