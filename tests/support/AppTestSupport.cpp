/*
 * Sets up the GUI tests: one QApplication for the whole process, an event-pumping wait, a Sandbox
 * that points the program's serial-port, D2XX and settings lookups at fresh temporary folders
 * through environment variables, and a polling timer that answers modal dialogs in turn. The
 * Sandbox sets its environment before it calls app(), so the platform and library choices are in
 * place before the application exists. answerDialogs records each message box it answers in the
 * static list that answeredMessages returns.
 */
#include "AppTestSupport.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTimer>
#include <cstdlib>

namespace apptest {

QApplication& app() {
    // Static because QApplication keeps references to argc and argv for as long as it lives.
    static int argc = 1;
    static char name[] = "app_tests";
    static char* argv[] = {name, nullptr};
    // The suite's environment asks for this too; a test run by hand gets it here.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Created on the first call and never deleted, so it stays for the rest of the process.
    static QApplication* application = new QApplication(argc, argv);
    return *application;
}

bool waitFor(const std::function<bool()>& pred, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (!pred() && clock.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Checked once more after the loop, so the result reflects the final state even when the
    // timeout ended the loop.
    return pred();
}

Sandbox::Sandbox(const QByteArray& devices) : oldCwd_(QDir::currentPath()) {
    // Set before app() and before the program reads them; the ports folder starts empty, so only
    // ports a test registers are listed.
    setenv("TARN_SERIAL_PORTS", "virtual", 1);
    setenv("TARN_VIRTUAL_PORTS_DIR", ports_.path().toLocal8Bit().constData(), 1);
    setenv("TARN_FTD2XX_LIBRARY", TARN_LIB_DIR "/libvkit_ftd2xx.so", 1);
    setenv("VKIT_DEVICES", devices.constData(), 1);
    setenv("VKIT_TRACE", traceFile().toLocal8Bit().constData(), 1);
    QDir::setCurrent(dir_.path());
    // Points the native settings store into the sandbox folder.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir_.filePath("store"));
    app();
}

Sandbox::~Sandbox() {
    // Only the working directory needs restoring; the temporary folders are removed by their own
    // destructors after this body runs.
    QDir::setCurrent(oldCwd_);
}

QString Sandbox::path(const QString& name) const {
    return dir_.filePath(name);
}

QString Sandbox::storeFile() const {
    return dir_.filePath("store/Orvane Integrated/VX7100.conf");
}

QStringList& answeredMessages() {
    static QStringList texts;
    return texts;
}

std::shared_ptr<int> answerDialogs(const QStringList& answers, const QString& expectTitle) {
    // Shared with the timer's lambda, so the caller can watch the count after this function
    // returns.
    auto answered = std::make_shared<int>(0);
    auto* poll = new QTimer(&app());
    // Button texts compare without their mnemonic ampersand and case.
    auto same = [](QString a, QString b) {
        return a.remove('&').compare(b.remove('&'), Qt::CaseInsensitive) == 0;
    };
    QObject::connect(poll, &QTimer::timeout, [=] {
        QWidget* modal = QApplication::activeModalWidget();
        // Once every answer is used, the timer stops and deletes itself.
        if (*answered >= answers.size()) {
            poll->stop();
            poll->deleteLater();
            return;
        }
        // Waits for a visible modal with the expected title; other dialogs are left alone.
        if (!modal || !modal->isVisible()) return;
        if (!expectTitle.isEmpty() && modal->windowTitle() != expectTitle) return;
        const QString answer = answers[*answered];
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            for (QAbstractButton* b : box->buttons()) {
                if (same(b->text(), answer)) {
                    // A box with no matching button is not counted and is tried again on the next
                    // tick.
                    ++*answered;
                    answeredMessages() << box->text();
                    b->click();
                    return;
                }
            }
        } else if (auto* files = qobject_cast<QFileDialog*>(modal)) {
            ++*answered;
            files->selectFile(answer);
            // Queued: accepting may open a question ("replace it?") of its own,
            // which this timer must be free to answer.
            QTimer::singleShot(0, files, [files] { static_cast<QDialog*>(files)->accept(); });
        } else if (auto* input = qobject_cast<QInputDialog*>(modal)) {
            ++*answered;
            if (answer == kCancel)
                input->reject();
            else if (input->inputMode() == QInputDialog::IntInput)
                input->setIntValue(answer.toInt());
            else
                input->setTextValue(answer);
            if (answer != kCancel) input->accept();
        }
    });
    poll->start(20);
    return answered;
}

}  // namespace apptest

// Under LeakSanitizer: Qt keeps platform and screen objects to the end of the
// process on purpose; report leaks from our code only.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libQt5Core.so\nleak:libQt5Gui.so\nleak:libQt5Widgets.so\nleak:libqoffscreen.so\n"
           "leak:libglib-2.0.so\nleak:libfontconfig.so\n";
}
