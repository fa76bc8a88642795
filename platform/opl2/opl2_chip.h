#pragma once
// A software YM3812 (OPL2). Zero I/O: time moves only when the host renders
// samples or advances the bus clock.
#include <cstddef>
#include <cstdint>

#include "platform/audio_sink.h"

namespace opl2 {

inline constexpr uint32_t kMasterClockHz = 3579545;
inline constexpr uint32_t kSampleRateHz = platform::kChipRateHz;  // master clock / 72

class Chip final : public platform::AudioSource {
 public:
  Chip();

  // Power-on state: every register 0, silent, timers stopped.
  void reset();
  // One register write; it takes effect from the next rendered sample.
  void write_reg(uint8_t reg, uint8_t value);
  // The status register as port 0x388 reads it (bits 7 to 5: IRQ, T1, T2).
  uint8_t status() const;
  // Moves the chip's timers by bus time (port accesses) without rendering.
  void advance_ns(uint64_t ns);
  // Renders mono 16-bit samples at kSampleRateHz; timers advance with them.
  void render(int16_t* out, size_t n) override;

 private:
  // (implementation state to be defined)
};

}  // namespace opl2
