#pragma once
// Where rendered audio goes. The chip renders mono 16-bit samples at its native
// rate; every sink takes them at that rate and converts as it needs to.
#include <cstddef>
#include <cstdint>
#include <span>

namespace platform {

inline constexpr uint32_t kChipRateHz = 49716;  // 3 579 545 Hz / 72

class AudioSink {
 public:
  virtual ~AudioSink() = default;
  // Takes samples at kChipRateHz. A device sink blocks at the sound card's pace.
  virtual void write(std::span<const int16_t> samples) = 0;
  // Flushes and completes the output (drains a device, finalises a file).
  virtual void finish() {}
  // True when the sink itself paces the program (a sound card); the clock then
  // does no pacing of its own.
  virtual bool paces() const { return false; }
};

// Something that produces samples: the emulated chip, or silence.
class AudioSource {
 public:
  virtual ~AudioSource() = default;
  virtual void render(int16_t* out, size_t n) = 0;
};

}  // namespace platform
