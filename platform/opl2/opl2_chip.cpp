#include "platform/opl2/opl2_chip.h"
namespace opl2 {
Chip::Chip() {}
void Chip::reset() {}
void Chip::write_reg(uint8_t, uint8_t) {}
uint8_t Chip::status() const { return 0; }
void Chip::advance_ns(uint64_t) {}
void Chip::render(int16_t* out, size_t n) { for (size_t i = 0; i < n; ++i) out[i] = 0; }
}  // namespace opl2
