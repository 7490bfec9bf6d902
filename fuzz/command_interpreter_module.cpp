// The command interpreter on a connected adapter: the virtual kit's interface
// module with its VX7100, loaded as users load it (the D2XX library by name).
// Every command reaches the library, the module's firmware model and the chip,
// and what they answer comes back through the interpreter's own buffers: the
// paths the unconnected target never takes. A line must never crash or hang it.
// Input: text, one command per line (at most 64 lines).
#include <QObject>
#include <QString>
#include <cstdint>
#include <cstdlib>

#include "Connection.h"
#include "DeviceAccess.h"
#include "FuzzSupport.h"
#include "InterpreterFuzz.h"
#include "QtFuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::InitQt();
    static const bool ready = [] {
        ::setenv("TARN_FTD2XX_LIBRARY", TARN_VKIT_FTD2XX, 1);
        ::setenv("VKIT_DEVICES", "module", 1);
        // Only virtual serial ports, in a folder of our own: no real port is probed.
        ::setenv("TARN_SERIAL_PORTS", "virtual", 1);
        ::setenv("TARN_VIRTUAL_PORTS_DIR", fuzzsupport::ScratchPath("ports").c_str(), 1);
        // The module model answers as soon as it is written to: shorter waits
        // for a reply that never comes keep the runs quick and change nothing else.
        gnREAD_IDLE_TIMEOUT_msec = 10;
        gnGROSS_READSTRING_TIMEOUT_msec = 40;
        fuzzsupport::CheckRepliesStartWithATab();
        return true;
    }();
    (void)ready;
    // The module stays connected from one input to the next (a connect costs a
    // reset and the banner); the chip keeps what earlier inputs wrote to it.
    if (!isAdapterConnected() && !connectAdapter()) std::abort();
    const QStringList lines =
        QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size))
            .split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size() && i < 64; ++i) fuzzsupport::Interpret(lines[i]);
    return 0;
}
