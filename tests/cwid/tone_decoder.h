#pragma once
// Reads a keyed tone back from audio: the level of one frequency in short
// hops (Goertzel), the spans where it stands above a threshold, and the Morse
// signs those spans spell.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <span>
#include <string>
#include <vector>

#include "platform/audio_sink.h"
#include "platform/opl2/chip_rate.h"
#include "support/goertzel.h"
#include "support/memory_sink.h"

namespace cwid_test {

using test_support::MemorySink;

// Amplitude of freq_hz in a block of samples (a steady sine of amplitude A at
// that frequency gives about A).
inline double goertzel_amplitude(std::span<const int16_t> block, double freq_hz, double rate_hz) {
  return block.empty() ? 0.0 : test_support::tone_amplitude(block, freq_hz, rate_hz);
}

// The level every hop_ms, each from a window centred on the hop. The window
// spans a whole number of periods of the tone: then a steady tone reads
// steady, without the ripple a partial period leaves.
struct LevelTrack {
  double hop_ms;
  std::vector<double> level;
};

inline LevelTrack tone_level(std::span<const int16_t> samples, double freq_hz, double hop_ms,
                             int window_periods) {
  const double rate_hz = opl2::kSampleRateHz;
  const auto half = static_cast<long>(std::lround(window_periods * rate_hz / freq_hz / 2.0));
  LevelTrack track{hop_ms, {}};
  const auto n = static_cast<long>(samples.size());
  for (long k = 0;; ++k) {
    const auto centre = static_cast<long>(std::lround(static_cast<double>(k) * hop_ms * rate_hz / 1000.0));
    if (centre >= n) break;
    const long from = std::max(0L, centre - half);
    const long to = std::min(n, centre + half);
    track.level.push_back(goertzel_amplitude(samples.subspan(static_cast<size_t>(from),
                                                             static_cast<size_t>(to - from)),
                                             freq_hz, rate_hz));
  }
  return track;
}

struct ToneSpan {
  double on_ms, off_ms;
};

// Spans where the level is at or above threshold; the crossings are placed
// between hops by linear interpolation.
inline std::vector<ToneSpan> tone_spans(const LevelTrack& track, double threshold) {
  std::vector<ToneSpan> spans;
  const std::vector<double>& l = track.level;
  auto crossing_ms = [&](size_t k) {  // between hop k-1 and hop k
    const double f = (threshold - l[k - 1]) / (l[k] - l[k - 1]);
    return (static_cast<double>(k - 1) + f) * track.hop_ms;
  };
  bool on = !l.empty() && l[0] >= threshold;
  if (on) spans.push_back({0.0, 0.0});
  for (size_t k = 1; k < l.size(); ++k) {
    const bool now_on = l[k] >= threshold;
    if (now_on && !on) spans.push_back({crossing_ms(k), 0.0});
    if (!now_on && on) spans.back().off_ms = crossing_ms(k);
    on = now_on;
  }
  if (on) spans.back().off_ms = static_cast<double>(l.size()) * track.hop_ms;
  return spans;
}

// Dots and dashes told apart by length, characters and words by the silence
// between them: signs as "-..", a word gap as " ".
struct MorseSplits {
  double dash_from_ms;       // a tone at least this long is a dash
  double next_char_from_ms;  // a silence at least this long ends the character
  double blank_from_ms;      // a silence at least this long holds a blank
};

inline std::vector<std::string> signs_of(const std::vector<ToneSpan>& spans, const MorseSplits& s) {
  std::vector<std::string> signs;
  for (size_t i = 0; i < spans.size(); ++i) {
    if (i == 0) {
      signs.emplace_back();
    } else {
      const double gap_ms = spans[i].on_ms - spans[i - 1].off_ms;
      if (gap_ms >= s.blank_from_ms) signs.emplace_back(" ");
      if (gap_ms >= s.next_char_from_ms) signs.emplace_back();
    }
    signs.back() += spans[i].off_ms - spans[i].on_ms >= s.dash_from_ms ? '-' : '.';
  }
  return signs;
}

}  // namespace cwid_test
