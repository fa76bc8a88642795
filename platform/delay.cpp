/*
 * Forwards waits and time queries to one shared backend, at first a clock that adds up waits
 * without blocking.
 */
#include "platform/delay.h"

namespace platform {
namespace {

class CountingClock final : public DelayBackend {
 public:
  void delay(uint16_t ms) override { total_ms_ += ms; }
  uint64_t elapsed_ms() const override { return total_ms_; }

 private:
  uint64_t total_ms_ = 0;
};

CountingClock counting_clock;
DelayBackend* backend = &counting_clock;

}  // namespace

// Ownership stays with the caller, so b must outlive its installation; the counting clock keeps
// its total across swaps.
void install_delay(DelayBackend* b) { backend = b ? b : &counting_clock; }
DelayBackend* installed_delay() { return backend; }
void delay(uint16_t ms) { backend->delay(ms); }
uint64_t elapsed_ms() { return backend->elapsed_ms(); }

}  // namespace platform
