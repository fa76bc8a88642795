#pragma once
// A virtual clock for tests: every wait is recorded and moves program time on
// at once.
#include <cstdint>
#include <numeric>
#include <vector>

#include "platform/delay.h"

namespace test_support {

class VirtualClock final : public platform::DelayBackend {
 public:
  void delay(uint16_t ms) override {
    waits_ms.push_back(ms);
    now_ms_ += ms;
  }
  uint64_t elapsed_ms() const override { return now_ms_; }

  // Forgets the waits so far; program time goes on from where it is.
  void clear() { waits_ms.clear(); }
  // Puts program time at t_ms without a wait, as if the program had been busy.
  void jump_to(uint64_t t_ms) { now_ms_ = t_ms; }
  uint64_t waited_ms() const { return std::accumulate(waits_ms.begin(), waits_ms.end(), uint64_t{0}); }

  std::vector<uint16_t> waits_ms;

 private:
  uint64_t now_ms_ = 0;
};

// Installs a delay backend for the lifetime of a scope.
class ScopedDelay {
 public:
  explicit ScopedDelay(platform::DelayBackend* backend) : previous_(platform::installed_delay()) {
    platform::install_delay(backend);
  }
  ~ScopedDelay() { platform::install_delay(previous_); }
  ScopedDelay(const ScopedDelay&) = delete;
  ScopedDelay& operator=(const ScopedDelay&) = delete;

 private:
  platform::DelayBackend* previous_;
};

}  // namespace test_support
