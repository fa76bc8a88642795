#pragma once
// A single-producer, single-consumer ring of mono samples between the program
// (which pushes) and the sound card's callback (which pops). Neither side
// locks or allocates; positions only grow, so size() is their difference.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace audio {

class DeviceRing {
 public:
  explicit DeviceRing(size_t capacity) : buf_(capacity) {}

  size_t capacity() const { return buf_.size(); }
  // Samples waiting; either side may ask.
  size_t size() const {
    return static_cast<size_t>(written_.load(std::memory_order_acquire) - read_.load(std::memory_order_acquire));
  }

  // Producer: copies as much of in[0..n) as there is room for; returns how much.
  size_t push(const int16_t* in, size_t n) {
    const uint64_t w = written_.load(std::memory_order_relaxed);
    const uint64_t r = read_.load(std::memory_order_acquire);
    n = std::min(n, buf_.size() - static_cast<size_t>(w - r));
    for (size_t done = 0; done < n;) {
      const size_t at = static_cast<size_t>((w + done) % buf_.size());
      const size_t run = std::min(n - done, buf_.size() - at);
      std::copy_n(in + done, run, buf_.begin() + static_cast<ptrdiff_t>(at));
      done += run;
    }
    written_.store(w + n, std::memory_order_release);
    return n;
  }

  // Consumer: hands up to n samples, oldest first, to `take(const int16_t*, count)`
  // in at most two runs; returns how many were taken.
  template <typename Take>
  size_t pop(size_t n, Take&& take) {
    const uint64_t r = read_.load(std::memory_order_relaxed);
    const uint64_t w = written_.load(std::memory_order_acquire);
    n = std::min(n, static_cast<size_t>(w - r));
    for (size_t done = 0; done < n;) {
      const size_t at = static_cast<size_t>((r + done) % buf_.size());
      const size_t run = std::min(n - done, buf_.size() - at);
      take(buf_.data() + at, run);
      done += run;
    }
    read_.store(r + n, std::memory_order_release);
    return n;
  }

 private:
  std::vector<int16_t> buf_;
  std::atomic<uint64_t> written_{0};
  std::atomic<uint64_t> read_{0};
};

}  // namespace audio
