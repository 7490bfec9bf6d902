#include "chip/Vx7100.h"

namespace vkit {

// Minimal register file; the full model replaces it.
Vx7100::Vx7100() { regs_[0x00] = 0x61; }
void Vx7100::ApplyOptions(const DeviceSpec&) {}
bool Vx7100::Start(bool read) {
    expectPointer_ = !read;
    return true;
}
bool Vx7100::WriteByte(uint8_t b) {
    if (expectPointer_) {
        pointer_ = b;
        expectPointer_ = false;
    } else {
        regs_[pointer_++] = b;
    }
    return true;
}
uint8_t Vx7100::ReadByte(bool) { return regs_[pointer_++]; }
void Vx7100::Stop() {}
uint8_t Vx7100::Peek(uint8_t reg) const { return regs_[reg]; }
void Vx7100::Poke(uint8_t reg, uint8_t value) { regs_[reg] = value; }
bool Vx7100::FaultLineHigh() const { return true; }

}  // namespace vkit
