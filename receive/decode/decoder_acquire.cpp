#include "receive/decode/decoder_acquire.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/audio/fft.h"
#include "receive/decode/decoder_baseband.h"
#include "receive/decode/decoder_rows.h"

namespace receive {

namespace {

constexpr int kFftSize = 16384;  // 0.1 Hz at the baseband rate
constexpr double kNone = -std::numeric_limits<double>::infinity();
constexpr double kGlyphPenalty = 4.0;
// Offsets tried: the peaks of the grid's power at least this share of the best.
constexpr double kPeakShare = 0.5;
constexpr size_t kMostOffsets = 5;
// The lattice's phase is first looked for at this many places in a column,
// over this many columns (about four characters) after the buffer's lead of
// silence (which would take a larger share of the look at faster settings,
// leaving them less of the signal to show for); this many of the best
// settings and offsets are then read in full.
constexpr int kCoarsePhases = 4;
constexpr int kFirstLookColumns = 56;
constexpr size_t kReadInFull = 3;
constexpr double kLeastGlyphScore = 12.0;
// Speed settings whose spacing finds at least this share of the best one's
// structured power are all tried against the glyphs.
constexpr double kPlausibleShare = 0.3;
// A steady tone left out of that takes the rows within this much of it
// (half a listening bin) with it.
constexpr double kLeaveOutHz = 1.6;

// The power spectrum of the baseband (Welch: Hann windows, half overlap),
// ordered from the lowest frequency up, with running sums for band powers.
class Spectrum {
 public:
  Spectrum(const std::complex<float>* z, size_t n, double centre_hz) : sum_(kFftSize + 1, 0.0), centre_hz_(centre_hz) {
    std::vector<double> power(kFftSize, 0.0);
    audio::ComplexFft fft(kFftSize);
    std::complex<float>* buf = fft.data();
    const size_t seg = std::min<size_t>(n, kFftSize);
    const size_t hop = std::max<size_t>(1, seg / 2);
    const std::vector<double> window = seg > 1 ? audio::hann_symmetric(seg) : std::vector<double>{};
    int segments = 0;
    for (size_t at = 0; seg > 1 && at + seg <= n; at += hop) {
      for (size_t i = 0; i < static_cast<size_t>(kFftSize); ++i) {
        if (i < seg) {
          const double w = window[i];
          buf[i] = {static_cast<float>(z[at + i].real() * w), static_cast<float>(z[at + i].imag() * w)};
        } else {
          buf[i] = {0.0f, 0.0f};
        }
      }
      fft.run();
      for (int k = 0; k < kFftSize; ++k) {
        const int i = (k + kFftSize / 2) % kFftSize;
        power[static_cast<size_t>(i)] +=
            static_cast<double>(buf[k].real()) * buf[k].real() + static_cast<double>(buf[k].imag()) * buf[k].imag();
      }
      ++segments;
    }
    for (int i = 0; i < kFftSize; ++i) sum_[static_cast<size_t>(i) + 1] = sum_[static_cast<size_t>(i)] + power[static_cast<size_t>(i)];
    std::vector<double> sorted(power);
    std::nth_element(sorted.begin(), sorted.begin() + kFftSize / 2, sorted.end());
    median_ = sorted[kFftSize / 2];
    (void)segments;
  }

  static double resolution_hz() { return kBasebandHz / kFftSize; }
  // Power summed over the bins from lo_hz to hi_hz (audio frequencies).
  double band(double lo_hz, double hi_hz) const {
    const auto at = [this](double hz) {
      const double i = (hz - centre_hz_) / resolution_hz() + kFftSize / 2;
      return static_cast<size_t>(std::clamp(i, 0.0, static_cast<double>(kFftSize)));
    };
    return sum_[at(hi_hz)] - sum_[at(lo_hz)];
  }
  // What noise alone would put in a band that wide.
  double noise_in(double width_hz) const { return median_ / std::log(2.0) * width_hz / resolution_hz(); }

 private:
  std::vector<double> sum_;
  double centre_hz_;
  double median_ = 0.0;
};

// The power the grid gathers with its rows moved by offset_hz, each row
// taking a band `half_hz` either side of its pitch.
double comb(const Spectrum& sp, const std::array<double, kToneRows>& pitches, double offset_hz, double half_hz) {
  double c = 0.0;
  for (double p : pitches) c += sp.band(p + offset_hz - half_hz, p + offset_hz + half_hz);
  return c;
}

// The offsets worth trying: the comb's peaks, one per tone spacing.
std::vector<double> offset_candidates(const Spectrum& sp, const RxSetting& s, double centre_hz, double range_hz) {
  const auto pitches = s.row_pitches_hz();
  const double spacing = s.spacing_hz();
  const double step = Spectrum::resolution_hz();
  const double wide = spacing / 4.0, narrow = std::max(step, spacing / 16.0);
  // Coarse: wide bands find each peak; fine: narrow bands put it on the tone.
  double best_c = 0.0, best_off = 0.0;
  const double lo = centre_hz - range_hz, hi = centre_hz + range_hz;
  for (double off = lo; off <= hi; off += step) {
    const double c = comb(sp, pitches, off, wide);
    if (c > best_c) {
      best_c = c;
      best_off = off;
    }
  }
  std::vector<std::pair<double, double>> peaks;  // comb, offset
  const int reach = static_cast<int>(std::ceil(2.0 * range_hz / spacing)) + 1;
  for (int k = -reach; k <= reach; ++k) {
    const double centre = best_off + k * spacing;
    if (centre < lo - spacing / 4.0 || centre > hi + spacing / 4.0) continue;
    double c_peak = 0.0, off_peak = centre;
    for (double off = centre - spacing / 4.0; off <= centre + spacing / 4.0; off += step) {
      if (off < lo || off > hi) continue;
      const double c = comb(sp, pitches, off, narrow);
      if (c > c_peak) {
        c_peak = c;
        off_peak = off;
      }
    }
    if (comb(sp, pitches, off_peak, wide) >= kPeakShare * best_c) peaks.push_back({c_peak, off_peak});
  }
  std::sort(peaks.begin(), peaks.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<double> out;
  for (size_t i = 0; i < peaks.size() && i < kMostOffsets; ++i) out.push_back(peaks[i].second);
  return out;
}

struct PathScore {
  double score = kNone;
  int glyphs = 0;
  double head = kNone;  // of the best reading of the first head_columns
};

// The best reading of the bins as glyphs on the lattice t0_ms + k column_ms.
PathScore read_path(const RowBins& bins, TemplateCache& cache, const Levels& lv, double t0_ms, int columns,
                    int head_columns = 0) {
  const auto& keys = glyph_keyings();
  std::vector<double> best(static_cast<size_t>(columns) + 1, kNone);
  std::vector<int> count(static_cast<size_t>(columns) + 1, 0);
  // The buffer may begin inside a leading gap.
  for (int k = 0; k <= std::min(columns, kLeadingGapColumns); ++k) best[static_cast<size_t>(k)] = 0.0;
  std::array<double, kGlyphCount> s{};
  for (int j = 0; j < columns; ++j) {
    // Dark column.
    const int k = j;
    if (best[static_cast<size_t>(k)] > best[static_cast<size_t>(k) + 1]) {
      best[static_cast<size_t>(k) + 1] = best[static_cast<size_t>(k)];
      count[static_cast<size_t>(k) + 1] = count[static_cast<size_t>(k)];
    }
    // A glyph starting at column j, after its leading gap.
    const int gap_from = std::max(0, j - kLeadingGapColumns);
    const double before = best[static_cast<size_t>(gap_from)];
    if (before == kNone) continue;
    cache.score_all(t0_ms + j * cache.geometry().column_ms, bins, lv, s.data());
    for (int g = 0; g < kGlyphCount; ++g) {
      const int end = j + keys[static_cast<size_t>(g)].ncols;
      if (end > columns) continue;
      const double v = before + s[static_cast<size_t>(g)] - kGlyphPenalty;
      if (v > best[static_cast<size_t>(end)]) {
        best[static_cast<size_t>(end)] = v;
        count[static_cast<size_t>(end)] = count[static_cast<size_t>(gap_from)] + 1;
      }
    }
  }
  return {best[static_cast<size_t>(columns)], count[static_cast<size_t>(columns)],
          best[static_cast<size_t>(std::clamp(head_columns, 0, columns))]};
}

// A reading's score is a log-likelihood ratio under its own candidate's
// noise estimate, and that differs from grid to grid: on a clean signal it is
// what the grid finds between the tones, less where rows lie on empty
// frequencies, so a grid half off the signal can outscore the right one. Times
// the noise per baseband sample, it is the signal energy the reading explains,
// which readings of any grid, bin size and column time share. A grid moved by
// a tone spacing is the other sideband's turned over, and a text of glyphs
// that are the same either way up fits both alike: an offset far out in the
// range searched then counts for a little less (at its edge, by kOffsetPrior),
// which the glyphs that are not the same upside down outweigh at once.
constexpr double kOffsetPrior = 0.03;
double comparable(double score, const Levels& lv, const Geometry& geo, double offset_share) {
  if (score == kNone) return kNone;
  return score * lv.noise / geo.bin_samples * (1.0 - kOffsetPrior * offset_share * offset_share);
}

}  // namespace

Levels estimate_levels(const RowBins& bins, const Geometry& geo) {
  std::vector<float> mags;
  for (int r = 0; r < kToneRows; ++r)
    for (int64_t m = bins.first(); m < bins.end(); ++m) mags.push_back(std::abs(bins.at(r, m)));
  Levels lv;
  if (mags.empty()) return lv;
  // A full tone stands in the loudest bins; the quietest fifth is noise.
  const auto at_rank = [&mags](size_t k) {
    std::nth_element(mags.begin(), mags.begin() + static_cast<long>(k), mags.end());
    return static_cast<double>(mags[k]);
  };
  const double full = at_rank(std::min(mags.size() - 1, mags.size() * 995 / 1000));
  const double quiet = at_rank(mags.size() / 5);
  lv.amplitude = std::max(1e-9, full / (geo.box_bins * geo.bin_samples));
  lv.noise = std::max(1e-4 * std::pow(lv.amplitude * geo.bin_samples, 2), quiet * quiet / 0.223 / geo.box_bins);
  return lv;
}

SpeedGuess plausible_speeds(const std::complex<float>* z, size_t n, int tone_base_hz,
                            const std::vector<double>& leave_out_hz) {
  const Spectrum sp(z, n, baseband_centre_hz(tone_base_hz));
  // The grid's power without the rows near a tone left out.
  auto comb = [&](const std::array<double, kToneRows>& pitches, double offset_hz, double half_hz) {
    double c = 0.0;
    for (double p : pitches) {
      const double at = p + offset_hz;
      bool near = false;
      for (double f : leave_out_hz) near = near || std::abs(at - f) < half_hz + kLeaveOutHz;
      if (!near) c += sp.band(at - half_hz, at + half_hz);
    }
    return c;
  };
  // Power on the grid's rows less power half a spacing off them: a grid of
  // the signal's own spacing finds all of it on the rows and none between;
  // a coarser one finds as much between its rows as on them, a finer one
  // only the rows that happen to fall on its own.
  std::array<double, 5> structured{};
  for (int speed = 1; speed <= 4; ++speed) {
    const RxSetting s{speed, false, false, tone_base_hz};
    const auto pitches = s.row_pitches_hz();
    const double half = s.spacing_hz() / 8.0;
    double best = 0.0;
    for (double off = -kMostOffsetHz; off <= kMostOffsetHz; off += Spectrum::resolution_hz() * 2) {
      const double on = comb(pitches, off, half);
      if (on <= best) continue;
      const double between = comb(pitches, off + s.spacing_hz() / 2.0, half);
      best = std::max(best, on - between);
    }
    structured[static_cast<size_t>(speed)] = best - sp.noise_in(kToneRows * 2.0 * half);
  }
  SpeedGuess g;
  double best = 0.0;
  for (int speed = 1; speed <= 4; ++speed) best = std::max(best, structured[static_cast<size_t>(speed)]);
  if (best <= 0.0) return g;
  for (int speed = 1; speed <= 4; ++speed)
    if (structured[static_cast<size_t>(speed)] >= kPlausibleShare * best) g.plausible.push_back(speed);
  return g;
}

Acquired acquire(const std::complex<float>* z, size_t n, int64_t first_sample, const AcquireRequest& req) {
  Acquired best;
  if (n < 2 || req.settings.empty()) return best;
  const double centre_hz = baseband_centre_hz(req.settings.front().tone_base_hz);
  const Spectrum sp(z, n, centre_hz);
  // Every setting and offset gets a coarse look at the lattice's phase over
  // the first few characters; the likeliest few are then read in full.
  struct Candidate {
    RxSetting setting;
    double offset_hz = 0.0;
    Geometry geo;
    RowBins bins;
    Levels levels;
    double start_ms = 0.0;
    int columns = 0;
    int phase = 0;
    double score = kNone;
  };
  std::vector<Candidate> candidates;
  // Every first look spans the same stretch of the buffer, so that their
  // scores are of the same signal: a Normal look over fewer columns than a
  // Big one would see less of it (or only the lead of silence).
  double first_look_ms = 0.0;
  for (const RxSetting& s : req.settings) first_look_ms = std::max(first_look_ms, kFirstLookColumns * s.column_ms());
  for (const RxSetting& s : req.settings) {
    const Geometry geo = geometry_for(s);
    TemplateCache cache;
    cache.reset(geo);
    const int64_t first_bin = static_cast<int64_t>(std::ceil(static_cast<double>(first_sample) / geo.bin_samples));
    const size_t skip = static_cast<size_t>(first_bin * geo.bin_samples - first_sample);
    if (skip >= n) continue;
    for (double off : offset_candidates(sp, s, req.offset_centre_hz, req.offset_range_hz)) {
      Candidate c;
      c.setting = s;
      c.offset_hz = off;
      c.geo = geo;
      RowBank bank(s.row_pitches_hz(), off, geo.bin_samples, geo.box_bins, first_bin * geo.bin_samples, centre_hz);
      c.bins.reset(first_bin);
      bank.feed(z + skip, n - skip, c.bins);
      c.levels = estimate_levels(c.bins, geo);
      c.start_ms = static_cast<double>(first_bin) * geo.bin_ms;
      c.columns = static_cast<int>(static_cast<double>(c.bins.end() - c.bins.first() - geo.box_bins) * geo.bin_ms /
                                   geo.column_ms) - 1;
      if (c.columns < kLeadingGapColumns + 2) continue;
      const int lead_columns =
          static_cast<int>(std::ceil(static_cast<double>(req.lead_samples) / kBasebandHz * 1000.0 / geo.column_ms));
      const int short_columns =
          std::min(c.columns, static_cast<int>(std::ceil(first_look_ms / geo.column_ms)) + lead_columns);
      const int per_column = std::max(1, geo.bins_per_column());
      const int coarse = std::max(1, per_column / kCoarsePhases);
      // The phase is the one that fits the first columns best: over a span
      // as long as a slow setting's look, a sender's clock a little off
      // would move the lattice by a bin or two.
      double best_head = kNone;
      for (int p = 0; p < per_column; p += coarse) {
        const PathScore v = read_path(c.bins, cache, c.levels, c.start_ms + p * geo.bin_ms, short_columns,
                                      std::min(short_columns, kFirstLookColumns + lead_columns));
        c.score = std::max(c.score, v.score);
        if (v.head > best_head) {
          best_head = v.head;
          c.phase = p;
        }
      }
      candidates.push_back(std::move(c));
    }
  }
  const auto rank = [&req](double score, const Candidate& c) {
    const double share = req.offset_range_hz > 0.0 ? (c.offset_hz - req.offset_centre_hz) / req.offset_range_hz : 0.0;
    return comparable(score, c.levels, c.geo, std::min(1.0, std::abs(share)));
  };
  std::sort(candidates.begin(), candidates.end(),
            [&rank](const Candidate& a, const Candidate& b) { return rank(a.score, a) > rank(b.score, b); });
  if (candidates.size() > kReadInFull) candidates.resize(kReadInFull);
  double best_score = kNone;
  for (Candidate& c : candidates) {
    TemplateCache cache;
    cache.reset(c.geo);
    const int per_column = std::max(1, c.geo.bins_per_column());
    const int coarse = std::max(1, per_column / kCoarsePhases);
    for (int d = -(coarse - 1); d <= coarse - 1; ++d) {
      const int p = ((c.phase + d) % per_column + per_column) % per_column;
      const double t0 = c.start_ms + p * c.geo.bin_ms;
      const PathScore ps = read_path(c.bins, cache, c.levels, t0, c.columns);
      const double ranked = rank(ps.score, c);
      if (ranked > best_score) {
        best_score = ranked;
        // Noise alone lets some glyph scrape a few nats here and there; a
        // signal's glyphs stand far above that.
        best.found = ps.glyphs > 0 && ps.score >= kLeastGlyphScore * ps.glyphs;
        best.setting = c.setting;
        best.offset_hz = c.offset_hz;
        best.t0_ms = t0;
        best.column_ms = c.geo.column_ms;
        best.levels = c.levels;
        best.score = ps.score;
        best.glyphs = ps.glyphs;
      }
    }
  }
  return best;
}

}  // namespace receive
