#pragma once
// Byte-wide I/O port access. The core calls port_out/port_in; main() or a test
// installs the backend that answers them (the emulated chip, a floating bus,
// a recording fake).
#include <cstdint>

namespace platform {

class PortBackend {
 public:
  virtual ~PortBackend() = default;
  virtual void out(uint16_t port, uint8_t value) = 0;
  virtual uint8_t in(uint16_t port) = 0;
  // A real chip needs the bus waits after a register write; an emulation takes
  // every write at once, so the driver may leave them out.
  virtual bool needs_bus_waits() const { return true; }
};

// Installs the backend for every later access; nullptr leaves a floating bus.
void install_ports(PortBackend* backend);
PortBackend* installed_ports();

void port_out(uint16_t port, uint8_t value);
uint8_t port_in(uint16_t port);
bool port_needs_bus_waits();

}  // namespace platform
