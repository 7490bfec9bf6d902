// Lines into the command interpreter as the program hands them over, on the
// adapter the program starts with (the interface module, nothing connected:
// every transfer fails at once). "wait <ms>" is the one command that takes as
// long as it is told; a line asking for it is not passed on, since a run must
// not take longer than the fuzzer allows.
#pragma once
#include <QObject>
#include <QString>
#include <cstdlib>

#include "CommandText.h"
#include "processCommand.h"

namespace fuzzsupport {

// Once per process: every line that replies says so with a text that starts
// with a tab; anything else is a finding.
inline void CheckRepliesStartWithATab() {
    static const bool connected = [] {
        QObject::connect(processCommand::instance(), &processCommand::sig_commandProcessed,
                         [](const QString&, const QString& text, bool) {
                             if (!text.isEmpty() && !text.startsWith(QLatin1Char('\t')))
                                 std::abort();
                         });
        return true;
    }();
    (void)connected;
}

inline void Interpret(const QString& line) {
    const QStringList tokens = tokenizeCommandLine(line);
    if (!tokens.isEmpty() && tokens.first().toLower() == QLatin1String("wait")) return;
    processCommand::instance()->slt_commandHandler(line);
}

}  // namespace fuzzsupport
