#include "receive/tape/band_search.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/audio/fft.h"

namespace receive {

namespace {

// Segments long enough that a tenth of a spacing is about one bin apart.
constexpr double kSegmentSpacings = 10.0;
// Energy just outside the grid counts against an offset this many times.
constexpr double kOutsideWeight = 1.5;
// Rows 0 and 1 sound only in the descender glyphs: text of capitals alone
// fits the grid a row or two higher as well, and those rows counting less
// keeps the grid where rows 2 to 8 carry the text.
constexpr double kDescenderRowWeight = 0.5;
// The best fit must hold this much more than a typical place in the band.
constexpr double kStandsOut = 4.0;  // 6 dB

size_t next_pow2(size_t n) {
  size_t p = 1;
  while (p < n) p <<= 1;
  return p;
}

// Averaged power spectrum of the audio (at least `segment` samples), bins
// rate / fft_size apart.
std::vector<double> spectrum(std::span<const int16_t> audio, size_t segment, size_t fft_size) {
  std::vector<double> power(fft_size / 2 + 1, 0.0);
  audio::RealFft fft(fft_size);
  float* in = fft.input();
  const std::complex<float>* out = fft.output();
  const std::vector<double> hann = audio::hann_centred(segment);
  std::vector<float> window(segment);
  for (size_t i = 0; i < segment; ++i) window[i] = static_cast<float>(hann[i]);
  const size_t hop = std::max<size_t>(segment / 2, 1);
  size_t segments = 0;
  for (size_t at = 0; at + segment <= audio.size(); at += hop) {
    std::fill(in, in + fft_size, 0.0f);
    for (size_t i = 0; i < segment; ++i) in[i] = audio[at + i] * window[i];
    fft.run();
    for (size_t b = 0; b < power.size(); ++b)
      power[b] += double(out[b].real()) * out[b].real() + double(out[b].imag()) * out[b].imag();
    ++segments;
  }
  for (double& p : power) p /= static_cast<double>(segments);
  return power;
}

}  // namespace

std::optional<double> find_band_offset(std::span<const int16_t> audio, const RxSetting& setting) {
  if (audio.empty()) return std::nullopt;
  const double rate = kTapeRateHz;
  const double spacing = setting.spacing_hz();
  const size_t segment = std::min(audio.size(), next_pow2(static_cast<size_t>(kSegmentSpacings / spacing * rate)));
  const size_t fft_size = 2 * next_pow2(segment);
  const std::vector<double> power = spectrum(audio, segment, fft_size);
  auto at = [&](double hz) {
    const double bin = hz * static_cast<double>(fft_size) / rate;
    const size_t b = static_cast<size_t>(bin);
    if (b + 1 >= power.size()) return 0.0;
    const double u = bin - static_cast<double>(b);
    return power[b] + u * (power[b + 1] - power[b]);
  };

  // Offsets measured from the grid our chip sounds.
  RxSetting grid = setting;
  grid.offset_hz = 0;
  double rows_hz[kToneRows + 2];
  for (int r = -1; r <= kToneRows; ++r) rows_hz[r + 1] = grid.position_hz(r);
  const double step = spacing / 10;
  const double from = kSearchLowestHz - grid.lowest_hz();
  const double to = kSearchHighestHz - grid.highest_hz();
  std::vector<double> inside;
  double best_score = -1e300, best_offset = 0, best_inside = 0;
  for (double o = std::ceil(from / step) * step; o <= to; o += step) {
    double in = 0;
    for (int r = 0; r < kToneRows; ++r) in += (r < 2 ? kDescenderRowWeight : 1.0) * at(rows_hz[r + 1] + o);
    const double outside = at(rows_hz[0] + o) + at(rows_hz[kToneRows + 1] + o);
    const double score = in - kOutsideWeight * outside;
    inside.push_back(in);
    if (score > best_score) {
      best_score = score;
      best_offset = o;
      best_inside = in;
    }
  }
  if (inside.empty()) return std::nullopt;
  std::nth_element(inside.begin(), inside.begin() + static_cast<ptrdiff_t>(inside.size() / 2), inside.end());
  const double typical = inside[inside.size() / 2];
  if (!(best_inside > kStandsOut * typical)) return std::nullopt;
  return std::round(best_offset / step) * step;
}

}  // namespace receive
