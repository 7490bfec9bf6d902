// A clock that moves only when told: linked into a fuzz target in place of
// platform's, so that the library's time-outs (200 ms idle, 500 ms overall,
// reset pulses) pass at once instead of in real time. SleepMs moves it on;
// fuzzsupport::AdvanceClock is what a fake port calls while it "waits".
#include "VirtualClock.h"

#include <cstdint>

#include "platform/Clock.h"

namespace {
uint32_t g_now = 1000;
}

namespace platform {

uint32_t TickCountMs() {
    return g_now;
}

void SleepMs(uint32_t ms) {
    g_now += ms;
}

}  // namespace platform

namespace fuzzsupport {

void AdvanceClock(uint32_t ms) {
    g_now += ms;
}

}  // namespace fuzzsupport
