#pragma once
// Something that produces samples: the emulated chip, or silence. The program's
// clock counts time in the samples its source renders.
#include <cstddef>
#include <cstdint>

namespace platform {

class AudioSource {
 public:
  virtual ~AudioSource() = default;
  virtual void render(int16_t* out, size_t n) = 0;
  // Samples per second of what render() produces.
  virtual uint32_t rate_hz() const = 0;
};

}  // namespace platform
