#pragma once
// The blocking millisecond wait. The program installs the sample clock (a wait
// renders exactly that much audio); tests install a virtual clock.
#include <cstdint>

namespace platform {

// The longest wait taken in one step: longer waits go in steps of this.
inline constexpr uint16_t kMaxDelayStepMs = 60000;

class DelayBackend {
 public:
  virtual ~DelayBackend() = default;
  virtual void delay(uint16_t ms) = 0;
  // Program time: the sum of all waits so far, in ms.
  virtual uint64_t elapsed_ms() const = 0;
};

// nullptr installs a clock that only counts.
void install_delay(DelayBackend* backend);
DelayBackend* installed_delay();

void delay(uint16_t ms);
uint64_t elapsed_ms();

}  // namespace platform
