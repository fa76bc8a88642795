#include "receive/decode/decoder.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <functional>

#include "platform/audio/fft.h"
#include "receive/decode/decoder_acquire.h"
#include "receive/decode/decoder_baseband.h"
#include "receive/decode/decoder_carriers.h"
#include "receive/decode/decoder_drift.h"
#include "receive/decode/decoder_early.h"
#include "receive/decode/decoder_line_fit.h"
#include "receive/decode/decoder_reader.h"
#include "receive/decode/decoder_rows.h"
#include "receive/decode/morse_watch.h"
#include "receive/decode/station_level.h"
#include "receive/decode/unread_signal.h"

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
constexpr int kFadingSpaceSlack = 2;
// Characters of signal to find the setting from (fewer where they are slow).
constexpr int kAcquireChars = 8;
constexpr int kColumnsPerChar = 14;
constexpr double kShortestAcquireS = 3.0;
constexpr double kLongestAcquireS = 40.0;
// Input is taken in pieces of this many samples, so that the bins are made
// only as the reading needs them and follow the offset as it is tracked.
constexpr size_t kPiece = 2048;
// The tone offset is the line through the offsets the glyphs measure; its
// slope (the drift) counts from this many glyphs over this many seconds.
constexpr size_t kOffsetGlyphs = 16;
constexpr size_t kDriftGlyphs = 4;
constexpr double kDriftSpanS = 8.0;
constexpr double kMaxDriftHzPerS = 0.5;
// The bins ahead are made again once the offset they were made with is this
// far (in tone spacings) from the one now followed.
constexpr double kRemakeBinsSpacing = 0.04;
// Or once the grid's outer rows are this far from where the sender's clock
// puts them.
constexpr double kRemakeScaleSpacing = 0.01;
// A reading is taken once its first glyphs, this many cells of them, are
// heard as drawn but for this share of cells: a signal read on a grid one
// row off (it lies outside the offsets searched) or in the wrong setting
// makes glyphs of a quarter of its cells or more, noise at the SNR of the
// figures to reach about one in a hundred, deep noise far more: a limit
// of 15 % turned away right readings of signals 3 to 4 dB above the
// weakest ones read.
constexpr int kFitCells = 120;
constexpr double kMostCellsOff = 0.22;
constexpr double kMostFlutterCellsOff = 0.3;
constexpr int kWindowCells = 7;  // of a glyph's column
constexpr int kFitTries = 4;
// The sender's clock from the pitches: glyphs' weights (the variance of
// their rows) summing to this much before it counts, each glyph's share
// forgotten by this factor per glyph, and never more than this far off.
constexpr double kScaleWeight = 6.0;
constexpr double kLeastClockHint = 0.006;
constexpr double kLeastScaleGlyphs = 6.0;
constexpr double kScaleScatters = 4.0;
constexpr double kScaleKeep = 0.97;
constexpr double kMostScale = 0.015;
constexpr double kClockFromPitchSpacingHz = 20.0;
// Where the pitches know the clock only roughly, the lattice's column time
// stays within this share of theirs.
constexpr double kClockBand = 0.002;

// Another station may answer after a pause shorter than a line's gap, on
// its own offset, setting, level and lattice. Every pause the listening
// frames see in the signal (a space at speed setting 2 is one) may be such
// a change: the glyphs read after it wait while the signal after it is
// looked at, up to its next pause or this long (and this many columns at
// least), and the reading ends at the pause when that signal is another
// station's: its glyphs measure its tones at another offset, its spacing
// is another speed setting's, it keys tones past the grid's outer rows,
// its strongest tone is of another level (on a steady path), or its glyphs
// fit far worse than the ones before the pause did. The signal after the
// pause is then searched and read in its own setting.
constexpr double kLeastPauseS = 0.15;
constexpr int kPauseColumns = kLeadingGapColumns + 2;
constexpr double kCheckS = 3.0;
constexpr int kCheckColumns = 10;
constexpr double kSameOffsetHz = 1.5;
constexpr double kLookBeforePauseS = 3.0;
constexpr double kOtherLevel = 1.6;  // 4 dB
// Tones past the grid's outer rows at this share of the strongest on it
// (where the station's own keying leaves at most half of it), and before
// the pause at most half that share.
constexpr double kOutsideShare = 0.75;
constexpr double kLeastOtherLevel = 0.25;
// A search that may span two stations is tried again before this many of
// the longest pauses in it.
constexpr size_t kFirstStationPauses = 3;
// Steady: the station's last this many levels, before and after the pauses
// looked at, within 3 dB; levels measured in pieces this long.
constexpr size_t kSteadyLevels = 4;
constexpr double kSteadyLevel = 1.4;
constexpr double kLevelPieceS = 0.3;
// The tones stand elsewhere, as the median of the first few glyphs after
// the pause measures them, this many times further off than the glyphs
// before scattered (once this many had; before that, this share of a tone
// spacing off).
constexpr double kOffsetScatters = 6.0;
constexpr double kLeastScatterGlyphs = 4.0;
constexpr double kUnknownOffsetSpacing = 0.2;
constexpr size_t kOffsetGlyphsAfter = 3;
// Glyphs fitting badly: this many cells of them with this share off, and
// this many times the share of the glyphs read before the pause (forgotten
// by this factor per glyph), so that a reading in noise, whose glyphs all
// fit worse, is never ended by it.
constexpr int kLeastFitCells = 112;
constexpr double kBadFit = 0.25;
constexpr double kWorseFit = 4.0;
constexpr double kFitKeep = 0.9;
// A pause is looked at only where the signal on both sides of it stands
// this far above the median bin of a listening frame (30 dB): the offset,
// the spacing and the level are then measured well within the limits above,
// and a weak station's reading is never parted by the noise's doing.
constexpr double kClearOverMedian = 1000.0;

int64_t samples_of(double s) { return static_cast<int64_t>(s * kBasebandHz); }

constexpr double kLeastCarrierS = 4.0;

// The early reading's first look at a transmission, this long after its
// signal began, and the next ones each time twice as much (at least this
// much more) has been heard, until the reading has its setting: each look
// costs about what finding the setting does.
constexpr double kFirstLookS = 1.0;
constexpr double kLookAgainLeastS = 1.0;
constexpr int kEarlyKept = 8;

// A tone lasting longer than a glyph's widest stroke and its leading gap is
// a carrier, and at least 4 s: a listening frame spans 13 columns of speed
// setting 1, over which a busy row can look steady for a second or two.
// Without the setting, as long as at the slowest (9.6 s).
double carrier_detect_s(const RxSetting& s) {
  return std::max(kLeastCarrierS, (kMaxColumns + kLeadingGapColumns) * s.column_ms() / 1000.0);
}
double carrier_detect_s(const DecoderConfig& c) { return carrier_detect_s(c.setting ? *c.setting : RxSetting{4, false, true}); }

}  // namespace

struct Decoder::State {
  explicit State(const DecoderConfig& c)
      : config(c),
        centre_hz(baseband_centre_hz(c.tone_base_hz)),
        baseband(c.input_rate_hz, centre_hz),
        carriers(kBasebandHz, kFrame, carrier_detect_s(c)) {
    if (config.setting) config.setting->tone_base_hz = config.tone_base_hz;
    if (config.setting) carriers.set_spacing_hz(config.setting->spacing_hz());
    const std::vector<double> hann = audio::hann_symmetric(kFrame);
    for (int i = 0; i < kFrame; ++i) window[static_cast<size_t>(i)] = static_cast<float>(hann[static_cast<size_t>(i)]);
    // Bins within reach of every grid the request allows.
    const double lo = config.tone_base_hz + config.offset_centre_hz - config.offset_range_hz - 20.0;
    const double hi = config.tone_base_hz + kGridSpanHz + config.offset_centre_hz + config.offset_range_hz + 20.0;
    for (int k = 0; k < kFrame; ++k) {
      const int signed_k = k < kFrame / 2 ? k : k - kFrame;
      const double f = centre_hz + signed_k * kBasebandHz / kFrame;
      if (f >= lo && f <= hi) in_band.push_back(k);
    }
    band_lo_hz = lo;
    band_hi_hz = hi;
    morse = std::make_unique<MorseWatch>(kFrame, kBasebandHz, in_band);
    unread = std::make_unique<UnreadSignals>(kFrame, kBasebandHz, centre_hz);
  }
  enum class Mode { kIdle, kAcquiring, kDecoding, kMorse };

  DecoderConfig config;
  double centre_hz;
  Baseband baseband;
  std::vector<std::complex<float>> z;  // baseband, z[0] is sample z_first
  int64_t z_first = 0;
  int64_t z_end() const { return z_first + static_cast<int64_t>(z.size()); }
  std::vector<std::complex<float>> fresh;

  // Listening.
  audio::ComplexFft frame_fft{kFrame};
  std::array<float, kFrame> window{};
  std::vector<int> in_band;
  double band_lo_hz = 0.0, band_hi_hz = 0.0;  // what in_band reaches
  std::vector<float> frame_power, sorted_power;
  CarrierCanceller carriers;
  bool carrier_found = false;  // since the bins were last made
  int64_t next_frame = 0;
  int64_t last_active_end = -1;  // end of the last frame with a signal

  Mode mode = Mode::kIdle;
  int64_t tx_start = 0;
  int64_t signal_start = 0;  // the first frame that held it

  // Reading.
  Acquired acq;
  Geometry geo;
  std::unique_ptr<RowBank> bank;
  RowBins bins;
  std::unique_ptr<GlyphReader> reader;
  LineFit offsets{kOffsetGlyphs};  // measured offset (Hz) against time (s)
  double acquired_offset_hz = 0.0;
  double acquired_at_s = 0.0;  // where it was measured
  double drift_hz_per_s = 0.0;
  double offset_at(double t_ms) const;
  // remake: the bins ahead are made again whatever the offset (a carrier has
  // gone out of the samples they were made from).
  void follow_offset(bool remake = false);
  // The sender's clock runs its tones' pitches as fast as its columns: the
  // grid's rows spread out from its middle by this factor (the offset
  // followed is the middle's). 1 % on the 320 Hz of speed setting 1's grid
  // puts its outer rows 1.6 Hz off, which turns a chunk's phase by half a turn.
  double bank_scale = 1.0;
  // Measured from how the pitch error grows across the rows of the glyphs
  // read (a sum over glyphs, each weighted by how widely its rows spread),
  // where the grid is wide enough to show it.
  double scale_rf = 0.0, scale_rr = 0.0, scale_sq = 0.0, scale_n = 0.0;
  // The clock is known from the pitches once it stands clearly off, well
  // beyond what the glyphs' measures scatter.
  bool clock_measured() const { return scale_rr >= kScaleWeight && scale_n >= kLeastScaleGlyphs; }
  // How far the measured clock may be off, from how the glyphs' measures scatter.
  double clock_scatter() const {
    const double mean = scale_rf / scale_rr;
    return std::sqrt(std::max(0.0, scale_sq / scale_rr - mean * mean) / scale_n);
  }
  bool clock_known() const {
    if (!clock_measured()) return false;
    const double mean = scale_rf / scale_rr;
    return std::abs(mean) >= kLeastClockHint && std::abs(mean) > kScaleScatters * clock_scatter();
  }
  double clock_scale() const {
    if (!clock_known()) return 1.0;
    return 1.0 + std::clamp(scale_rf / scale_rr, -kMostScale, kMostScale);
  }
  std::array<double, kToneRows> row_pitches(double scale) const {
    std::array<double, kToneRows> p = acq.setting.row_pitches_hz();
    const double middle = (p.front() + p.back()) / 2.0;
    for (double& f : p) f = middle + (f - middle) * scale;
    return p;
  }
  bool line_has_text = false;
  std::string line;
  std::vector<DecodeEvent> events;
  bool finished = false;

  void listen();
  void step(bool at_end);
  void start_reading(const Acquired& a);
  Acquired first_station(const Acquired& all, const std::complex<float>* buf, int64_t until, const AcquireRequest& req);
  void read(bool final);
  void end_line();
  double acquire_seconds();
  double acquire_silence_s() const;
  std::vector<double> steady_tones_hz() const;
  std::vector<int> speeds_seen;
  int64_t speed_seen_at = -1;  // buffer length when it was last looked at
  void emit(const ReadGlyph& g);
  void put(const ReadGlyph& g);
  // The first glyphs of a reading, until their fit is known.
  std::vector<ReadGlyph> held;
  int held_cells = 0, held_off = 0;
  bool fit_known = false, refused = false, at_line_end = false, flutter_judged = false;
  int fit_tries = 0;
  void judge_fit();
  // How the glyphs taken so far fit: cells, and cells off, each glyph's
  // share forgotten by kFitKeep.
  double fit_cells = 0.0, fit_off = 0.0;
  // A pause that may have been a change of station: where the signal before
  // it ended and the one after began (none while -1), and the glyphs read
  // since, held until the signal after it has been looked at.
  int64_t pause_end = -1, pause_onset = -1;
  std::vector<ReadGlyph> after_pause;
  bool after_pause_glyph(double start_ms) const {
    return pause_onset >= 0 && start_ms >= static_cast<double>(pause_end) * 1000.0 / kBasebandHz;
  }
  // Pauses seen in the signal and not yet looked at: where it ended, where it began again.
  std::deque<std::pair<int64_t, int64_t>> pauses;
  // The next pause that may be a change of station, past the one looked at.
  void next_pause();
  // The strongest bin of each frame with a signal over the frame's median bin.
  std::deque<std::pair<int64_t, float>> clear;
  float clearest_between(int64_t from, int64_t to) const {
    float c = 0.0f;
    for (const auto& [at, v] : clear)
      if (at >= from && at + kFrame <= to) c = std::max(c, v);
    return c;
  }
  double pause_s() const;
  // Where the signal after the pause is looked at to: its next pause, or
  // this long after it began (or this many columns).
  int64_t check_to() const;
  bool changed_at_pause(int64_t to);
  // What the pauses looked at before in this reading measured: the
  // station's level on both sides of each (the path is steady while the
  // last few lie close together).
  struct Seen {
    std::vector<double> levels;
  };
  Seen seen_at_pauses;
  // Whether the signal from onset to `to` is another station's than the one
  // read before `end` at the offset followed; measured: the offset the
  // glyphs read after the pause found.
  bool another_after(int64_t end, int64_t onset, int64_t to, double followed, std::optional<double> measured);
  // Whether it is of another speed setting than s.
  bool other_speed_after(int64_t onset, int64_t to, const RxSetting& s) const;
  void check_pause();
  // What a glyph measures of the station: the offset (its bins' and its
  // pitch error), and how the error grows across its rows.
  struct GlyphMeasure {
    double start_ms, offset_hz, row_rf, row_rr, bank_scale;
  };
  void measure(const GlyphMeasure& m);
  // Those of the glyphs after a pause, until it is looked at.
  std::vector<GlyphMeasure> unmeasured;
  // How the offsets the glyphs measure scatter about the one followed: a
  // sum of squares and a count, each glyph's share forgotten by kFitKeep.
  double offset_scatter_sq = 0.0, offset_scatter_n = 0.0;
  // Morse: glyphs wait while a lone keyed tone over them is being judged.
  std::unique_ptr<MorseWatch> morse;
  std::deque<ReadGlyph> waiting;
  int64_t idle_from = 0;  // a transmission after Morse starts no earlier
  std::unique_ptr<UnreadSignals> unread;  // what was heard and not read
  void release(bool all);
  void read_morse();
  // The early reading for a display. Before the setting is known, it starts
  // from a first look at the transmission, taken again as more of it is
  // heard; then it is a copy of the reading, which goes on as it is while it
  // agrees with what the reading decides, and is copied again where they
  // part, where the reading begins or makes its bins again, and at least
  // every kEarlyKept glyphs (it does not follow the offset as the reading
  // does).
  EarlyReading early;
  uint64_t reading_moves = 0;  // the reading begun or its bins made again
  uint64_t early_moves = UINT64_MAX;
  std::vector<std::pair<int, int64_t>> decided_early;  // glyphs decided since (code, column)
  int early_kept = 0;
  int64_t next_look = 0;  // samples of signal heard at which to look again
  std::string provisional;
  // What to look for in buf[0..len), which begins at tx_start.
  AcquireRequest acquire_request(const std::complex<float>* buf, size_t len) const;
  void read_early(int64_t now);
  void look_early(int64_t now);
  void update_provisional();
};

void Decoder::State::listen() {
  while (next_frame + kFrame <= z_end()) {
    const std::complex<float>* f = z.data() + (next_frame - z_first);
    std::complex<float>* frame = frame_fft.data();
    for (int i = 0; i < kFrame; ++i)
      frame[i] = {f[i].real() * window[static_cast<size_t>(i)], f[i].imag() * window[static_cast<size_t>(i)]};
    frame_fft.run();
    frame_power.resize(kFrame);
    for (int k = 0; k < kFrame; ++k)
      frame_power[static_cast<size_t>(k)] = frame[k].real() * frame[k].real() + frame[k].imag() * frame[k].imag();
    float peak = 0.0f;
    for (int k : in_band) peak = std::max(peak, frame_power[static_cast<size_t>(k)]);
    sorted_power = frame_power;
    std::nth_element(sorted_power.begin(), sorted_power.begin() + kFrame / 2, sorted_power.end());
    const float median = sorted_power[kFrame / 2];
    // A carrier found here goes out of the samples kept, this frame's among them.
    const size_t before = carriers.carriers();
    carriers.observe(frame_power, median, in_band, next_frame, z.data(), z.size(), z_first);
    if (carriers.carriers() > before) {
      carrier_found = true;
      continue;  // the frame again, without it
    }
    morse->frame(next_frame, frame_power, median, z.data(), z_first, z_end());
    unread->frame(next_frame, frame_power, median);
    if (peak > kActiveOverMedian * median && peak > 0.0f) {
      if (mode != Mode::kIdle && last_active_end >= 0 && next_frame - last_active_end >= samples_of(kLeastPauseS))
        pauses.emplace_back(last_active_end, next_frame);
      last_active_end = next_frame + kFrame;
      clear.emplace_back(next_frame, median > 0.0f ? peak / median : kClearOverMedian);
      while (!clear.empty() && clear.front().first < z_first - samples_of(kLookBeforePauseS)) clear.pop_front();
      if (mode == Mode::kIdle) {
        mode = Mode::kAcquiring;
        tx_start = std::max({z_first, next_frame - kPreRoll, idle_from});
        signal_start = next_frame;
        speeds_seen.clear();
        speed_seen_at = -1;
        carriers.set_detect_s(carrier_detect_s(config));
        carriers.set_spacing_hz(config.setting ? config.setting->spacing_hz() : 0.0);
        next_look = samples_of(kFirstLookS);
        early.clear();
      }
    }
    next_frame += kFrame / 2;
  }
}

// A pause as the listening frames see it, which a frame that overlaps any
// tone shortens by its length.
double Decoder::State::pause_s() const {
  return std::max(kLeastPauseS, kPauseColumns * reader->column_ms() / 1000.0 - static_cast<double>(kFrame) / kBasebandHz);
}

int64_t Decoder::State::check_to() const {
  int64_t to = pause_onset + samples_of(std::max(kCheckS, kCheckColumns * reader->column_ms() / 1000.0));
  for (const auto& [end, onset] : pauses)
    if (end > pause_onset && onset - end >= samples_of(pause_s())) {
      to = std::min(to, end);
      break;
    }
  return to;
}

bool Decoder::State::changed_at_pause(int64_t to) {
  const int64_t from = std::max(z_first, pause_end);
  if (to <= from) return false;
  // Both signals clear of the noise.
  const int64_t look_from = std::max({z_first, tx_start, pause_end - samples_of(kLookBeforePauseS)});
  if (clearest_between(look_from, pause_end) < kClearOverMedian || clearest_between(pause_onset, to) < kClearOverMedian)
    return false;
  // The glyphs read since fit far worse than those before.
  int cells = 0, off = 0;
  const double to_ms = static_cast<double>(to) * 1000.0 / kBasebandHz;
  for (const ReadGlyph& g : after_pause) {
    if (g.start_ms >= to_ms) break;
    cells += kWindowCells * static_cast<int>(g.heard.size());
    off += g.cells_off;
  }
  const double share_before = fit_cells > 0.0 ? fit_off / fit_cells : kMostCellsOff;
  if (cells >= kLeastFitCells && off > std::max(kBadFit, kWorseFit * share_before) * cells) return true;
  // The offset the glyphs after the pause measure: the median of the first few.
  std::vector<double> measured;
  for (const GlyphMeasure& m : unmeasured)
    if (m.start_ms < to_ms && measured.size() < kOffsetGlyphsAfter) measured.push_back(m.offset_hz);
  std::optional<double> measured_hz;
  if (!measured.empty()) {
    std::sort(measured.begin(), measured.end());
    measured_hz = measured[measured.size() / 2];
  }
  return another_after(pause_end, pause_onset, to, offset_at(static_cast<double>(pause_onset) * 1000.0 / kBasebandHz),
                       measured_hz);
}

bool Decoder::State::other_speed_after(int64_t onset, int64_t to, const RxSetting& s) const {
  const int64_t heard = std::max(z_first, onset);
  if (to <= heard) return false;
  // A signal of another speed after a pause is no part of this reading,
  // whether the setting is given or not.
  const auto speeds = plausible_speeds(z.data() + (heard - z_first), static_cast<size_t>(to - heard), config.tone_base_hz).plausible;
  return !speeds.empty() && std::find(speeds.begin(), speeds.end(), s.speed) == speeds.end();
}

bool Decoder::State::another_after(int64_t end, int64_t onset, int64_t to, double followed,
                                   std::optional<double> measured) {
  const RxSetting& s = acq.setting;
  const int64_t look_from = std::max({z_first, tx_start, end - samples_of(kLookBeforePauseS)});
  // The signal after it from where the frames first heard it.
  const int64_t heard = std::max({z_first, end, onset});
  if (end <= look_from || to <= heard) return false;
  // Where the path clearly flutters, a few seconds of its spread tones tell
  // no speed setting, and its spread puts tones past the grid's outer rows:
  // there another station shows by its offset and its glyphs' fit alone.
  const bool flutter = reader->clearly_flutter();
  if (!flutter && other_speed_after(onset, to, s)) return true;
  // The grid's tones elsewhere: the glyphs after the pause measure them off
  // the offset followed by far more than the glyphs before scattered about
  // it (on a fading path they scatter widely), or before there were a few
  // of those, by a share of a spacing.
  const double off_hz = measured ? std::abs(*measured - followed) : 0.0;
  const double most_off =
      std::max(kSameOffsetHz, offset_scatter_n >= kLeastScatterGlyphs ? kOffsetScatters * std::sqrt(offset_scatter_sq / offset_scatter_n)
                                                                      : kUnknownOffsetSpacing * s.spacing_hz());
  if (off_hz > most_off) return true;
  // The strongest tone over as long a stretch before the pause as after it,
  // piece by piece.
  const size_t n = static_cast<size_t>(to - heard);
  const size_t n_before = static_cast<size_t>(end - look_from);
  const size_t n_level = std::min(n, n_before);
  const std::complex<float>* after = z.data() + (heard - z_first);
  const std::complex<float>* just_before = z.data() + (end - static_cast<int64_t>(n_level) - z_first);
  const size_t piece = static_cast<size_t>(samples_of(kLevelPieceS));
  const double offset_after = measured.value_or(followed);
  const PieceLevels level_before = station_levels(just_before, n_level, piece, s, followed, centre_hz);
  const PieceLevels level_after = station_levels(after, n_level, piece, s, offset_after, centre_hz);
  // Another station is told by its tones and level only where it keys them
  // within 12 dB of the one before: a weaker stretch may be the noise
  // between a weak station's glyphs.
  if (level_before.strongest <= 0.0 || level_after.strongest < kLeastOtherLevel * level_before.strongest) return false;
  // Tones where the grid would go on past its outer rows, where the signal
  // before the pause had none: the grid a spacing off, the other sideband,
  // a slower speed setting.
  const double outside_before = outside_level(just_before, n_level, s, followed, centre_hz);
  const double outside_after = outside_level(after, n_level, s, followed, centre_hz);
  if (!flutter && outside_after > kOutsideShare * level_after.strongest && outside_before < kOutsideShare / 2.0 * level_before.strongest) return true;
  // Another level, on a steady path: the station's level stayed put over
  // the pauses before, and every piece after the pause lies apart from
  // every piece before it.
  std::vector<double>& levels = seen_at_pauses.levels;
  levels.push_back(level_before.median);
  bool steady = levels.size() >= kSteadyLevels;
  if (steady) {
    const auto [lo, hi] = std::minmax_element(levels.end() - static_cast<long>(kSteadyLevels), levels.end());
    steady = *hi <= kSteadyLevel * *lo;
  }
  levels.push_back(level_after.median);
  if (!steady) return false;
  const bool apart = level_after.strongest < level_before.weakest || level_after.weakest > level_before.strongest;
  return apart && (level_after.median > kOtherLevel * level_before.median || level_before.median > kOtherLevel * level_after.median);
}

void Decoder::State::next_pause() {
  const int64_t after = std::max(pause_onset, tx_start);
  pause_end = pause_onset = -1;
  while (!pauses.empty()) {
    const auto [end, onset] = pauses.front();
    pauses.pop_front();
    // Only where the signal before it stands clear of the noise.
    const int64_t look_from = std::max({z_first, tx_start, end - samples_of(kLookBeforePauseS)});
    if (end >= after && onset - end >= samples_of(pause_s()) && clearest_between(look_from, end) >= kClearOverMedian) {
      pause_end = end;
      pause_onset = onset;
      return;
    }
  }
}

void Decoder::State::check_pause() {
  if (pause_onset < 0) next_pause();
  if (pause_onset < 0) return;
  // Once the signal after it has been heard to its end or for a while, the
  // glyphs there have been read, and the Morse watch has let them go.
  const int64_t to = check_to();
  const double to_ms = static_cast<double>(to) * 1000.0 / kBasebandHz;
  if (z_end() < to || reader->column_start_ms(reader->free_column()) < to_ms) return;
  if (!waiting.empty() && waiting.front().start_ms < to_ms) return;
  if (changed_at_pause(to)) {
    // The reading ends at the pause; what follows is a transmission of its own.
    const int64_t end = pause_end, onset = pause_onset;
    after_pause.clear();
    unmeasured.clear();
    pause_end = pause_onset = -1;
    bins = bins.slice(bins.first(), (end + geo.bin_samples - 1) / geo.bin_samples);
    end_line();
    mode = Mode::kAcquiring;
    tx_start = std::max({z_first, end, onset - kPreRoll});
    signal_start = onset;
    speed_seen_at = -1;
    speeds_seen.clear();
    next_look = samples_of(kFirstLookS);
    early.clear();
    return;
  }
  // The same station: its glyphs are taken and measure it, but for those
  // after its next pause.
  std::vector<ReadGlyph> same;
  same.swap(after_pause);
  next_pause();
  std::vector<GlyphMeasure> measures;
  measures.swap(unmeasured);
  for (const GlyphMeasure& m : measures) {
    if (after_pause_glyph(m.start_ms)) unmeasured.push_back(m);
    else measure(m);
  }
  if (!measures.empty()) follow_offset();
  for (const ReadGlyph& g : same) emit(g);
}

// Silence that ends a transmission: as for a line once the setting is known
// (or its speed, taking the longer Big Text Mode column), the most a text can
// hold at any setting before.
double Decoder::State::acquire_silence_s() const {
  const int speed = config.setting ? config.setting->speed : speeds_seen.empty() ? 0 : speeds_seen.back();
  if (speed == 0) return kAcquireSilenceS;
  const double column_ms = config.setting ? config.setting->column_ms() : RxSetting{speed, false, true}.column_ms();
  return std::max(kLineGapS, kLineGapColumns * column_ms / 1000.0);
}

double Decoder::State::acquire_seconds() {
  auto seconds_for = [](double column_ms) {
    return std::clamp(1.0 + kAcquireChars * kColumnsPerChar * column_ms / 1000.0, kShortestAcquireS, kLongestAcquireS);
  };
  if (config.setting) return seconds_for(config.setting->column_ms());
  // The speed setting from the spectrum, looked at again every second.
  const int64_t have = z_end() - tx_start;
  if (have < samples_of(kShortestAcquireS)) return kShortestAcquireS;
  if (have - speed_seen_at >= samples_of(1.0) || speed_seen_at < 0) {
    speeds_seen = plausible_speeds(z.data() + (tx_start - z_first), static_cast<size_t>(have), config.tone_base_hz,
                                   steady_tones_hz()).plausible;
    speed_seen_at = have;
  }
  // Enough for the slowest that might be it.
  if (speeds_seen.empty()) return kLongestAcquireS;
  return seconds_for(RxSetting{speeds_seen.back(), false, false}.column_ms());
}

std::vector<double> Decoder::State::steady_tones_hz() const {
  std::vector<double> out = carriers.steady_hz(kLeastCarrierS);
  for (double& f : out) f += centre_hz;
  return out;
}

// The setting is searched for over enough of the signal for the slowest
// speed setting it may be, which may hold an answer after a pause: where
// it does and outweighs the first station, the search finds the answer's
// setting. So the signal before each of the longest few pauses that stand
// clear of the noise is searched again alone, the earliest first; where it
// is read otherwise (another setting or offset), that is the first
// station's, and the reading in it ends at the pause.
Acquired Decoder::State::first_station(const Acquired& all, const std::complex<float>* buf, int64_t until,
                                       const AcquireRequest& req) {
  std::vector<std::pair<int64_t, int64_t>> clear_pauses;  // length, end
  for (const auto& [end, onset] : pauses)
    if (end >= tx_start + samples_of(kShortestAcquireS) && onset < until &&
        clearest_between(std::max(tx_start, end - samples_of(kLookBeforePauseS)), end) >= kClearOverMedian &&
        clearest_between(onset, std::min(until, onset + samples_of(kCheckS))) >= kClearOverMedian)
      clear_pauses.emplace_back(onset - end, end);
  std::sort(clear_pauses.begin(), clear_pauses.end(), std::greater<>());
  if (clear_pauses.size() > kFirstStationPauses) clear_pauses.resize(kFirstStationPauses);
  std::sort(clear_pauses.begin(), clear_pauses.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  for (const auto& [length, end] : clear_pauses) {
    const Acquired before = acquire(buf, static_cast<size_t>(end - tx_start), tx_start, req);
    // Read from as many glyphs as a search takes.
    if (!before.found || before.glyphs < kAcquireChars) continue;
    const bool other_setting = before.setting.speed != all.setting.speed || before.setting.lsb != all.setting.lsb ||
                               before.setting.big != all.setting.big;
    if (other_setting || std::abs(before.offset_hz - all.offset_hz) > kSameOffsetHz) return before;
  }
  return all;
}

AcquireRequest Decoder::State::acquire_request(const std::complex<float>* buf, size_t len) const {
  AcquireRequest req;
  req.offset_range_hz = config.offset_range_hz;
  req.offset_centre_hz = config.offset_centre_hz;
  req.lead_samples = signal_start - tx_start;
  if (config.setting) {
    req.settings.push_back(*config.setting);
  } else {
    const auto speeds = plausible_speeds(buf, len, config.tone_base_hz, steady_tones_hz()).plausible;
    for (const RxSetting& s : all_settings(config.tone_base_hz))
      if (std::find(speeds.begin(), speeds.end(), s.speed) != speeds.end()) req.settings.push_back(s);
  }
  return req;
}

// A lone keyed tone not yet judged (a glyph's single stroke looks like one
// for a while) does not hold the early reading up: what it reads there
// shows, and goes once the tone is found to be Morse.
void Decoder::State::look_early(int64_t now) {
  if (morse->morse()) return;
  const int64_t heard = now - signal_start;
  // A look whose glyphs fit clearly, over twice the cells the reading
  // judges its first glyphs by, needs no other.
  const bool settled = early.active() && early.cells() >= 2 * kFitCells && early.fits_clearly();
  if (heard >= next_look && !settled) {
    next_look = std::max(heard + samples_of(kLookAgainLeastS), 2 * heard);
    const std::complex<float>* buf = z.data() + (tx_start - z_first);
    const size_t len = static_cast<size_t>(now - tx_start);
    const AcquireRequest req = acquire_request(buf, len);
    const Acquired a = req.settings.empty() ? Acquired{} : acquire(buf, len, tx_start, req);
    if (a.found) {
      early.start(a, tx_start, centre_hz);
    } else {
      early.clear();
    }
  }
  early.feed(z.data(), z_first, now);
}

void Decoder::State::read_early(int64_t now) {
  if (fit_known && refused) {
    early.clear();
    return;
  }
  bool keep = early.active() && early_moves == reading_moves;
  early_kept += static_cast<int>(decided_early.size());
  keep = keep && early_kept < kEarlyKept;
  for (const auto& [code, column] : decided_early) keep = keep && early.agrees(code, column);
  keep = keep && early.after(reader->free_column());
  decided_early.clear();
  if (!keep) {
    early_moves = reading_moves;
    early_kept = 0;
    early.follow(*bank, bins, *reader, geo, line_has_text || !held.empty() || !waiting.empty());
  }
  early.feed(z.data(), z_first, now);
}

void Decoder::State::update_provisional() {
  provisional.clear();
  if (!config.provisional) return;
  if (mode == Mode::kAcquiring) {
    // Before the reading has judged them, its glyphs show once they fit.
    if (early.fits()) provisional = early.text();
    return;
  }
  if (mode != Mode::kDecoding || (fit_known && refused)) {
    early.clear();
    return;
  }
  // The glyphs read but not yet given out, then the early reading's.
  bool has_text = line_has_text;
  const auto add = [&](const ReadGlyph& g) {
    if (has_text)
      provisional.append(static_cast<size_t>((g.dark_columns + (g.fading ? kFadingSpaceSlack : 0)) / kSpaceColumns), ' ');
    provisional += static_cast<char>(g.code);
    has_text = true;
  };
  for (const ReadGlyph& g : held) add(g);
  for (const ReadGlyph& g : after_pause) add(g);
  for (const ReadGlyph& g : waiting) add(g);
  provisional += early.text();
}

void Decoder::State::start_reading(const Acquired& a) {
  acq = a;
  carriers.set_detect_s(carrier_detect_s(a.setting));
  carriers.set_spacing_hz(a.setting.spacing_hz());
  geo = geometry_for(a.setting);
  geo.column_ms = a.column_ms;
  const int64_t first_bin = (tx_start + geo.bin_samples - 1) / geo.bin_samples;
  bank_scale = 1.0;
  scale_rf = scale_rr = scale_sq = scale_n = 0.0;
  bank = std::make_unique<RowBank>(a.setting.row_pitches_hz(), a.offset_hz, geo.bin_samples, geo.box_bins,
                                   first_bin * geo.bin_samples, centre_hz);
  bins.reset(first_bin);
  offsets = LineFit{kOffsetGlyphs};
  acquired_offset_hz = a.offset_hz;
  acquired_at_s = static_cast<double>(tx_start) / kBasebandHz;
  drift_hz_per_s = 0.0;
  ReaderParams p;
  p.geo = geo;
  p.levels = a.levels;
  p.t0_ms = a.t0_ms;
  // The buffer may begin inside the first glyph's leading gap.
  p.first_column =
      static_cast<int64_t>(std::floor((static_cast<double>(first_bin) * geo.bin_ms - a.t0_ms) / a.column_ms)) -
      kLeadingGapColumns;
  reader = std::make_unique<GlyphReader>(p, &bins);
  pause_end = pause_onset = -1;
  after_pause.clear();
  unmeasured.clear();
  offset_scatter_sq = offset_scatter_n = 0.0;
  fit_cells = fit_off = 0.0;
  seen_at_pauses = {};
  next_pause();
  held.clear();
  held_cells = held_off = 0;
  fit_known = refused = at_line_end = flutter_judged = false;
  fit_tries = 0;
  line.clear();
  line_has_text = false;
  mode = Mode::kDecoding;
  ++reading_moves;
}

void Decoder::State::emit(const ReadGlyph& g) {
  if (after_pause_glyph(g.start_ms)) {
    after_pause.push_back(g);
    return;
  }
  fit_cells = kFitKeep * fit_cells + kWindowCells * static_cast<double>(g.heard.size());
  fit_off = kFitKeep * fit_off + g.cells_off;
  if (fit_known) {
    if (!refused) put(g);
    return;
  }
  held.push_back(g);
  held_cells += kWindowCells * static_cast<int>(g.heard.size());
  held_off += g.cells_off;
  if (held_cells >= kFitCells) judge_fit();
}

void Decoder::State::judge_fit() {
  // After a first look that did not fit, the next must fit clearly: a
  // reading a row off fits some glyphs by chance.
  // Where the path flutters, a stroke in a fade reads dark in the picture
  // of energy: more cells are heard otherwise, on every try.
  const bool flutter = reader && reader->clearly_flutter();
  const double most = flutter ? kMostFlutterCellsOff : fit_tries > 0 ? kMostCellsOff / 2.0 : kMostCellsOff;
  const bool off = held_cells > 0 && held_off > most * held_cells;
  // A transmission that begins in a fade reads its first glyphs badly: those
  // go, and the next ones are judged, a few times over before the reading
  // as a whole is refused.
  // Glyphs read before the path was found to flutter were read as if it
  // did not: the tries start again once it is.
  if (off && !at_line_end && flutter && !flutter_judged) {
    flutter_judged = true;
    fit_tries = 0;
    held.clear();
    held_cells = held_off = 0;
    return;
  }
  if (off && ++fit_tries < kFitTries && !at_line_end) {
    held.clear();
    held_cells = held_off = 0;
    return;
  }
  fit_known = true;
  refused = off;
  if (!refused)
    for (const ReadGlyph& g : held) put(g);
  held.clear();
}

void Decoder::State::put(const ReadGlyph& g) {
  DecodedChar base;
  base.setting = acq.setting;
  base.offset_hz = offset_at(g.start_ms);
  base.column_ms = reader->column_ms();
  if (line_has_text) {
    // Whole spaces; on a fading path one counts from seven dark columns on,
    // since a lattice a column or two off there must not lose it.
    const int spaces = (g.dark_columns + (g.fading ? kFadingSpaceSlack : 0)) / kSpaceColumns;
    for (int i = 0; i < spaces; ++i) {
      DecodedChar space = base;
      space.c = ' ';
      space.time_s = (g.start_ms - (kLeadingGapColumns + (spaces - i) * kSpaceColumns) *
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

double Decoder::State::offset_at(double t_ms) const {
  if (offsets.size() == 0) return acquired_offset_hz + drift_hz_per_s * (t_ms / 1000.0 - acquired_at_s);
  return offsets.at(t_ms / 1000.0, drift_hz_per_s);
}

// New bins follow the offset as it is now fitted; the bins made ahead of the
// reading are made again when their offset has fallen too far behind (a
// slow setting reads a minute ahead, over which a drift of 1 Hz a minute
// would smear a 5 Hz grid), from past the tails of the glyphs read so far
// and before the next glyph can begin.
void Decoder::State::follow_offset(bool remake) {
  const double now_ms = static_cast<double>(bank->next_sample()) * 1000.0 / kBasebandHz;
  bank->set_offset(offset_at(now_ms), drift_hz_per_s);
  const int64_t free_bin = static_cast<int64_t>(reader->column_start_ms(reader->free_column()) / geo.bin_ms);
  // Tails that still sound there are taken out of the new bins as they were
  // of the old (two columns after its key-off a tone has fallen below -40 dB
  // at every speed setting but the first).
  const int64_t from = std::max(free_bin + 2 * geo.bins_per_column(),
                                std::min(reader->tails_end_bin(), free_bin + 3 * geo.bins_per_column()));
  if (from >= bins.end()) return;
  const double from_ms = static_cast<double>(from) * geo.bin_ms;
  const double scale = clock_scale();
  const double spacing = acq.setting.spacing_hz();
  const double half_span = (kToneRows - 1) * spacing / 2.0;
  if (!remake && std::abs(bank->offset_at_bin(from) - offset_at(from_ms)) < kRemakeBinsSpacing * spacing &&
      std::abs(scale - bank_scale) * half_span < kRemakeScaleSpacing * spacing)
    return;
  // The moving sum needs box_bins bins before the first one kept.
  const int64_t warm = from - geo.box_bins;
  if (warm * geo.bin_samples < z_first) return;
  bank_scale = scale;
  auto remade = std::make_unique<RowBank>(row_pitches(scale), offset_at(static_cast<double>(warm) * geo.bin_ms),
                                          geo.bin_samples, geo.box_bins, warm * geo.bin_samples, centre_hz);
  remade->set_offset(offset_at(static_cast<double>(warm) * geo.bin_ms), drift_hz_per_s);
  RowBins made;
  made.reset(warm);
  const int64_t start = warm * geo.bin_samples;
  remade->feed(z.data() + (start - z_first), static_cast<size_t>(z_end() - start), made);
  reader->take_tails_out(made, from);
  bins.replace_from(from, made);
  reader->bins_remade_from(from);
  bank = std::move(remade);
  ++reading_moves;
}

void Decoder::State::read(bool final) {
  // The glyphs after a pause heard since the last was looked at wait.
  if (pause_onset < 0) next_pause();
  while (auto g = reader->next(final)) {
    // The pitch error was measured against the offset the glyph's bins were
    // made with.
    const int64_t at_bin = static_cast<int64_t>(g->start_ms / geo.bin_ms);
    const GlyphMeasure m{g->start_ms, bank->offset_at_bin(at_bin) + g->frequency_error_hz, g->row_rf, g->row_rr,
                         bank_scale};
    waiting.push_back(*g);
    if (config.provisional) decided_early.push_back({g->code, g->column});
    // A glyph after a pause that may have been a change of station measures
    // nothing of this one's until the signal after it is found to be its.
    if (after_pause_glyph(g->start_ms)) {
      unmeasured.push_back(m);
      release(false);
      continue;
    }
    measure(m);
    release(false);
    follow_offset();
  }
  // Bins the reading is done with.
  const double free_ms = reader->column_start_ms(reader->free_column());
  bins.drop_before(static_cast<int64_t>(free_ms / geo.bin_ms) - 8 * geo.box_bins);
}

void Decoder::State::measure(const GlyphMeasure& g) {
  if (offsets.size() >= kDriftGlyphs) {
    const double off = g.offset_hz - offset_at(g.start_ms);
    offset_scatter_sq = kFitKeep * offset_scatter_sq + off * off;
    offset_scatter_n = kFitKeep * offset_scatter_n + 1.0;
  }
  offsets.add(g.start_ms / 1000.0, g.offset_hz);
  if (g.row_rr > 0.0) {
    // The error's slope across the rows, in Hz a row, turned into the
    // share by which the bins' grid is too narrow, plus the bins' own.
    const double step = acq.setting.row_pitch_hz(1) - acq.setting.row_pitch_hz(0);
    const double share = g.row_rf / g.row_rr / step + (g.bank_scale - 1.0);
    scale_rf = kScaleKeep * scale_rf + g.row_rr * share;
    scale_rr = kScaleKeep * scale_rr + g.row_rr;
    scale_sq = kScaleKeep * scale_sq + g.row_rr * share * share;
    scale_n = kScaleKeep * scale_n + 1.0;
    // Where the grid is wide, the pitches tell the sender's clock better
    // than the glyphs' starts do; not on a band tuned off the grid, whose
    // rows are the chip's pitches of another tone base, truncated
    // otherwise row by row, which reads as a clock off by a percent.
    if (acq.setting.spacing_hz() >= kClockFromPitchSpacingHz && config.offset_centre_hz == 0.0) {
      if (clock_known()) {
        reader->set_column_hint(acq.setting.column_ms() / clock_scale());
      } else if (clock_measured()) {
        // Known roughly: the glyphs' starts may place the lattice only
        // near where the pitches put it.
        const double column = acq.setting.column_ms() / (1.0 + scale_rf / scale_rr);
        const double band = std::max(kClockBand, kScaleScatters * clock_scatter());
        reader->set_column_bounds(column * (1.0 - band), column * (1.0 + band));
      }
    }
  }
  if (offsets.size() >= kDriftGlyphs && offsets.span() >= kDriftSpanS)
    drift_hz_per_s = std::clamp(offsets.slope(), -kMaxDriftHzPerS, kMaxDriftHzPerS);
}

// A glyph whose middle lies inside a run of Morse was the Morse tone read as
// glyphs.
void Decoder::State::release(bool all) {
  while (!waiting.empty()) {
    const ReadGlyph& g = waiting.front();
    const double middle_ms = g.start_ms + 0.5 * static_cast<double>(g.heard.size()) * reader->column_ms();
    const MorseWatch::Verdict v = morse->verdict(samples_of(middle_ms / 1000.0));
    if (v == MorseWatch::Verdict::kWait && !all) return;
    if (v != MorseWatch::Verdict::kMorse) emit(g);
    waiting.pop_front();
  }
}

void Decoder::State::read_morse() {
  for (const MorseChar& m : morse->take_chars()) {
    DecodedChar c;
    c.c = m.c;
    c.time_s = static_cast<double>(m.start_sample) / kBasebandHz;
    c.column_ms = m.dot_ms;
    c.confidence = 1.0;
    c.cw = true;
    c.tone_hz = centre_hz + morse->tone_hz();
    events.push_back({DecodeEvent::Kind::kChar, c});
    line += c.c;
    line_has_text = true;
  }
  if (!morse->take_end()) return;
  if (line_has_text) events.push_back({DecodeEvent::Kind::kLineEnd, {}});
  line.clear();
  line_has_text = false;
  idle_from = morse->morse_end();
  mode = Mode::kIdle;
}

void Decoder::State::end_line() {
  if (reader) read(true);
  release(true);
  if (pause_onset >= 0) {
    // The line ends before the signal after the pause could be looked at
    // for long: its glyphs are taken as the reading's own.
    std::vector<ReadGlyph> rest;
    rest.swap(after_pause);
    unmeasured.clear();
    pause_end = pause_onset = -1;
    for (const ReadGlyph& g : rest) emit(g);
  }
  at_line_end = true;
  if (!fit_known) judge_fit();
  if (line_has_text) events.push_back({DecodeEvent::Kind::kLineEnd, {}});
  reader.reset();
  bank.reset();
  carriers.set_detect_s(carrier_detect_s(config));
  line.clear();
  line_has_text = false;
  mode = Mode::kIdle;
}

void Decoder::State::step(bool at_end) {
  carrier_found = false;
  // Without the setting, a tone is a carrier once it has lasted longer than
  // a row stays lit at the slowest setting the signal may be in, told from
  // the spectrum without the tones that have stood steady so far.
  if (mode == Mode::kAcquiring && !config.setting) {
    acquire_seconds();
    if (!speeds_seen.empty()) carriers.set_detect_s(carrier_detect_s(RxSetting{speeds_seen.back(), false, true}));
  }
  listen();
  int64_t now = z_end();
  if (at_end) morse->finish(z.data(), z_first, now);
  else morse->feed(z.data(), z_first, now);
  // Morse from here on: what came before it is read up to its start.
  const bool to_morse = morse->morse() && mode != Mode::kMorse;
  if (to_morse) now = std::max(z_first, std::min(now, morse->morse_start()));
  if (mode == Mode::kAcquiring && to_morse && now - tx_start < samples_of(1.0)) mode = Mode::kIdle;
  // A reading ended at a pause by another station's signal: that signal is
  // searched for at once, and read as far as it is heard.
  for (int pass = 0; pass < 2; ++pass) {
    const bool reading = mode == Mode::kDecoding;
    if (mode == Mode::kAcquiring && !morse->undecided()) {
      // A transmission that ends before there is enough of it is taken as it is.
      const bool quiet = last_active_end < 0 || now - last_active_end > samples_of(acquire_silence_s());
      // Not before a carrier there from the start could have been found.
      const double enough_s = std::max(acquire_seconds(), carriers.detect_s() + 2.0 * kFrame / kBasebandHz);
      if (at_end || to_morse || quiet || now - tx_start >= samples_of(enough_s)) {
        // Up to a second past the last of the signal: not into the next one.
        int64_t until = quiet && last_active_end >= 0 ? std::min(now, last_active_end + kPreRoll) : now;
        // Nor past a pause after which another station's signal follows, as
        // the grid of the one speed setting it may be sees it.
        const std::optional<RxSetting> grid =
            config.setting ? config.setting
                           : speeds_seen.size() != 1 ? std::nullopt
                                                     : std::optional(RxSetting{speeds_seen.front(), false, false, config.tone_base_hz});
        for (const auto& [end, onset] : pauses)
          if (grid && end >= tx_start + samples_of(kShortestAcquireS) && end < until &&
              clearest_between(std::max(tx_start, end - samples_of(kLookBeforePauseS)), end) >= kClearOverMedian &&
              clearest_between(onset, std::min(until, onset + samples_of(kCheckS))) >= kClearOverMedian &&
              other_speed_after(onset, std::min(until, onset + samples_of(kCheckS)), *grid)) {
            until = end;
            break;
          }
        const std::complex<float>* buf = z.data() + (tx_start - z_first);
        const size_t len = static_cast<size_t>(until - tx_start);
        // Without the setting, the drift is taken out first: over the half a
        // minute the slow settings are looked for in, it would smear their rows.
        double drift = 0.0;
        std::vector<std::complex<float>> straight;
        if (!config.setting) {
          drift = measure_drift_hz_per_s(buf, len, band_lo_hz - centre_hz, band_hi_hz - centre_hz);
          if (drift != 0.0) {
            straight = without_drift(buf, len, drift);
            buf = straight.data();
          }
        }
        const AcquireRequest req = acquire_request(buf, len);
        Acquired a = req.settings.empty() ? Acquired{} : acquire(buf, len, tx_start, req);
        if (drift != 0.0) {
          // Two stations a few hertz apart, one after the other, look like a
          // drift too. The drift is taken out to find a setting the drift
          // hides (a fast one read as slow); where the buffer as heard reads
          // in the same setting, it is read as heard, and the reading follows
          // a real drift by itself.
          const std::complex<float>* heard = z.data() + (tx_start - z_first);
          const AcquireRequest heard_req = acquire_request(heard, len);
          const Acquired as_heard =
              heard_req.settings.empty() ? Acquired{} : acquire(heard, len, tx_start, heard_req);
          const bool same_setting = a.found && as_heard.found && as_heard.setting.speed == a.setting.speed &&
                                    as_heard.setting.lsb == a.setting.lsb && as_heard.setting.big == a.setting.big;
          if (as_heard.found && (!a.found || same_setting)) {
            a = as_heard;
            drift = 0.0;
            buf = heard;
          }
        }
        if (a.found && !config.setting) a = first_station(a, buf, until, req);
        if (a.found) {
          start_reading(a);
          if (drift != 0.0) {
            // The offset found is the one at the buffer's start.
            drift_hz_per_s = drift;
            bank->set_offset(offset_at(static_cast<double>(bank->next_sample()) * 1000.0 / kBasebandHz), drift);
          }
        } else {
          mode = Mode::kIdle;
        }
      }
    }
    if (mode == Mode::kDecoding) {
      const int64_t from = bank->next_sample();
      if (now > from) bank->feed(z.data() + (from - z_first), static_cast<size_t>(now - from), bins);
      if (carrier_found) follow_offset(true);
      read(false);
      check_pause();
    }
    if (!(reading && mode == Mode::kAcquiring)) break;
  }
  if (mode == Mode::kAcquiring && config.provisional && !to_morse) look_early(now);
  if (mode == Mode::kDecoding) {
    const double gap_s = std::max(kLineGapS, kLineGapColumns * reader->column_ms() / 1000.0);
    const double last_ms = std::max(reader->last_end_ms(), static_cast<double>(last_active_end) * 1000.0 / kBasebandHz);
    if (at_end || to_morse || static_cast<double>(now) * 1000.0 / kBasebandHz - last_ms > gap_s * 1000.0) end_line();
    if (mode == Mode::kDecoding && config.provisional && !to_morse) read_early(now);
  }
  if (to_morse) {
    mode = Mode::kMorse;
    now = z_end();
  }
  if (mode == Mode::kMorse) read_morse();
  update_provisional();
  // Forget what nothing needs any more.
  int64_t keep = now - kHistory;
  if (mode == Mode::kAcquiring) keep = std::min(keep, tx_start);
  if (mode == Mode::kDecoding) {
    // What the bins ahead of the reading may be made again from.
    const int64_t free_bin = static_cast<int64_t>(reader->column_start_ms(reader->free_column()) / geo.bin_ms);
    keep = std::min({keep, bank->next_sample(), (free_bin - 2 * geo.box_bins) * geo.bin_samples});
    // What the search may need once the signal after a pause is found to be
    // another's, and what the look before the pause needs.
    if (pause_onset >= 0) keep = std::min(keep, pause_end - samples_of(kLookBeforePauseS));
  }
  keep = std::min(keep, next_frame);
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
    s_->carriers.cancel(s_->fresh.data(), s_->fresh.size(), s_->z_end());
    s_->z.insert(s_->z.end(), s_->fresh.begin(), s_->fresh.end());
    s_->step(false);
  }
}

void Decoder::finish() {
  if (s_->finished) return;
  s_->fresh.clear();
  s_->baseband.flush(s_->fresh);
  s_->carriers.cancel(s_->fresh.data(), s_->fresh.size(), s_->z_end());
  s_->z.insert(s_->z.end(), s_->fresh.begin(), s_->fresh.end());
  s_->step(true);
  if (s_->mode == State::Mode::kDecoding) s_->end_line();
  s_->finished = true;
}

std::vector<DecodeEvent> Decoder::take_events() {
  std::vector<DecodeEvent> out;
  out.swap(s_->events);
  for (const DecodeEvent& e : out)
    if (e.kind == DecodeEvent::Kind::kChar) s_->unread->read_at(samples_of(e.ch.time_s));
  return out;
}

const std::string& Decoder::current_line() const { return s_->line; }

const std::string& Decoder::provisional() const { return s_->provisional; }

void Decoder::set_provisional(bool on) {
  s_->config.provisional = on;
  if (!on) s_->early.clear();
  s_->update_provisional();
}

bool Decoder::provisional_starts_line() const { return !s_->line_has_text; }

size_t Decoder::held_samples() const { return s_->z.size(); }

std::optional<UnreadSignal> Decoder::unread_signal() const {
  std::vector<std::array<double, kToneRows>> grids;
  if (s_->config.setting) {
    grids.push_back(s_->config.setting->row_pitches_hz());
  } else {
    for (const RxSetting& s : all_settings(s_->config.tone_base_hz))
      if (!s.big) grids.push_back(s.row_pitches_hz());
  }
  return s_->unread->unread(grids);
}

}  // namespace receive
