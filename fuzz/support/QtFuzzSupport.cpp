#include "QtFuzzSupport.h"

#include <QCoreApplication>
#include <QtGlobal>
#include <cstdlib>

namespace fuzzsupport {

namespace {

void dropMessage(QtMsgType type, const QMessageLogContext&, const QString& text) {
    // A fatal message still ends the run, so libFuzzer reports it.
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "qFatal: %s\n", qPrintable(text));
        std::abort();
    }
}

}  // namespace

void InitQt() {
    static int argc = 1;
    static char name[] = "tarn-fuzz";
    static char* argv[] = {name, nullptr};
    if (QCoreApplication::instance()) return;
    qInstallMessageHandler(dropMessage);
    new QCoreApplication(argc, argv);  // kept until exit
}

}  // namespace fuzzsupport
