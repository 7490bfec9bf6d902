// The "Debug" page: a command console and buttons that compose command lines
// for the interpreter (processCommand). Composed lines are shown and sent
// exactly like typed ones; every interpreter reply, whatever sent the line,
// is shown here in blue (success) or red.
#pragma once
#include <QString>
#include <QWidget>

class ConsoleBox;

namespace Ui {
class I2CCommand;
}

class I2CCommand : public QWidget {
    Q_OBJECT
  public:
    explicit I2CCommand(QWidget* parent = nullptr);
    ~I2CCommand() override;

    ConsoleBox* console() const;
    // Shows a line sent from elsewhere (the Log prompt, a menu, a script) as
    // the console shows its own, so that its reply follows it.
    void showLine(const QString& line);

  signals:
    void sig_commandEntered(QString command);

  public slots:
    void slt_commandEntered(QString command);
    void slt_commandReturn(QString command, QString returnVal, bool success);

  private slots:
    void on_pushButton_Start_clicked();
    void on_pushButton_Stop_clicked();
    void on_pushButton_RStart_clicked();
    void on_pushButton_writeByte_clicked();
    void on_pushButton_writeWord_clicked();
    void on_pushButton_readByte_clicked();
    void on_pushButton_readWord_clicked();
    void on_pushButton_sendRaw_clicked();
    void on_pushButton_WRBytes_clicked();
    void on_pushButton_Write8_clicked();
    void on_pushButton_readAck_clicked();
    void on_pushButton_readNack_clicked();
    void on_pushButton_csAssert_clicked();
    void on_pushButton_spiTransfer_clicked();
    void on_pushButton_csDeassert_clicked();
    void on_spinBox_CSPin_valueChanged(int value);

  private:
    // Shows the line in the console and sends it on.
    void send(const QString& line);
    // "WriteByte <address> <register>[ <data>]" and its siblings.
    void sendRegisterLine(const char* command, bool withData);

    Ui::I2CCommand* ui;
};
