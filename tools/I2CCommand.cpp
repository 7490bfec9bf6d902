/*
 * Builds command lines for the interpreter from the page's spin boxes and text fields and sends
 * them through send(), which echoes a line in the console and emits sig_commandEntered. Lines
 * typed into the console are echoed by the console itself and only forwarded. Numbers go out as
 * lowercase hexadecimal without a prefix, except the chip-select pin, which goes out in decimal.
 * Replies come back separately through the interpreter singleton's sig_commandProcessed, connected
 * in the constructor, and are printed after the echoed line.
 */
#include "I2CCommand.h"

#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QScrollBar>

#include "ConsoleBox.h"
#include "SystemManager.h"
#include "processCommand.h"
#include "ui_I2CCommand.h"

namespace {

// Lowercase, no prefix: 42 gives "2a".
QString hex(int value) {
    return QString::number(value, 16);
}

// The number of parts of `text` split at every single white-space character,
// empty parts included: the byte count the composed lines carry (hexadecimal,
// as the interpreter reads it).
QString partCount(const QString& text) {
    // Each single space or tab splits, so "A5 5A" gives "2", "A5  5A" (two spaces) gives "3", and
    // an empty field still gives "1"; sixteen parts give "10".
    return hex(text.split(QRegularExpression(QStringLiteral("\\s"))).size());
}

}  // namespace

I2CCommand::I2CCommand(QWidget* parent) : QWidget(parent), ui(new Ui::I2CCommand) {
    ui->setupUi(this);
    // The button groups scroll on a short screen rather than make the window
    // taller than the screen; their width stays whole.
    ui->scrollArea_controls->setMinimumWidth(
        ui->scrollAreaWidgetContents_controls->minimumSizeHint().width() +
        ui->scrollArea_controls->verticalScrollBar()->sizeHint().width());
    // Only hexadecimal digits and spaces can be typed into the two byte-list fields.
    const QRegularExpression hexText(QStringLiteral("[0-9a-fA-F ]*"));
    ui->lineEdit_spiData->setValidator(new QRegularExpressionValidator(hexText, this));
    ui->lineEdit_writeData->setValidator(new QRegularExpressionValidator(hexText, this));

    // slt_commandReturn ignores the command text and prints only the reply, so the reply shows up
    // under whichever line was last echoed.
    connect(processCommand::instance(), &processCommand::sig_commandProcessed, this,
            &I2CCommand::slt_commandReturn);
    connect(ui->console, &ConsoleBox::sig_commandEntered, this, &I2CCommand::slt_commandEntered);
}

I2CCommand::~I2CCommand() {
    delete ui;
}

ConsoleBox* I2CCommand::console() const {
    return ui->console;
}

void I2CCommand::showLine(const QString& line) {
    ui->console->appendText(line, Qt::black);
}

// The console has already echoed the typed line, so it is only forwarded, not shown again through
// send().
void I2CCommand::slt_commandEntered(QString command) {
    emit sig_commandEntered(command);
}

void I2CCommand::slt_commandReturn(QString, QString returnVal, bool success) {
    ui->console->appendText(returnVal, success ? Qt::blue : Qt::red);
}

void I2CCommand::send(const QString& line) {
    ui->console->appendText(line, Qt::black);
    emit sig_commandEntered(line);
}

// The address comes from SystemManager, and the register and data from the spin boxes: address
// 0x2A, register 16 and data 63 give "WriteByte 2a 10 3f".
void I2CCommand::sendRegisterLine(const char* command, bool withData) {
    QString line = QLatin1String(command) + QLatin1Char(' ') +
                   hex(SystemManager::instance()->deviceAddress()) + QLatin1Char(' ') +
                   hex(ui->spinBox_reg->value());
    if (withData) line += QLatin1Char(' ') + hex(ui->spinBox_data->value());
    send(line);
}

void I2CCommand::on_pushButton_Start_clicked() {
    send(QStringLiteral("I2CStart"));
}
void I2CCommand::on_pushButton_Stop_clicked() {
    send(QStringLiteral("I2CStop"));
}
void I2CCommand::on_pushButton_RStart_clicked() {
    send(QStringLiteral("I2CRepeatedStart"));
}
void I2CCommand::on_pushButton_writeByte_clicked() {
    sendRegisterLine("WriteByte", true);
}
void I2CCommand::on_pushButton_writeWord_clicked() {
    sendRegisterLine("WriteWord", true);
}
void I2CCommand::on_pushButton_readByte_clicked() {
    sendRegisterLine("ReadByte", false);
}
void I2CCommand::on_pushButton_readWord_clicked() {
    sendRegisterLine("ReadWord", false);
}

// The reply-count spin box goes out in hexadecimal and the data field as typed, so 1 and "A0 00"
// give "SendRaw 1 A0 00".
void I2CCommand::on_pushButton_sendRaw_clicked() {
    send(QStringLiteral("SendRaw %1 %2")
             .arg(hex(ui->spinBox_returnBytes->value()), ui->lineEdit_writeData->text()));
}

// The write count is partCount of the data field, and the read count comes from the same
// reply-count spin box SendRaw uses: address 0x2A, data "03" and 2 bytes back give "WRBytes 2a 1 2
// 03".
void I2CCommand::on_pushButton_WRBytes_clicked() {
    const QString data = ui->lineEdit_writeData->text();
    send(QStringLiteral("WRBytes %1 %2 %3 %4")
             .arg(hex(SystemManager::instance()->deviceAddress()), partCount(data),
                  hex(ui->spinBox_returnBytes->value()), data));
}

void I2CCommand::on_pushButton_Write8_clicked() {
    send(QStringLiteral("Write8 ") + hex(ui->spinBox_dataByte->value()));
}

// The argument is the acknowledge flag: 1 acknowledges the byte read, 0 leaves it unacknowledged.
void I2CCommand::on_pushButton_readAck_clicked() {
    send(QStringLiteral("Receive8 1"));
}
void I2CCommand::on_pushButton_readNack_clicked() {
    send(QStringLiteral("Receive8 0"));
}
void I2CCommand::on_pushButton_csAssert_clicked() {
    send(QStringLiteral("spiCsAssert"));
}
void I2CCommand::on_pushButton_csDeassert_clicked() {
    send(QStringLiteral("spiCsDeassert"));
}

void I2CCommand::on_pushButton_spiTransfer_clicked() {
    const QString data = ui->lineEdit_spiData->text();
    send(QStringLiteral("spiTransfer %1 %2").arg(partCount(data), data));
}

// Sent on every change of the spin box, in decimal because the interpreter reads the pin that way;
// the interpreter sends no reply to it.
void I2CCommand::on_spinBox_CSPin_valueChanged(int value) {
    send(QStringLiteral("spiCsPin ") + QString::number(value));
}
