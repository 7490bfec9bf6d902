// vkit-serial: serves one simulated board on a pseudo-terminal registered in
// the virtual ports directory, until SIGINT/SIGTERM. Link faults given as
// board options (unplug_after=, late_ms=, ...) act on the terminal: an
// unplugged board hangs up on its client and leaves the directory.
#include <signal.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>

#include "common/LinkFaults.h"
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

    vkit::LinkFaults faults;
    if (!faults.Configure(spec, error)) {
        std::fprintf(stderr, "vkit-serial: %s\n", error.c_str());
        return 2;
    }

    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);

    platform::Pty pty;
    std::string entry;
    // Opens the terminal and registers it: at start, and when an unplugged board comes back.
    auto plugIn = [&]() {
        if (!pty.Open()) {
            std::perror("vkit-serial: pseudo-terminal");
            return false;
        }
        sb.identity.path = pty.SlavePath();
        std::string why;
        entry = platform::RegisterVirtualPort(name, sb.identity, &why);
        if (entry.empty()) {
            std::fprintf(stderr, "vkit-serial: cannot register %s in %s: %s\n", name.c_str(),
                         platform::VirtualPortsDir().c_str(), why.c_str());
            return false;
        }
        std::printf("%s\n", pty.SlavePath().c_str());
        std::fflush(stdout);
        return true;
    };
    if (!plugIn()) return 1;

    // Like the D2XX devices, replies can be held back to model a USB adapter's
    // latency; link faults delay, split or swallow them further.
    const uint32_t latencyMs = vkit::LatencyFromEnvironment("vkit-serial");
    std::deque<std::pair<uint64_t, uint8_t>> pending;  // (due, byte) in line order
    bool plugged = true;
    vkit::Bytes out;
    uint8_t buf[4096];
    while (!g_stop) {
        uint64_t now = vkit::LinkFaults::NowMs();
        if (plugged && faults.Gone(now)) {
            // Unplugged: the terminal hangs up on its client and the entry goes.
            platform::UnregisterVirtualPort(entry);
            entry.clear();
            pty.Close();
            pending.clear();
            plugged = false;
        }
        if (!plugged) {
            if (!faults.BackAgain(now)) {
                platform::SleepMs(10);
                continue;
            }
            // Back as a fresh board without faults, on a new terminal.
            vkit::DeviceSpec healthy = spec;
            for (const auto& key : vkit::LinkFaults::OptionKeys()) healthy.options.erase(key);
            vkit::SerialBoard fresh = vkit::MakeSerialBoard(healthy, error);
            if (!fresh.board) break;
            sb.board = std::move(fresh.board);
            faults = vkit::LinkFaults();
            if (!plugIn()) return 1;
            plugged = true;
            continue;
        }
        int waitMs = 20;
        if (!pending.empty())
            waitMs = static_cast<int>(std::min<uint64_t>(
                20, pending.front().first > now ? pending.front().first - now : 0));
        out.clear();
        if (pty.WaitReadable(waitMs)) {
            long n = pty.Read(buf, sizeof buf);
            if (n > 0 && faults.HostWrite(vkit::LinkFaults::NowMs()))
                sb.board->Receive(buf, static_cast<size_t>(n), out);
        }
        sb.board->Poll(platform::TickCountMs(), out);
        now = vkit::LinkFaults::NowMs();
        for (const auto& piece : faults.Shape(out)) {
            uint64_t due = now + latencyMs + piece.delayMs;
            if (!pending.empty()) due = std::max(due, pending.back().first);
            for (uint8_t b : piece.bytes) pending.emplace_back(due, b);
        }
        vkit::Bytes ready;
        while (!pending.empty() && pending.front().first <= now) {
            ready.push_back(pending.front().second);
            pending.pop_front();
        }
        if (!ready.empty() && !pty.Write(ready.data(), ready.size(), &g_stop)) break;
    }
    platform::UnregisterVirtualPort(entry);
    return 0;
}
