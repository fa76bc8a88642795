#pragma once
// Signals heard and not read: the listening frames' spectra over the whole
// flat band, gathered per stretch of signal (a stretch ends after 5 s
// without any), and the stretches in which nothing was read. A reply that
// lies outside the offsets the reading searches is heard here, and where it
// lies tells the operator how far to widen the search.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace receive {

struct UnreadSignal {
  double lowest_hz = 0.0;   // the lowest tone that stood out, in the audio
  double highest_hz = 0.0;  // and the highest
  double offset_hz = 0.0;   // how far off its grid it lies
  int grid = 0;             // which of the grids asked about fits it best
};

class UnreadSignals {
 public:
  // frame_size bins over baseband_hz around centre_hz, in FFT order.
  UnreadSignals(int frame_size, double baseband_hz, double centre_hz);

  // One listening frame from baseband sample start, with its median bin.
  void frame(int64_t start, std::span<const float> power, float median);
  // Text was read that began at baseband sample at.
  void read_at(int64_t at);
  // What stood out in the stretches nothing was read in, and the grid and
  // offset (within the flat band) that gather the most of it on their rows;
  // none when every stretch was read or nothing was heard.
  std::optional<UnreadSignal> unread(std::span<const std::array<double, 9>> grids) const;

 private:
  struct Stretch {
    int64_t start = 0, end = 0;
    std::vector<float> power;  // summed over its frames with a signal, per flat bin
    bool read = false;
  };
  int frame_size_;
  double baseband_hz_, centre_hz_;
  std::vector<int> flat_;  // the bins of the flat band
  std::vector<Stretch> stretches_;
};

}  // namespace receive
