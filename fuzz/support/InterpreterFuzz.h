// Lines into the command interpreter as the program hands them over, on the
// adapter the program starts with (the interface module, nothing connected:
// every transfer fails at once). "wait <ms>" is the one command that takes as
// long as it is told; a line asking for it is not passed on, since a run must
// not take longer than the fuzzer allows.
#pragma once
#include <QString>

#include "CommandText.h"
#include "processCommand.h"

namespace fuzzsupport {

inline void Interpret(const QString& line) {
    const QStringList tokens = tokenizeCommandLine(line);
    if (!tokens.isEmpty() && tokens.first().toLower() == QLatin1String("wait")) return;
    processCommand::instance()->slt_commandHandler(line);
}

}  // namespace fuzzsupport
