// The virtual clock of VirtualClock.cpp (see there).
#pragma once
#include <cstdint>

namespace fuzzsupport {

void AdvanceClock(uint32_t ms);

}  // namespace fuzzsupport
