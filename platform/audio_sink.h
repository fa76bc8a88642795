#pragma once
// Where rendered audio goes: mono 16-bit samples at the rate of the source that
// feeds the clock; every sink converts as it needs to.
#include <cstdint>
#include <span>

namespace platform {

class AudioSink {
 public:
  virtual ~AudioSink() = default;
  // Takes samples at the source's rate. A device sink blocks at the sound card's pace.
  virtual void write(std::span<const int16_t> samples) = 0;
  // Flushes and completes the output (drains a device, finalises a file).
  virtual void finish() {}
  // The program is about to stand still for a while (a stop of job
  // control): plays out what is held, then stays silent until the next
  // write (a sound card). A file needs nothing.
  virtual void rest() {}
  // True when the sink itself paces the program (a sound card); the clock then
  // does no pacing of its own.
  virtual bool paces() const { return false; }
};

}  // namespace platform
