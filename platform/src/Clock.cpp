/*
 * Ticks come from the steady clock, truncated to 32 bits; sleeps use nanosleep.
 */
#include "platform/Clock.h"

#include <cerrno>
#include <chrono>
#include <ctime>

namespace platform {

uint32_t TickCountMs() {
    using namespace std::chrono;
    return static_cast<uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void SleepMs(uint32_t ms) {
    timespec ts{static_cast<time_t>(ms / 1000u), static_cast<long>(ms % 1000u) * 1000000L};
    // Interrupted, nanosleep leaves the remaining time in ts, so the retry sleeps only the rest.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

}  // namespace platform
