// The command interpreter: one text command line in, one device operation
// through the facade (app/DeviceAccess.h) out, and a reply text with a success
// flag. Lines arrive from the Debug page's console, the Log page's prompt and
// script files, all through MainWindow::sig_externalCommand, and from the
// headless runner. Qt Core only: no page or window is reached from here.
#pragma once
#include <QObject>
#include <QString>

class AutoReadControl;

class processCommand : public QObject {
    Q_OBJECT
  public:
    // Byte lists read from a line are capped at these counts; later tokens are ignored.
    static constexpr int kMaxRawBytes = 199;  // "sendraw", "spitransfer"
    static constexpr int kMaxWrBytes = 399;   // "wrbytes" (and its read count)

    // Created on first use, never destroyed.
    static processCommand* instance();

    // The auto-read that "wait" holds off; none until one is given (the main
    // window gives the device access page's).
    void setAutoRead(AutoReadControl* autoRead) { m_autoRead = autoRead; }
    AutoReadControl* autoRead() const { return m_autoRead; }

  public slots:
    // Runs one line. Every command except the I2C conditions, "spipulse8",
    // "spicspin", "wait" and "#" comments emits sig_commandProcessed before
    // this returns.
    void slt_commandHandler(QString command);

  signals:
    // `command` is the line as received; `returnText` starts with a tab or is
    // empty (a reply of several lines has a tab after each line break).
    void sig_commandProcessed(QString command, QString returnText, bool success);
    // A "wait" begins (ms > 0) or ends (0).
    void sig_waiting(int ms);

  private:
    processCommand() = default;
    AutoReadControl* m_autoRead = nullptr;
};

// Waits `ms` milliseconds on the GUI thread while repaints and timers go on
// (queued events, not user input, in short slices with sleeps between them),
// with the interpreter's auto-read held off until the wait ends.
void waitProcessingEvents(int ms);
