// vx7100-cli: the evaluation kit without a window.
#include <QCoreApplication>
#include <cstdio>

#include "Cli.h"
#include "CliOptions.h"

namespace {
// Set only after parsing has succeeded, so debug messages before that point are dropped.
bool g_verbose = false;

// The adapters' protocol chatter (qDebug) is for --verbose; warnings always show.
void messageHandler(QtMsgType type, const QMessageLogContext&, const QString& text) {
    // Debug and info messages are dropped unless verbose; warnings and worse always go to stderr.
    if ((type == QtDebugMsg || type == QtInfoMsg) && !g_verbose) return;
    std::fprintf(stderr, "%s\n", qPrintable(text));
}
}  // namespace

int main(int argc, char** argv) {
    // Installed before QCoreApplication is built, so messages from its construction also go
    // through the filter.
    qInstallMessageHandler(messageHandler);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vx7100-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TARN_VERSION));

    cli::Options options;
    QString error;
    // The program name is dropped because parseOptions expects only the arguments.
    if (!cli::parseOptions(app.arguments().mid(1), options, error)) {
        std::fprintf(stderr, "vx7100-cli: %s\nTry 'vx7100-cli --help'.\n", qPrintable(error));
        return cli::kExitUsage;
    }
    if (options.mode == cli::Options::Mode::Help) {
        std::fputs(qPrintable(cli::usageText()), stdout);
        return cli::kExitOk;
    }
    if (options.mode == cli::Options::Mode::Version) {
        std::printf("vx7100-cli %s\n", TARN_VERSION);
        return cli::kExitOk;
    }
    // Set before run so that the adapters' debug output follows --verbose.
    g_verbose = options.verbose;
    return cli::run(options);
}
