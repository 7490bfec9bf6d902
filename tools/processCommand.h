// The command interpreter: one text command line in, one device operation
// through the facade (app/DeviceAccess.h) out, and a reply text with a success
// flag. Lines arrive from the Debug page's console, the Log page's prompt and
// script files, all through MainWindow::sig_externalCommand.
#pragma once
#include <QObject>
#include <QString>

class processCommand : public QObject {
    Q_OBJECT
  public:
    // Byte lists read from a line are capped at these counts; later tokens are ignored.
    static constexpr int kMaxRawBytes = 199;  // "sendraw", "spitransfer"
    static constexpr int kMaxWrBytes = 399;   // "wrbytes" (and its read count)

    // Created on first use, never destroyed.
    static processCommand* instance();

  public slots:
    // Runs one line. Every command except the I2C conditions, "spipulse8",
    // "spicspin", "wait" and "#" comments emits sig_commandProcessed before
    // this returns.
    void slt_commandHandler(QString command);

  signals:
    // `command` is the line as received; `returnText` starts with a tab or is empty.
    void sig_commandProcessed(QString command, QString returnText, bool success);

  private:
    processCommand() = default;
};

// Waits `ms` milliseconds on the GUI thread while repaints and timers go on
// (queued events, not user input, in short slices with sleeps between them),
// with the auto-read held off until the wait ends.
void waitProcessingEvents(int ms);
