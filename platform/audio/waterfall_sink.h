#pragma once
// Paints the rendered signal as a receiving station's waterfall shows it, into
// a PNG: time runs left to right, frequency upward, over the band of the tone
// grid with a margin, tones bright on a dark ground, so the glyph rows read as
// text. In LSB Mode (`flip`) the audio axis is turned over, which is the
// radio-frequency view, and the text stands upright again.
//
// The spectrum is taken as the samples arrive; only pixel columns are kept.
// The Hann window balances rows against columns:
//   window = clamp(column time, 1.75 / spacing, 2 / spacing)
// In Normal Text Mode a column lasts 1 / spacing at every speed setting, so
// the window is 1.75 columns long: a dark row between two lit ones and a dark
// column between two lit ones both stay about 18 dB down. Where columns are
// longer (Big Text Mode) the window grows to 2 / spacing, which puts the next
// row on its first null. Each glyph column is 4 pixel columns wide and each
// tone spacing 8 pixel rows tall; the band reaches 1.5 spacings beyond the
// outer rows as the chip sounds them (0.57 % below the requested frequency).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio/fft.h"
#include "platform/audio_sink.h"
#include "platform/opl2/chip_rate.h"

namespace audio {

struct WaterfallConfig {
  double lowest_hz = 900;      // lowest grid frequency, as requested from the chip
  double highest_hz = 1220;    // highest grid frequency, as requested
  double spacing_hz = 40;   // between adjacent tone rows: 40, 20, 10 or 5
  double column_ms = 25;    // one glyph column: 25 to 600
  bool flip = false;        // LSB Mode: lowest audio frequency at the top
  double rate_hz = opl2::kSampleRateHz;  // of the samples written (the chip's, or a received signal's)
};

class WaterfallSink final : public platform::AudioSink {
 public:
  static constexpr int kPixelsPerSpacing = 8;
  static constexpr int kPixelsPerColumn = 4;
  // Past this width two pixel columns are folded into one (keeping the
  // brighter), and from then on each pixel column covers twice the time.
  static constexpr int kMaxWidth = 16384;
  static constexpr double kRangeDb = 50;  // brightest pixel down to black

  explicit WaterfallSink(const WaterfallConfig& config);
  ~WaterfallSink() override;
  WaterfallSink(const WaterfallSink&) = delete;
  WaterfallSink& operator=(const WaterfallSink&) = delete;

  // Checks the settings and that the file can be written (the picture goes
  // into it at finish(), whole: under a name of its own beside it that takes
  // the final name once complete). On failure returns false with one line in
  // `error`.
  bool open(const char* path, std::string& error);

  void write(std::span<const int16_t> samples) override;
  // Takes the spectrum of the last samples and writes the PNG. A picture that
  // cannot be written whole leaves no file of that name behind (one that was
  // there before stays as it was). Further calls do nothing.
  void finish() override;
  // Ends the picture without writing it: no file is made. Further calls of
  // finish() do nothing.
  void discard();

  // The failure to write the picture, empty while all is well.
  const std::string& error() const { return error_; }
  bool failed() const { return !error_.empty(); }

  // Picture geometry: rows counted from the top.
  int height() const { return height_; }
  int width() const { return static_cast<int>(width_); }
  double frequency_at_row(int y) const;
  double seconds_per_pixel() const;
  size_t window_samples() const { return window_len_; }
  size_t fft_size() const { return fft_size_; }

 private:
  void push(float sample);
  void take_column();
  // `last`: the end of the run, store the pending column however full.
  void store_column(bool last);
  bool write_png();
  void release();

  WaterfallConfig config_;
  std::string path_;
  std::string target_;  // the file that takes the finished picture; empty: written in place
  bool opened_ = false;
  std::FILE* file_ = nullptr;  // the open picture while it is written
  int height_ = 0;
  size_t window_len_ = 0;
  size_t fft_size_ = 0;
  double hop_samples_ = 0;
  double top_hz_ = 0, bottom_hz_ = 0, pixel_hz_ = 0;

  std::vector<float> window_;      // Hann
  std::vector<float> ring_;        // the last window_len_ samples
  size_t ring_pos_ = 0;            // oldest sample, next to be overwritten
  uint64_t pushed_ = 0;            // samples in, padding at the end included
  uint64_t audio_samples_ = 0;     // samples given to write()
  uint64_t next_column_ = 0;       // index of the next spectrum to take
  uint64_t next_column_end_ = 0;   // pushed_ count at which it is due
  std::vector<size_t> row_bin_;    // per row: FFT bin below the row's frequency
  std::vector<float> row_frac_;    //          and the fraction toward the next
  std::unique_ptr<RealFft> fft_;   // of fft_size_ points
  float power_ref_ = 1;            // power of a full-scale sine's peak bin

  // Levels in half dB below full scale (0 loudest, 255 silence), column-major.
  std::vector<uint8_t> pixels_;
  size_t width_ = 0;
  std::vector<uint8_t> pending_;   // the pixel column being folded together
  uint32_t pending_count_ = 0;
  uint32_t fold_ = 1;              // spectra per pixel column
  std::string error_;
};

}  // namespace audio
