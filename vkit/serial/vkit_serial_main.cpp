// vkit-serial: serves one simulated board on a pseudo-terminal registered in
// the virtual ports directory, until SIGINT/SIGTERM.
#include <signal.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/Options.h"
#include "platform/Clock.h"
#include "platform/PortLister.h"
#include "platform/Pty.h"
#include "serial/SerialBoards.h"

namespace {

volatile sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

void Usage(FILE* f) {
    std::fprintf(f,
                 "usage: vkit-serial --board module|wren-text|wren-packet[:key=value...] "
                 "[--name N]\n"
                 "Serves a simulated board on a pseudo-terminal, prints its path on the first\n"
                 "line and registers it in the virtual ports directory until stopped.\n");
}

}  // namespace

int main(int argc, char** argv) {
    std::string boardArg, name;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if ((a == "--board" || a == "-b") && i + 1 < argc) {
            boardArg = argv[++i];
        } else if (a.rfind("--board=", 0) == 0) {
            boardArg = a.substr(8);
        } else if (a == "--name" && i + 1 < argc) {
            name = argv[++i];
        } else if (a.rfind("--name=", 0) == 0) {
            name = a.substr(7);
        } else if (a == "--help" || a == "-h") {
            Usage(stdout);
            return 0;
        } else {
            Usage(stderr);
            return 2;
        }
    }
    if (boardArg.empty()) {
        Usage(stderr);
        return 2;
    }
    vkit::DeviceSpec spec = vkit::ParseDeviceSpec(boardArg);
    std::string error;
    vkit::SerialBoard sb = vkit::MakeSerialBoard(spec, error);
    if (!sb.board) {
        std::fprintf(stderr, "vkit-serial: %s\n", error.c_str());
        return 2;
    }
    // Names become file names in the ports directory: keep them plain.
    if (name.empty()) name = spec.kind;
    for (char c : name) {
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.')) {
            std::fprintf(stderr, "vkit-serial: --name may hold letters, digits, '-', '_', '.'\n");
            return 2;
        }
    }

    platform::Pty pty;
    if (!pty.Open()) {
        std::perror("vkit-serial: pseudo-terminal");
        return 1;
    }
    sb.identity.path = pty.SlavePath();
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);

    std::string entry = platform::RegisterVirtualPort(name, sb.identity);
    if (entry.empty()) {
        std::fprintf(stderr, "vkit-serial: cannot register in %s\n",
                     platform::VirtualPortsDir().c_str());
        return 1;
    }
    std::printf("%s\n", pty.SlavePath().c_str());
    std::fflush(stdout);

    // Like the D2XX devices, replies can be held back to model a USB adapter's latency.
    const uint32_t latencyMs = vkit::LatencyFromEnvironment("vkit-serial");
    vkit::Bytes out;
    uint8_t buf[4096];
    while (!g_stop) {
        out.clear();
        if (pty.WaitReadable(20)) {
            long n = pty.Read(buf, sizeof buf);
            if (n > 0) sb.board->Receive(buf, static_cast<size_t>(n), out);
        }
        sb.board->Poll(platform::TickCountMs(), out);
        if (out.empty()) continue;
        if (latencyMs) platform::SleepMs(latencyMs);
        if (!pty.Write(out.data(), out.size(), &g_stop)) break;
    }
    platform::UnregisterVirtualPort(entry);
    return 0;
}
