#pragma once
// A port backend that records every access, and decodes register writes
// (address write to 0x388 followed by a data write to 0x389).
#include <cstdint>
#include <utility>
#include <vector>

#include "platform/ports.h"

namespace test_support {

struct PortAccess {
  bool read;
  uint16_t port;
  uint8_t value;
  bool operator==(const PortAccess&) const = default;
};

struct RegWrite {
  int reg;
  uint8_t value;
  bool operator==(const RegWrite&) const = default;
};

class RecordingPort final : public platform::PortBackend {
 public:
  explicit RecordingPort(bool needs_waits = false, uint8_t read_value = 0x00)
      : needs_waits_(needs_waits), read_value_(read_value) {}

  void out(uint16_t port, uint8_t value) override {
    accesses.push_back({false, port, value});
    if (port == 0x388) address_ = value;
    if (port == 0x389) writes.push_back({address_, value});
  }
  uint8_t in(uint16_t port) override {
    accesses.push_back({true, port, read_value_});
    return read_value_;
  }
  bool needs_bus_waits() const override { return needs_waits_; }

  void clear() {
    accesses.clear();
    writes.clear();
  }

  std::vector<PortAccess> accesses;
  std::vector<RegWrite> writes;

 private:
  bool needs_waits_;
  uint8_t read_value_;
  int address_ = -1;
};

// Installs a backend for the lifetime of a scope.
class ScopedPorts {
 public:
  explicit ScopedPorts(platform::PortBackend* backend) : previous_(platform::installed_ports()) {
    platform::install_ports(backend);
  }
  ~ScopedPorts() { platform::install_ports(previous_); }
  ScopedPorts(const ScopedPorts&) = delete;
  ScopedPorts& operator=(const ScopedPorts&) = delete;

 private:
  platform::PortBackend* previous_;
};

}  // namespace test_support
