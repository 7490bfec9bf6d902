// Millisecond ticks and sleeping.
#pragma once
#include <cstdint>

namespace platform {

// Milliseconds from a monotonic clock; wraps at 2^32 like a Windows tick count,
// so compare with unsigned subtraction.
uint32_t TickCountMs();
// Milliseconds elapsed since `start` (a TickCountMs value), wrap-safe.
inline uint32_t ElapsedMs(uint32_t start) { return TickCountMs() - start; }
// Sleeps the calling thread; resumes after signals until the time has passed.
void SleepMs(uint32_t ms);

}  // namespace platform
