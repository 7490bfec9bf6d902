// The device control page: drives the VX7100 through named controls. It never
// talks to the device itself: it asks for reads and writes with sig_readRegister
// and sig_writeRegister (carried out by frmMainPage), takes values from the
// facade's register cache and learns new ones from the communication events.
#pragma once
#include <QString>
#include <QWidget>
#include <cstdint>

class QCheckBox;
class QLineEdit;
class QLabel;
class SystemManager;

namespace Ui {
class frmVX7100;
}

class frmVX7100 : public QWidget {
    Q_OBJECT
  public:
    explicit frmVX7100(QWidget* parent = nullptr);
    ~frmVX7100() override;

    // The device's reset values into the register cache, and shown.
    void loadDemoDefaults();
    // Read the three DIM registers and show their time (after every read-all).
    void readDimTon();
    void readDimFreq();

    // Every control write: pause the auto-read timer, write, switch PEC when
    // register 0x02's bit 5 changes, read back, resume the timer so its next
    // read-all comes when it was due. False when the write was not carried out.
    bool writeAndReadBack(uint8_t reg, uint8_t value);

  signals:
    void sig_readRegister(uint8_t reg);
    void sig_writeRegister(uint8_t reg, uint8_t value);
    void sig_devID(uint8_t value);
    void sig_revID(uint8_t value);
    // A short note for the main window's status bar (a refused entry).
    void sig_statusMessage(QString text);

  public slots:
    void slt_commEvent(uint8_t cmd, uint8_t reg, uint8_t dataSize, uint32_t data, uint8_t commOk);
    void slt_updatePECERRwidget(uint8_t value);

  private slots:
    void on_cb_PSEN_clicked(bool checked);
    void on_cb_ENA_clicked(bool checked);
    void on_cb_FAST_SS_clicked(bool checked);
    void on_cb_BSTFORCE_clicked(bool checked);
    void on_cb_BL_ILIM_clicked(bool checked);
    void on_cb_PEC_EN_clicked(bool checked);
    void on_cb_HDIM_clicked(bool checked);
    void on_cb_DIM_EXT_clicked(bool checked);
    void on_cb_DIS_INS_SD_clicked(bool checked);
    void on_cb_TON_MASTER_clicked(bool checked);
    void on_cb_SSL_clicked(bool checked);
    void on_cb_SS_OFF_clicked(bool checked);
    void on_cb_MM_MODE_clicked(bool checked);
    void on_cb_DIS2_clicked(bool checked);
    void on_cb_DIS3_clicked(bool checked);
    void on_cb_DIS4_clicked(bool checked);
    void on_cb_DIS5_clicked(bool checked);
    void on_cb_DIS6_clicked(bool checked);
    void on_cb_CP_DIS_clicked(bool checked);
    void on_cb_SLDET_dis_clicked(bool checked);
    void on_cb_FADE_IN_OUT_clicked(bool checked);
    void on_cb_FADE_GAIN_clicked(bool checked);
    void on_cb_SLMASK_clicked(bool checked);
    void on_cb_OTWMASK_clicked(bool checked);
    void on_cb_SGMASK_clicked(bool checked);
    void on_cb_OMASK_clicked(bool checked);
    void on_cb_BSTUVMASK_clicked(bool checked);
    void on_cb_I_MM_MASK_clicked(bool checked);
    void on_cb_BATT_UV_MASK_clicked(bool checked);
    void on_cb_PEC_ERR_MASK_clicked(bool checked);
    void on_cb_TON_MM_MASK_clicked(bool checked);
    void on_cb_TON1_MM_dis_clicked(bool checked);
    void on_cb_TON2_MM_dis_clicked(bool checked);
    void on_cb_TON3_MM_dis_clicked(bool checked);
    void on_cb_TON4_MM_dis_clicked(bool checked);
    void on_cb_TON5_MM_dis_clicked(bool checked);
    void on_cb_TON6_MM_dis_clicked(bool checked);
    void on_cb_TON_MM_dis_clicked(bool checked);
    void on_cb_I_MM_dis_clicked(bool checked);

    void on_comboBox_HDIM_THRH_activated(int index);
    void on_comboBox_FPWM_activated(int index);
    void on_comboBox_SLEDT_activated(int index);
    void on_comboBox_TDIM_activated(int index);

    void on_lineEdit_TON1_textEdited(QString arg1);
    void on_lineEdit_TON2_textEdited(QString arg1);
    void on_lineEdit_TON3_textEdited(QString arg1);
    void on_lineEdit_TON4_textEdited(QString arg1);
    void on_lineEdit_TON5_textEdited(QString arg1);
    void on_lineEdit_TON6_textEdited(QString arg1);
    void on_pushButton_TON1_clicked();
    void on_pushButton_TON2_clicked();
    void on_pushButton_TON3_clicked();
    void on_pushButton_TON4_clicked();
    void on_pushButton_TON5_clicked();
    void on_pushButton_TON6_clicked();

    void on_horizontalSlider_ISET_actionTriggered(int action);
    void on_horizontalSlider_ISET_valueChanged(int value);
    void on_horizontalSlider_ISET_sliderReleased();

  private:
    void updateFromRegister(uint8_t reg, uint8_t value);
    // Sets or clears one bit of a register on its cached value and writes it.
    void writeBit(uint8_t reg, int bit, bool set);
    // Replaces a field (mask at its position) with `field` and writes it.
    void writeField(uint8_t reg, uint8_t mask, int shift, int field);
    void onTimeEdited(int channel, const QString& text);
    void setOnTime(int channel);
    void showIset(int code);
    void readDimTime(uint8_t firstReg, QLabel* label);
    QLineEdit* onTimeEdit(int channel) const;
    QLabel* onTimeLabel(int channel) const;

    Ui::frmVX7100* ui;
    SystemManager* m_sm;
    // The write event of the request writeAndReadBack has just made.
    struct WriteWatch {
        bool active;
        uint8_t reg;
        bool seen;
        bool ok;
    } m_writeWatch{false, 0, false, false};
};
