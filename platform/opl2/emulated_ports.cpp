#include "platform/opl2/emulated_ports.h"

namespace opl2 {

void EmulatedPorts::out(uint16_t port, uint8_t value) {
  chip_.advance_ns(kBusAccessNs);
  if (port == 0x388) {
    address_ = value;
  } else if (port == 0x389) {
    chip_.write_reg(address_, value);
    if (observer_) observer_->on_register_write(address_, value);
  }
}

uint8_t EmulatedPorts::in(uint16_t port) {
  chip_.advance_ns(kBusAccessNs);
  // Only the status port answers; anything else floats.
  return port == 0x388 ? chip_.status() : 0xFF;
}

}  // namespace opl2
