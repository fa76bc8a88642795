#include "receive/tape/tape_analyser.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/audio/fft.h"

namespace receive {

namespace {

// Window length in units of 1 / spacing: 1.75 keeps a dark row between two
// lit ones and a dark column between two lit ones about 18 dB down when the
// column lasts 1 / spacing (Normal Text Mode at every speed setting); 2 puts
// the next row on the window's first null where columns are longer.
constexpr double kShortestWindowSpacings = 1.75;
constexpr double kLongestWindowSpacings = 2.0;
// The longest window of any setting (speed setting 4, Big Text Mode: 400 ms).
constexpr size_t kRingSamples = kTapeRateHz / 2;

}  // namespace

TapeAnalyser::TapeAnalyser(const RxSetting& setting) : setting_(setting), ring_(kRingSamples, 0.0f) {
  build_tables();
  next_due_ = hop_samples_ / 2 + window_len_ / 2;
}

void TapeAnalyser::set_setting(const RxSetting& setting) {
  const bool new_lattice = setting.column_ms() != setting_.column_ms() || setting.speed != setting_.speed;
  setting_ = setting;
  build_tables();
  if (new_lattice) {
    // The window reaches back over audio already heard: the first column of
    // the new lattice is due half a column and half a window from here.
    pushed_ = 0;
    column_ = 0;
    next_due_ = hop_samples_ / 2 + window_len_ / 2;
  }
}

void TapeAnalyser::build_tables() {
  const double rate = kTapeRateHz;
  const double spacing = setting_.spacing_hz();
  const double column_s = setting_.column_ms() / 1000.0;
  const double window_s =
      std::clamp(column_s, kShortestWindowSpacings / spacing, kLongestWindowSpacings / spacing);
  window_len_ = std::min(kRingSamples, static_cast<size_t>(std::lround(window_s * rate)));
  hop_samples_ = static_cast<uint32_t>(std::lround(column_s * rate));
  cos_table_.resize(window_len_ * kColumnPixels);
  sin_table_.resize(window_len_ * kColumnPixels);
  linear_.resize(window_len_);
  double window_sum = 0;
  const std::vector<double> window = audio::hann_centred(window_len_);
  for (size_t i = 0; i < window_len_; ++i) window_sum += window[i];
  for (int p = 0; p < kColumnPixels; ++p) {
    const double f = setting_.position_hz(pixel_row_position(p));
    pixel_hz_[static_cast<size_t>(p)] = f;
    const double w = 2 * std::numbers::pi * f / rate;
    for (size_t i = 0; i < window_len_; ++i) {
      cos_table_[static_cast<size_t>(p) * window_len_ + i] = static_cast<float>(window[i] * std::cos(w * i));
      sin_table_[static_cast<size_t>(p) * window_len_ + i] = static_cast<float>(window[i] * std::sin(w * i));
    }
  }
  // A full-scale sine gives |X| = amplitude * sum(window) / 2.
  const double full = 32768.0 * window_sum / 2;
  power_ref_ = static_cast<float>(full * full);
}

void TapeAnalyser::write(std::span<const int16_t> samples, std::vector<TapeColumn>& out) {
  for (const int16_t s : samples) {
    ring_[ring_pos_] = s;
    if (++ring_pos_ == ring_.size()) ring_pos_ = 0;
    if (++pushed_ == next_due_) {
      take_column(out.emplace_back());
      ++column_;
      next_due_ = column_ * hop_samples_ + hop_samples_ / 2 + window_len_ / 2;
    }
  }
}

void TapeAnalyser::take_column(TapeColumn& out) {
  // The window's samples oldest first: they end just before ring_pos_.
  const size_t n = window_len_;
  size_t from = (ring_pos_ + ring_.size() - n) % ring_.size();
  for (size_t i = 0; i < n; ++i) {
    linear_[i] = ring_[from];
    if (++from == ring_.size()) from = 0;
  }
  for (int p = 0; p < kColumnPixels; ++p) {
    const float* c = &cos_table_[static_cast<size_t>(p) * n];
    const float* s = &sin_table_[static_cast<size_t>(p) * n];
    float re = 0, im = 0;
    for (size_t i = 0; i < n; ++i) {
      re += linear_[i] * c[i];
      im += linear_[i] * s[i];
    }
    const float power = re * re + im * im;
    out[static_cast<size_t>(p)] =
        power > 0 ? std::max(kSilenceDb, 10.0f * std::log10(power / power_ref_)) : kSilenceDb;
  }
}

}  // namespace receive
