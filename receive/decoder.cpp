/*
 * Decodes audio as it arrives, in three modes. push() cuts the input into pieces, and after each
 * the new baseband joins z and step() runs: listen() finds a signal and starts acquiring,
 * acquire() looks for the setting and timing once enough is held, and read() then draws glyphs and
 * turns them into events until silence ends the line. Positions are absolute baseband sample
 * numbers, so z_first must move whenever the front of z is dropped. finish() reads out what
 * remains, after which more input is ignored.
 */
#include "receive/decoder.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "receive/decoder_acquire.h"
#include "receive/decoder_baseband.h"
#include "receive/decoder_reader.h"
#include "receive/decoder_rows.h"

namespace receive {

namespace {

// Listening for a signal: spectra of 0.32 s; a frame holds a signal when a
// bin within reach of the grids stands far above the median bin (noise
// alone puts one of the hundreds of bins there about once in an hour).
constexpr int kFrame = 512;
constexpr double kActiveOverMedian = 20.0;
constexpr int64_t kPreRoll = static_cast<int64_t>(kBasebandHz);        // kept before a signal starts
constexpr int64_t kHistory = 2 * static_cast<int64_t>(kBasebandHz);    // kept while idle
// Before the setting is known, a transmission is over after this much
// silence: more than a space and a leading gap at the slowest setting.
constexpr double kAcquireSilenceS = 9.0;
constexpr double kLineGapS = 5.0;
constexpr int kLineGapColumns = kSpaceColumns + kLeadingGapColumns + 1;
// Characters of signal to find the setting from.
constexpr int kAcquireChars = 8;
constexpr int kColumnsPerChar = 14;
constexpr double kShortestAcquireS = 3.0;
// Input is taken in pieces of this many samples, so that the bins are made
// only as the reading needs them and follow the offset as it is tracked.
constexpr size_t kPiece = 2048;
// Frequency loop.
constexpr double kOffsetGain = 0.3;
constexpr double kDriftGain = 0.05;
constexpr double kMaxDriftHzPerS = 0.1;

int64_t samples_of(double s) { return static_cast<int64_t>(s * kBasebandHz); }

}  // namespace

struct Decoder::State {
  explicit State(const DecoderConfig& c) : config(c), baseband(c.input_rate_hz) {
    frame_buf = fftwf_alloc_complex(kFrame);
    frame_plan = fftwf_plan_dft_1d(kFrame, frame_buf, frame_buf, FFTW_FORWARD, FFTW_ESTIMATE);
    for (int i = 0; i < kFrame; ++i)
      window[static_cast<size_t>(i)] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / (kFrame - 1)));
    // Bins within reach of every grid the request allows.
    const double lo = 900.0 - config.offset_range_hz - 20.0, hi = 1260.0 + config.offset_range_hz + 20.0;
    for (int k = 0; k < kFrame; ++k) {
      // The upper half of the FFT's bins are the negative frequencies: bin 511 is one bin width
      // below the baseband's centre.
      const int signed_k = k < kFrame / 2 ? k : k - kFrame;
      const double f = kBasebandCentreHz + signed_k * kBasebandHz / kFrame;
      if (f >= lo && f <= hi) in_band.push_back(k);
    }
  }
  ~State() {
    fftwf_destroy_plan(frame_plan);
    fftwf_free(frame_buf);
  }

  enum class Mode { kIdle, kAcquiring, kDecoding };

  DecoderConfig config;
  Baseband baseband;
  std::vector<std::complex<float>> z;  // baseband, z[0] is sample z_first
  int64_t z_first = 0;
  int64_t z_end() const { return z_first + static_cast<int64_t>(z.size()); }
  std::vector<std::complex<float>> fresh;

  // Listening.
  fftwf_complex* frame_buf;
  fftwf_plan frame_plan;
  std::array<float, kFrame> window{};
  std::vector<int> in_band;
  std::vector<float> frame_power;
  int64_t next_frame = 0;
  int64_t last_active_end = -1;  // end of the last frame with a signal

  Mode mode = Mode::kIdle;
  int64_t tx_start = 0;

  // Reading.
  Acquired acq;
  Geometry geo;
  std::unique_ptr<RowBank> bank;
  RowBins bins;
  std::unique_ptr<GlyphReader> reader;
  double offset_hz = 0.0, drift_hz_per_s = 0.0, offset_at_ms = 0.0;
  bool line_has_text = false;
  std::string line;
  std::vector<DecodeEvent> events;
  bool finished = false;

  void listen();
  void step(bool at_end);
  void start_reading(const Acquired& a);
  void read(bool final);
  void end_line();
  double acquire_seconds();
  int speed_seen = 1;
  int64_t speed_seen_at = -1;  // buffer length when it was last looked at
  void emit(const ReadGlyph& g);
};

void Decoder::State::listen() {
  while (next_frame + kFrame <= z_end()) {
    const std::complex<float>* f = z.data() + (next_frame - z_first);
    for (int i = 0; i < kFrame; ++i) {
      frame_buf[i][0] = f[i].real() * window[static_cast<size_t>(i)];
      frame_buf[i][1] = f[i].imag() * window[static_cast<size_t>(i)];
    }
    fftwf_execute(frame_plan);
    frame_power.resize(kFrame);
    for (int k = 0; k < kFrame; ++k)
      frame_power[static_cast<size_t>(k)] = frame_buf[k][0] * frame_buf[k][0] + frame_buf[k][1] * frame_buf[k][1];
    float peak = 0.0f;
    for (int k : in_band) peak = std::max(peak, frame_power[static_cast<size_t>(k)]);
    // nth_element reorders frame_power, so bin numbers mean nothing after it and the peak has to
    // be taken first.
    std::nth_element(frame_power.begin(), frame_power.begin() + kFrame / 2, frame_power.end());
    const float median = frame_power[kFrame / 2];
    if (peak > kActiveOverMedian * median && peak > 0.0f) {
      // Kept up in every mode: step() uses it to end an acquisition and a line, not only to start
      // them.
      last_active_end = next_frame + kFrame;
      if (mode == Mode::kIdle) {
        mode = Mode::kAcquiring;
        // The pre-roll cannot reach back past z_first, since tx_start is used to index z.
        tx_start = std::max(z_first, next_frame - kPreRoll);
        speed_seen_at = -1;
      }
    }
    // Frames overlap by half, so a signal that falls on the faded edge of one window is near the
    // middle of the next.
    next_frame += kFrame / 2;
  }
}

// How much signal to hold before trying to acquire: 1 s plus 8 characters of 14 columns, and at
// least 3 s. Columns of 50 ms give 1 + 8 * 14 * 0.05 = 6.6 s; columns of 10 ms give 2.12 s, raised
// to 3.
double Decoder::State::acquire_seconds() {
  if (config.setting)
    return std::max(kShortestAcquireS, 1.0 + kAcquireChars * kColumnsPerChar * config.setting->column_ms() / 1000.0);
  // The speed setting from the spectrum, looked at again every second.
  const int64_t have = z_end() - tx_start;
  if (have < samples_of(kShortestAcquireS)) return kShortestAcquireS;
  // speed_seen_at is negative for each new transmission, which forces a first look; after that the
  // cached speed serves until another second has come in.
  if (have - speed_seen_at >= samples_of(1.0) || speed_seen_at < 0) {
    const int speed = strongest_speed(z.data() + (tx_start - z_first), static_cast<size_t>(have));
    speed_seen = std::max(1, speed);
    speed_seen_at = have;
  }
  return std::max(kShortestAcquireS,
                  1.0 + kAcquireChars * kColumnsPerChar * DecodeSetting{speed_seen, false, false}.column_ms() / 1000.0);
}

void Decoder::State::start_reading(const Acquired& a) {
  acq = a;
  geo = geometry_for(a.setting);
  // The acquired column length replaces the one from geometry_for(), so the reading keeps to what
  // was measured.
  geo.column_ms = a.column_ms;
  // Rounded up so that bin n starts at sample n * bin_samples and nothing before tx_start is asked
  // for: with 8 samples a bin, 1605 gives bin 201, sample 1608.
  const int64_t first_bin = (tx_start + geo.bin_samples - 1) / geo.bin_samples;
  bank = std::make_unique<RowBank>(a.setting.row_pitches_hz(), a.offset_hz, geo.bin_samples, geo.box_bins,
                                   first_bin * geo.bin_samples);
  bins.reset(first_bin);
  offset_hz = a.offset_hz;
  drift_hz_per_s = 0.0;
  offset_at_ms = static_cast<double>(tx_start) * 1000.0 / kBasebandHz;
  ReaderParams p;
  p.setting = a.setting;
  p.geo = geo;
  p.levels = a.levels;
  p.t0_ms = a.t0_ms;
  // The buffer may begin inside the first glyph's leading gap.
  p.first_column =
      static_cast<int64_t>(std::floor((static_cast<double>(first_bin) * geo.bin_ms - a.t0_ms) / a.column_ms)) -
      kLeadingGapColumns;
  reader = std::make_unique<GlyphReader>(p, &bins);
  line.clear();
  line_has_text = false;
  mode = Mode::kDecoding;
}

void Decoder::State::emit(const ReadGlyph& g) {
  DecodedChar base;
  base.setting = acq.setting;
  base.offset_hz = bank->offset_at_bin(bins.end() - 1);
  base.column_ms = reader->column_ms();
  if (line_has_text) {
    // Dark columns become whole spaces, the rest being dropped by the division, and the times
    // count back from the glyph: of two spaces the first starts two space widths and a leading gap
    // before start_ms, the second one width and the gap.
    for (int i = 0; i < g.dark_columns / kSpaceColumns; ++i) {
      DecodedChar space = base;
      space.c = ' ';
      space.time_s = (g.start_ms - (kLeadingGapColumns + (g.dark_columns / kSpaceColumns - i) * kSpaceColumns) *
                                        base.column_ms) / 1000.0;
      space.confidence = 1.0;
      events.push_back({DecodeEvent::Kind::kChar, space});
      line += ' ';
    }
  }
  DecodedChar c = base;
  c.c = static_cast<char>(g.code);
  c.time_s = g.start_ms / 1000.0;
  c.confidence = g.confidence;
  c.heard = g.heard;
  c.cells_off = g.cells_off;
  events.push_back({DecodeEvent::Kind::kChar, c});
  line += c.c;
  line_has_text = true;
}

void Decoder::State::read(bool final) {
  while (auto g = reader->next(final)) {
    // The pitch error was measured against the offset the glyph's bins were
    // made with; the loop follows the offset and how fast it drifts.
    const int64_t at_bin = static_cast<int64_t>(g->start_ms / geo.bin_ms);
    const double measured = bank->offset_at_bin(at_bin) + g->frequency_error_hz;
    // With an offset of 10 Hz drifting 0.05 Hz/s, a glyph 4 s later is predicted at 10.2. Measured
    // at 10.7, the innovation is 0.5: the offset becomes 10.2 + 0.3 * 0.5 = 10.35 and the drift
    // 0.05 + 0.05 * 0.5 / 4 = 0.05625.
    const double predicted = offset_hz + drift_hz_per_s * (g->start_ms - offset_at_ms) / 1000.0;
    const double innovation = measured - predicted;
    const double dt_s = std::max(1e-3, (g->start_ms - offset_at_ms) / 1000.0);
    offset_hz = predicted + kOffsetGain * innovation;
    // Dividing by at least 1 s keeps glyphs in quick succession from turning a small pitch error
    // into a large drift.
    drift_hz_per_s = std::clamp(drift_hz_per_s + kDriftGain * innovation / std::max(dt_s, 1.0), -kMaxDriftHzPerS,
                                kMaxDriftHzPerS);
    offset_at_ms = g->start_ms;
    // The bank is already past this glyph's start, so the offset is carried forward to the next
    // sample it will take.
    const double now_ms = static_cast<double>(bank->next_sample()) * 1000.0 / kBasebandHz;
    bank->set_offset(offset_hz + drift_hz_per_s * (now_ms - offset_at_ms) / 1000.0, drift_hz_per_s);
    emit(*g);
  }
  // Bins the reading is done with.
  const double free_ms = reader->column_start_ms(reader->free_column());
  bins.drop_before(static_cast<int64_t>(free_ms / geo.bin_ms) - 8 * geo.box_bins);
}

void Decoder::State::end_line() {
  // The last glyphs come first: read() needs both reader and bank, and may add the text that makes
  // a line end due.
  if (reader) read(true);
  if (line_has_text) events.push_back({DecodeEvent::Kind::kLineEnd, {}});
  reader.reset();
  bank.reset();
  line.clear();
  line_has_text = false;
  mode = Mode::kIdle;
}

void Decoder::State::step(bool at_end) {
  // Listening goes first, so the mode and last_active_end below take in the newest samples.
  listen();
  const int64_t now = z_end();
  if (mode == Mode::kAcquiring) {
    const bool quiet = last_active_end < 0 || now - last_active_end > samples_of(kAcquireSilenceS);
    if (at_end || quiet || now - tx_start >= samples_of(acquire_seconds())) {
      AcquireRequest req;
      req.offset_range_hz = config.offset_range_hz;
      if (config.setting) {
        req.settings.push_back(*config.setting);
      } else {
        const int speed = strongest_speed(z.data() + (tx_start - z_first), static_cast<size_t>(now - tx_start));
        for (const DecodeSetting& s : all_settings())
          if (s.speed == speed) req.settings.push_back(s);
      }
      const Acquired a = req.settings.empty() ? Acquired{}
                                              : acquire(z.data() + (tx_start - z_first), static_cast<size_t>(now - tx_start),
                                                        tx_start, req);
      if (a.found) {
        start_reading(a);
      } else {
        // Nothing found: the next active frame starts a fresh attempt.
        mode = Mode::kIdle;
      }
    }
  }
  // Not an else: a reading that has just started takes the buffered signal from its start in this
  // same call.
  if (mode == Mode::kDecoding) {
    const int64_t from = bank->next_sample();
    if (now > from) bank->feed(z.data() + (from - z_first), static_cast<size_t>(now - from), bins);
    read(false);
    const double gap_s = std::max(kLineGapS, kLineGapColumns * reader->column_ms() / 1000.0);
    // Either sign of life holds the line open: the end of the last glyph read or a frame with a
    // signal.
    const double last_ms = std::max(reader->last_end_ms(), static_cast<double>(last_active_end) * 1000.0 / kBasebandHz);
    if (at_end || static_cast<double>(now) * 1000.0 / kBasebandHz - last_ms > gap_s * 1000.0) end_line();
  }
  // Forget what nothing needs any more.
  int64_t keep = now - kHistory;
  // Whatever is still to be read limits what may go: the acquisition from tx_start, the bank's
  // next sample, the next listening frame. Dropping these would make the offsets into z negative.
  if (mode == Mode::kAcquiring) keep = std::min(keep, tx_start);
  if (mode == Mode::kDecoding) keep = std::min(keep, bank->next_sample());
  keep = std::min(keep, next_frame);
  // Erasing moves all that stays, so it waits until more than 65536 samples can go at once.
  if (keep > z_first + 65536) {
    z.erase(z.begin(), z.begin() + (keep - z_first));
    z_first = keep;
  }
}

Decoder::Decoder(const DecoderConfig& config) : s_(std::make_unique<State>(config)) {}
Decoder::~Decoder() = default;

bool Decoder::ok() const { return s_->baseband.ok(); }
std::string Decoder::error() const { return ok() ? "" : "cannot convert the sample rate"; }

void Decoder::push(std::span<const int16_t> samples) {
  if (s_->finished) return;
  for (size_t at = 0; at < samples.size(); at += kPiece) {
    s_->fresh.clear();
    s_->baseband.push(samples.subspan(at, std::min(kPiece, samples.size() - at)), s_->fresh);
    s_->z.insert(s_->z.end(), s_->fresh.begin(), s_->fresh.end());
    s_->step(false);
  }
}

void Decoder::finish() {
  if (s_->finished) return;
  s_->fresh.clear();
  s_->baseband.flush(s_->fresh);
  s_->z.insert(s_->z.end(), s_->fresh.begin(), s_->fresh.end());
  s_->step(true);
  if (s_->mode == State::Mode::kDecoding) s_->end_line();
  s_->finished = true;
}

std::vector<DecodeEvent> Decoder::take_events() {
  std::vector<DecodeEvent> out;
  out.swap(s_->events);
  return out;
}

// The reference is to the live line: later input changes it, and the end of the line empties it.
const std::string& Decoder::current_line() const { return s_->line; }

}  // namespace receive
