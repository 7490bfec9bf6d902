// Pin reads through libTARNCOMM.so against the virtual interface module, over
// D2XX (libvkit_ftd2xx.so) and over a pseudo-terminal (vkit-serial). Reports per
// 1,000 reads the wall time, this process's CPU time and their ratio: a read
// that waits for its reply must block, not spin.
//
// usage: tarncomm_pin_bench [reads]   (VKIT_LATENCY_MS defaults to 1 here)
// The open-source backend through the virtual USB bus instead of the D2XX stand-in:
//   TARN_FTD2XX_LIBRARY= LD_LIBRARY_PATH=build/lib/vkit-usb build/bin/tarncomm_pin_bench
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <cstdio>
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

bool Measure(const char* label, int reads) {
    int failures = 0;
    const double wall0 = WallSeconds(), cpu0 = CpuSeconds();
    for (int i = 0; i < reads; ++i)
        if (!TarnPinRead(3)) ++failures;
    const double wall = WallSeconds() - wall0, cpu = CpuSeconds() - cpu0;
    const double scale = 1000.0 / reads;
    std::printf("\n%-8s per 1000 pin reads: wall %8.1f ms  cpu %7.1f ms  cpu/wall %.3f%s\n", label,
                wall * scale * 1e3, cpu * scale * 1e3, wall > 0 ? cpu / wall : 0.0,
                failures ? "  (some reads failed)" : "");
    return failures == 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int reads = argc > 1 ? std::atoi(argv[1]) : 1000;
    if (reads <= 0) return 2;
    testsupport::VirtualPortsSandbox ports;
    if (!ports.Ok()) return 1;
    setenv("TARN_FTD2XX_LIBRARY", TARN_LIB_DIR "/libvkit_ftd2xx.so", 0);
    setenv("VKIT_DEVICES", "module", 0);
    setenv("VKIT_LATENCY_MS", "1", 0);
    std::printf("VKIT_LATENCY_MS=%s, %d reads per transport\n", getenv("VKIT_LATENCY_MS"), reads);
    const char* named = getenv("TARN_FTD2XX_LIBRARY");
    std::printf("FTDI driver: %s\n",
                named && *named ? named : "chosen by the binding (libftd2xx.so, else libtarn_ftdi.so)");

    bool ok = true;
    if (TarnBoardConnectAnyUSB()) {
        TarnSetUSB_Latency(1);
        ok &= Measure("D2XX", reads);
    } else {
        std::printf("D2XX: no module found\n");
        ok = false;
    }
    TarnBoardDisconnect();

    testsupport::VkitSerialProcess server("module");
    if (server.Started() && TarnBoardConnectAnyRS232()) {
        ok &= Measure("pty", reads);
    } else {
        std::printf("pty: no module found\n");
        ok = false;
    }
    TarnBoardDisconnect();
    return ok ? 0 : 1;
}
