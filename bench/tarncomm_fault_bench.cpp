// Register reads through libTARNCOMM.so while the virtual kit injects link
// faults (docs/virtual-kit.md), over D2XX and over a pseudo-terminal. For each
// fault: wall time, this process's CPU time and their ratio while the library
// waits (a wait must block, not spin), the longest single call, and the
// results: good reads, failed reads, and reads that succeeded with a wrong
// value (must be 0).
//
// usage: tarncomm_fault_bench [reads]   (default 10 per case)
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "TARNCOMM.h"
#include "TestSupport.h"

namespace {

double CpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

double WallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// One case in a process of its own (the D2XX devices are read once per process).
int RunCase(bool d2xx, const char* fault, int reads) {
    const std::string board = std::string("module:") + fault;
    std::unique_ptr<testsupport::VkitSerialProcess> server;
    bool connected;
    if (d2xx) {
        setenv("TARN_FTD2XX_LIBRARY", TARN_LIB_DIR "/libvkit_ftd2xx.so", 1);
        setenv("VKIT_DEVICES", board.c_str(), 1);
        connected = TarnBoardConnectAnyUSB();
    } else {
        setenv("TARN_FTD2XX_LIBRARY", "/nonexistent/none.so", 1);
        server = std::make_unique<testsupport::VkitSerialProcess>(board);
        connected = server->Started() && TarnBoardConnectAnyRS232();
    }
    if (!connected) {
        std::printf("%-5s %-34s no module found\n", d2xx ? "D2XX" : "pty", fault);
        std::fflush(stdout);
        return 1;
    }
    const uint8_t regs[4][2] = {{0x00, 0x61}, {0x03, 0x08}, {0x12, 0x0F}, {0x13, 0x10}};
    int good = 0, failed = 0, wrong = 0;
    double longest = 0;
    const double wall0 = WallSeconds(), cpu0 = CpuSeconds();
    for (int i = 0; i < reads; ++i) {
        uint8_t v = 0;
        const double t0 = WallSeconds();
        const bool ok = TarnSMBusReadByte(0x2A, regs[i % 4][0], &v);
        longest = std::max(longest, WallSeconds() - t0);
        if (!ok)
            ++failed;
        else if (v == regs[i % 4][1])
            ++good;
        else
            ++wrong;
    }
    const double wall = WallSeconds() - wall0, cpu = CpuSeconds() - cpu0;
    std::printf(
        "%-5s %-34s wall %7.0f ms  cpu %6.1f ms  cpu/wall %.4f  longest %5.0f ms  "
        "good %2d failed %2d wrong %d  connected %d\n",
        d2xx ? "D2XX" : "pty", fault, wall * 1e3, cpu * 1e3, wall > 0 ? cpu / wall : 0.0,
        longest * 1e3, good, failed, wrong, TarnBoardConnected() ? 1 : 0);
    TarnBoardDisconnect();
    return wrong == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const int reads = argc > 1 ? std::atoi(argv[1]) : 10;
    if (reads <= 0) return 2;
    testsupport::VirtualPortsSandbox ports;
    if (!ports.Ok()) return 1;
    const char* faults[] = {
        "fault_count=0",  // no fault
        "silent=1:fault_from=3",
        "late_ms=600:fault_from=3",
        "stray=\\x55\\x00:fault_from=3",
        "fragment=1:gap_ms=40:fault_from=3",
        "unplug_after=4",
    };
    int status = 0;
    for (bool d2xx : {true, false}) {
        for (const char* fault : faults) {
            std::fflush(stdout);
            const pid_t child = fork();
            if (child == 0) {
                const int rc = RunCase(d2xx, fault, reads);
                std::fflush(stdout);
                _exit(rc);
            }
            int st = 0;
            waitpid(child, &st, 0);
            if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) status = 1;
        }
    }
    return status;
}
