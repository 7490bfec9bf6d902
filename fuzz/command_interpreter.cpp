// The command interpreter: lines as typed into the console, the Log page's
// prompt or a script, into processCommand on the adapter the program starts
// with (nothing connected). A line must never crash or hang it.
// Input: text, one command per line (at most 64 lines).
#include <QObject>
#include <QString>
#include <cstdint>
#include <cstdlib>

#include "InterpreterFuzz.h"
#include "QtFuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::InitQt();
    fuzzsupport::CheckRepliesStartWithATab();
    const QStringList lines =
        QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size))
            .split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size() && i < 64; ++i) fuzzsupport::Interpret(lines[i]);
    return 0;
}
