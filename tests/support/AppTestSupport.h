// Shared set-up of the GUI tests: one QApplication per process, a private
// working folder and settings store, the virtual kit reached the way users
// reach it, and answers for the program's modal dialogs.
#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <chrono>
#include <functional>
#include <memory>

#include "TestSupport.h"

class QApplication;

namespace apptest {

QApplication& app();

// Runs events until pred holds or timeoutMs passes; returns pred().
bool waitFor(const std::function<bool()>& pred, int timeoutMs);

// A fresh working folder (the INI file's home) and platform settings store,
// and no virtual serial ports. Call before AppManager::instance() is first
// used. `devices` becomes VKIT_DEVICES for the virtual D2XX library.
class Sandbox {
  public:
    explicit Sandbox(const QByteArray& devices = QByteArray());
    ~Sandbox();
    QString path(const QString& name) const;
    QString storeFile() const;  // the native store's file for "ShowSplash"
    QString portsDir() const { return ports_.path(); }
    QString traceFile() const { return path("d2xx-trace.txt"); }

  private:
    QTemporaryDir dir_;
    QTemporaryDir ports_;
    QString oldCwd_;
};

// A board served by vkit-serial on a pseudo-terminal, registered in the
// sandbox's virtual ports directory (the child inherits the sandbox's environment).
class VkitSerial : public testsupport::VkitSerialProcess {
  public:
    explicit VkitSerial(const QString& board) : VkitSerialProcess(board.toStdString()) {}
    bool started() const { return Started(); }
};

constexpr char kCancel[] = "<cancel>";

// Answers the next modal dialogs in turn: clicks the QMessageBox button with
// that text (mnemonic and case aside), or gives an input or file dialog that
// text (a number for an integer dialog, a path for a file dialog) and accepts
// it; kCancel rejects an input dialog. The count says how many were answered.
std::shared_ptr<int> answerDialogs(const QStringList& answers,
                                   const QString& expectTitle = QString());

// The texts of the message boxes answerDialogs answered, oldest first.
QStringList& answeredMessages();

}  // namespace apptest
