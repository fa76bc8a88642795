#pragma once
// The emulated chip wired up as the program wires it: ports 0x388/0x389 on the
// chip, the sample clock as the millisecond wait, every rendered sample kept
// in memory.
#include <cstddef>
#include <cstdint>

#include "fm/fm_driver.h"
#include "platform/opl2/emulated_ports.h"
#include "platform/opl2/opl2_chip.h"
#include "platform/sample_clock.h"
#include "support/memory_sink.h"
#include "support/recording_port.h"
#include "support/virtual_clock.h"

namespace test_support {

class ChipRig {
 public:
  ChipRig() {
    clock.add_sink(&sink);
    fm_clear_shadows();
  }
  ~ChipRig() { fm_clear_shadows(); }
  ChipRig(const ChipRig&) = delete;
  ChipRig& operator=(const ChipRig&) = delete;

  // Start-up as the program does it: detect the chip, reset it and load the
  // MT Hell voice on channels 0 to 6.
  void start_up() {
    fm_setup();
    fm_set_tones(2);
  }

  // The first sample at program time t_ms (the clock's own rounding).
  static size_t sample_at(uint64_t t_ms) {
    return static_cast<size_t>((t_ms * opl2::kSampleRateHz + 500) / 1000);
  }

  opl2::Chip chip;
  opl2::EmulatedPorts ports{chip};
  MemorySink sink;
  platform::SampleClock clock{&chip};

 private:
  ScopedPorts scoped_ports_{&ports};
  ScopedDelay scoped_delay_{&clock};
};

}  // namespace test_support
