#include "platform/ports.h"

namespace platform {
namespace {

// Nothing answers: writes vanish, reads see the pulled-up data lines.
class FloatingBus final : public PortBackend {
 public:
  void out(uint16_t, uint8_t) override {}
  uint8_t in(uint16_t) override { return 0xFF; }
};

FloatingBus floating_bus;
PortBackend* backend = &floating_bus;

}  // namespace

void install_ports(PortBackend* b) { backend = b ? b : &floating_bus; }
PortBackend* installed_ports() { return backend; }
void port_out(uint16_t port, uint8_t value) { backend->out(port, value); }
uint8_t port_in(uint16_t port) { return backend->in(port); }
bool port_needs_bus_waits() { return backend->needs_bus_waits(); }

}  // namespace platform
