#pragma once
// Ports 0x388/0x389 wired to the emulated chip. Every access costs a nominal
// ISA bus time, so a polling loop moves the chip's timers as on real hardware.
#include <cstdint>

#include "platform/opl2/opl2_chip.h"
#include "platform/ports.h"

namespace opl2 {

// Sees every register write as it reaches the chip (for register capture).
class WriteObserver {
 public:
  virtual ~WriteObserver() = default;
  virtual void on_register_write(uint8_t reg, uint8_t value) = 0;
};

class EmulatedPorts final : public platform::PortBackend {
 public:
  static constexpr uint64_t kBusAccessNs = 1000;  // about one ISA access

  explicit EmulatedPorts(Chip& chip) : chip_(chip) {}
  void set_observer(WriteObserver* observer) { observer_ = observer; }

  void out(uint16_t port, uint8_t value) override;
  uint8_t in(uint16_t port) override;
  // The emulation takes each write at once.
  bool needs_bus_waits() const override { return false; }

 private:
  Chip& chip_;
  WriteObserver* observer_ = nullptr;
  uint8_t address_ = 0;
};

}  // namespace opl2
