#pragma once
// What a capture device's thread leaves for the program: the first channel
// (mono, or the left) of what the device delivered, in a ring the program
// empties, and the counts that show whether anything was lost on the way.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>

#include "platform/audio/device_ring.h"
#include "platform/audio/sdl_device.h"

namespace audio {

struct CaptureState final : DeviceState {
  std::optional<DeviceRing> ring;
  int channels = 1;
  std::atomic<uint64_t> overruns{0};  // frames dropped: the ring was full
  std::atomic<uint64_t> holes{0};     // frames the server had not got, delivered as silence

  // The device thread: `frames` frames of `channels` interleaved samples
  // (nullptr: silence). device_frames counts them, whether muted or not.
  void deliver(const int16_t* in, size_t frames) {
    if (!muted.load(std::memory_order_acquire)) {
      const size_t ch = static_cast<size_t>(channels);
      int16_t first[256];
      for (size_t done = 0; done < frames;) {
        const size_t n = std::min(frames - done, std::size(first));
        for (size_t i = 0; i < n; ++i) first[i] = in ? in[(done + i) * ch] : int16_t{0};
        const size_t pushed = ring->push(first, n);
        if (pushed < n) overruns.fetch_add(n - pushed, std::memory_order_relaxed);
        done += n;
      }
    }
    device_frames.fetch_add(frames, std::memory_order_release);
  }
};

}  // namespace audio
