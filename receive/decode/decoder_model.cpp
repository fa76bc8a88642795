#include "receive/decode/decoder_model.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "receive/decode/decoder_baseband.h"
#include "receive/decode/decoder_flutter.h"

namespace receive {

namespace {

// Chunks last about this long: short enough that a pitch error of a fraction
// of a hertz turns a chunk's phase little, long enough to tell rows apart.
constexpr double kChunkMs = 300.0;

// H of values u[0..len): the noise that the moving sum of `box` bins carries
// into the correlation with u.
double power(float v) { return static_cast<double>(v) * v; }
double power(Complex v) { return std::norm(std::complex<double>(v)); }

template <typename T>
double spread_of(const T* u, int len, int box) {
  double h = 0.0;
  T run{};
  // The sum fills over the first box - 1 steps and empties over the last.
  const int fill_to = std::min(1, len - box + 1);
  int m = -(box - 1);
  for (; m < fill_to; ++m) {
    run += u[m + box - 1];
    if (m - 1 >= 0) run -= u[m - 1];
    h += power(run);
  }
  for (; m < len - box + 1; ++m) {
    run += u[m + box - 1];
    run -= u[m - 1];
    h += power(run);
  }
  for (; m < len; ++m) {
    if (m + box - 1 < len) run += u[m + box - 1];
    if (m - 1 >= 0) run -= u[m - 1];
    h += power(run);
  }
  return std::max(h, 1e-30);
}

// Adds one chunk cut from a tone's filtered envelope (`filtered`, starting at
// bin `origin`) over bins [from, to), with the rest of the tone up to tail_to
// as its tail.
void add_chunk(GlyphTemplate& out, int row, int channel, const std::vector<float>& filtered, int64_t origin,
               int64_t from, int64_t to, int64_t tail_to, int box) {
  if (to <= from) return;
  Chunk c;
  c.row = row;
  c.channel = channel;
  c.first_bin = from;
  c.len = static_cast<int>(to - from);
  c.values_at = out.values.size();
  const float* v = filtered.data() + (from - origin);
  double e = 0.0;
  for (int m = 0; m < c.len; ++m) e += static_cast<double>(v[m]) * v[m];
  out.values.insert(out.values.end(), v, v + c.len);
  c.energy = static_cast<float>(e);
  c.spread = static_cast<float>(spread_of(v, c.len, box));
  if (tail_to > to) {
    c.tail_at = out.values.size();
    out.values.insert(out.values.end(), v + c.len, v + (tail_to - from));
    c.tail_len = static_cast<int>(tail_to - to);
  }
  out.chunks.push_back(c);
}

// sum row[m] w[m] over m in [0, n): four bins at a time, in independent
// sums, which the compiler lays side by side in vector registers.
Complex correlate(const Complex* row, const float* w, int64_t n) {
  const float* r = reinterpret_cast<const float*>(row);
  float a[8] = {};
  int64_t m = 0;
  for (; m + 4 <= n; m += 4) {
    const float* q = r + 2 * m;
    a[0] += q[0] * w[m];
    a[1] += q[1] * w[m];
    a[2] += q[2] * w[m + 1];
    a[3] += q[3] * w[m + 1];
    a[4] += q[4] * w[m + 2];
    a[5] += q[5] * w[m + 2];
    a[6] += q[6] * w[m + 3];
    a[7] += q[7] * w[m + 3];
  }
  for (; m < n; ++m) {
    a[0] += r[2 * m] * w[m];
    a[1] += r[2 * m + 1] * w[m];
  }
  return {(a[0] + a[2]) + (a[4] + a[6]), (a[1] + a[3]) + (a[5] + a[7])};
}

// The energy of the first n of a chunk's values: what of it has been heard.
double heard_energy(const float* u, int64_t n) {
  double e = 0.0;
  for (int64_t m = 0; m < n; ++m) e += static_cast<double>(u[m]) * u[m];
  return e;
}

}  // namespace

void RowBins::reset(int64_t first) {
  first_ = first;
  for (auto& r : rows_) r.clear();
}

void RowBins::append(const std::array<Complex, kToneRows>& bin) {
  for (int r = 0; r < kToneRows; ++r) rows_[static_cast<size_t>(r)].push_back(bin[static_cast<size_t>(r)]);
}

void RowBins::drop_before(int64_t m) {
  if (m <= first_) return;
  const int64_t n = std::min(m, end()) - first_;
  for (auto& r : rows_) r.erase(r.begin(), r.begin() + n);
  first_ += n;
}

RowBins RowBins::slice(int64_t from, int64_t to) const {
  RowBins out;
  from = std::clamp(from, first_, end());
  to = std::clamp(to, from, end());
  out.first_ = from;
  out.open_end_ = open_end_;
  for (int r = 0; r < kToneRows; ++r) {
    const auto& src = rows_[static_cast<size_t>(r)];
    out.rows_[static_cast<size_t>(r)].assign(src.begin() + (from - first_), src.begin() + (to - first_));
  }
  return out;
}

void RowBins::replace_from(int64_t m, const RowBins& other) {
  m = std::clamp(m, first_, end());
  for (int r = 0; r < kToneRows; ++r) {
    auto& dst = rows_[static_cast<size_t>(r)];
    dst.resize(static_cast<size_t>(m - first_));
    const auto& src = other.rows_[static_cast<size_t>(r)];
    if (m >= other.first_ && m <= other.end()) dst.insert(dst.end(), src.begin() + (m - other.first_), src.end());
  }
}

Geometry geometry_for(const RxSetting& s) {
  Geometry g;
  g.column_ms = s.column_ms();
  // 6.25 ms bins while columns are short, 12.5 ms from 100 ms columns on.
  g.bin_samples = g.column_ms < 100.0 ? 10 : 20;
  g.bin_ms = g.bin_samples * 1000.0 / kBasebandHz;
  g.box_bins = std::max(1, static_cast<int>(std::lround(kBasebandHz / s.spacing_hz() / g.bin_samples)));
  g.chunk_columns = std::max(1, static_cast<int>(std::lround(kChunkMs / g.column_ms)));
  return g;
}

void build_template(const GlyphKeying& g, int glyph, double start_ms, const ChannelLevels& before,
                    const Geometry& geo, GlyphTemplate& out, bool with_tails, uint8_t channel_mask) {
  const PianoEnvelope& env = PianoEnvelope::chip();
  out.glyph = glyph;
  out.start_ms = start_ms;
  out.chunks.clear();
  out.values.clear();
  out.after = before;
  out.first_key_bin.fill(kNever);
  const double col = geo.column_ms;
  const double end_ms = start_ms + (g.ncols + kLeadingGapColumns) * col;
  out.first_bin = static_cast<int64_t>(std::floor(start_ms / geo.bin_ms));
  out.end_bin = static_cast<int64_t>(std::ceil(end_ms / geo.bin_ms));
  const float amp_scale = static_cast<float>(geo.bin_samples);
  const int box = geo.box_bins;
  // Bin m's centre falls at (m + 0.5) bin_ms; a tone takes the bins whose
  // centres lie in its span.
  auto first_bin_at = [&](double t_ms) { return static_cast<int64_t>(std::ceil(t_ms / geo.bin_ms - 0.5)); };
  thread_local std::vector<float> raw, filtered;

  for (int r = 0; r < kToneRows; ++r) {
    // A row always rides one channel within a glyph.
    int ch = -1;
    for (int k = 0; k < g.ncols && ch < 0; ++k)
      if (g.lit(r, k)) ch = g.channel[static_cast<size_t>(k)][static_cast<size_t>(r)];
    if (ch < 0 || !((channel_mask >> ch) & 1)) continue;
    ChannelLevel level = before[static_cast<size_t>(ch)];
    int k = 0;
    while (k < g.ncols) {
      if (!g.lit(r, k)) {
        ++k;
        continue;
      }
      int k_end = k;
      while (k_end < g.ncols && g.lit(r, k_end)) ++k_end;
      int k_next = k_end;  // the next key-on of this row, or none
      while (k_next < g.ncols && !g.lit(r, k_next)) ++k_next;
      const bool last_tone = k_next >= g.ncols;
      const double t_on = start_ms + k * col;
      const double t_off = start_ms + k_end * col;
      const double att_on = env.release(level.att, t_on - level.at_ms);
      const double origin_ms = env.attack_origin_ms(att_on) - t_on;
      const double att_off = std::min(att_on, env.attack_at(origin_ms + t_off));
      const int64_t origin = first_bin_at(t_on);
      if (out.first_key_bin[static_cast<size_t>(ch)] == kNever) out.first_key_bin[static_cast<size_t>(ch)] = origin;
      // The tone from its key-on to the next key-on of the row, or through its
      // release to the glyph's end (or, for its tail, until it dies away).
      const int64_t span_to = last_tone ? out.end_bin : first_bin_at(start_ms + k_next * col);
      int64_t tone_to = span_to;
      raw.clear();
      bool full = false;  // the attack has reached full level, where it stays until the key-off
      for (int64_t m = origin;; ++m) {
        const double tc = (static_cast<double>(m) + 0.5) * geo.bin_ms;
        double att = 0.0;
        if (tc >= t_off) {
          att = env.release(att_off, tc - t_off);
        } else if (!full) {
          att = std::min(att_on, env.attack_at(origin_ms + tc));
          full = att <= 0.0;
        }
        if (m >= span_to && (!last_tone || !with_tails || att >= PianoEnvelope::kSilent)) {
          tone_to = m;
          break;
        }
        raw.push_back(amp_scale * env.amplitude_fast(att));
      }
      // Through the moving sum, which runs on box - 1 bins past a last tone.
      const int64_t filtered_to = last_tone ? tone_to + box - 1 : tone_to;
      const size_t n_filtered = static_cast<size_t>(filtered_to - origin);
      filtered.resize(n_filtered);
      raw.resize(std::max(raw.size(), n_filtered), 0.0f);  // silence past the tone's end
      float run = 0.0f;
      for (size_t i = 0; i < n_filtered; ++i) {
        run += raw[i];
        if (i >= static_cast<size_t>(box)) run -= raw[i - static_cast<size_t>(box)];
        filtered[i] = run;
      }
      // Chunks of at most chunk_columns keyed columns; the last takes the release.
      for (int c0 = k; c0 < k_end; c0 += geo.chunk_columns) {
        const bool last = c0 + geo.chunk_columns >= k_end;
        const int64_t from = first_bin_at(start_ms + c0 * col);
        const int64_t to = last ? std::min(span_to, filtered_to) : first_bin_at(start_ms + (c0 + geo.chunk_columns) * col);
        add_chunk(out, r, ch, filtered, origin, from, to, last && last_tone && with_tails ? filtered_to : to, box);
      }
      level = {att_off, t_off};
      k = k_end;
    }
    out.after[static_cast<size_t>(ch)] = level;
  }
}

namespace {

// The natural logarithm to within 2e-6, from the float's exponent and a
// polynomial on its mantissa: the scores take it millions of times.
double fast_log(double x) {
  const float f = static_cast<float>(x);
  uint32_t bits = 0;
  std::memcpy(&bits, &f, sizeof bits);
  const int e = static_cast<int>((bits >> 23) & 0xFF) - 127;
  bits = (bits & 0x007FFFFF) | 0x3F800000;  // mantissa in [1, 2)
  float m = 0.0f;
  std::memcpy(&m, &bits, sizeof m);
  const float t = m - 1.0f;
  const float log2_m = t * (1.4425449f + t * (-0.7181452f + t * (0.4575485f + t * (-0.2779042f + t * (0.1217970f - t * 0.0258411f)))));
  return (static_cast<double>(e) + log2_m) * std::numbers::ln2;
}

}  // namespace

void add_rows_from(const GlyphTemplate& base, int64_t shift, uint8_t channel_mask, GlyphTemplate& out) {
  for (const Chunk& c : base.chunks) {
    if ((channel_mask >> c.channel) & 1) continue;
    Chunk moved = c;
    moved.first_bin += shift;
    moved.values_at = out.values.size();
    out.values.insert(out.values.end(), base.values.begin() + static_cast<long>(c.values_at),
                      base.values.begin() + static_cast<long>(c.values_at) + c.len);
    moved.tail_len = 0;
    out.chunks.push_back(moved);
    const size_t ch = static_cast<size_t>(c.channel);
    if (base.first_key_bin[ch] != kNever) out.first_key_bin[ch] = base.first_key_bin[ch] + shift;
  }
}

namespace {

// log I0(x) - x, which varies slowly, tabulated on a grid that is finer where
// x is small: 128 segments per octave from 2^-8 to 2^24, each a straight line
// (within 1e-5 of it everywhere). The table is laid
// on the float's bits, so that a segment's index is its exponent and the top
// seven bits of its mantissa.
constexpr int kLogI0Shift = 16;
constexpr float kLogI0Low = 1.0f / 256.0f;
constexpr float kLogI0High = 16777216.0f;

uint32_t float_bits(float f) {
  uint32_t b = 0;
  std::memcpy(&b, &f, sizeof b);
  return b;
}

float bits_float(uint32_t b) {
  float f = 0.0f;
  std::memcpy(&f, &b, sizeof f);
  return f;
}

// log I0(x) - x in double precision: from the Bessel function itself while it
// fits a double, from its asymptotic series beyond.
double log_i0_less_x(double x) {
  if (x < 600.0) return std::log(std::cyl_bessel_i(0.0, x)) - x;
  const double u = 1.0 / (8.0 * x);
  return -0.5 * std::log(2.0 * std::numbers::pi * x) + std::log1p(u * (1.0 + u * (4.5 + u * 37.5)));
}

struct LogI0Segment {
  float at, slope;  // the value at the segment's start, and per unit of x
};

std::vector<LogI0Segment> log_i0_table() {
  std::vector<LogI0Segment> table;
  const uint32_t lo = float_bits(kLogI0Low) >> kLogI0Shift, hi = float_bits(kLogI0High) >> kLogI0Shift;
  for (uint32_t i = lo; i < hi; ++i) {
    const double x0 = bits_float(i << kLogI0Shift), x1 = bits_float((i + 1) << kLogI0Shift);
    const double h0 = log_i0_less_x(x0), h1 = log_i0_less_x(x1);
    table.push_back({static_cast<float>(h0), static_cast<float>((h1 - h0) / (x1 - x0))});
  }
  return table;
}


const LogI0Segment* log_i0_segments() {
  static const std::vector<LogI0Segment> table = log_i0_table();
  return table.data();
}

// log I0 from the table, which the scores' inner loops fetch once.
inline double log_i0_from(const LogI0Segment* table, double x) {
  if (x < kLogI0Low) return 0.25 * x * x;
  if (x >= kLogI0High) return x - 0.5 * fast_log(2.0 * std::numbers::pi * x);
  const uint32_t b = float_bits(static_cast<float>(x)) >> kLogI0Shift;
  const LogI0Segment& s = table[b - (float_bits(kLogI0Low) >> kLogI0Shift)];
  return x + s.at + s.slope * (x - static_cast<double>(bits_float(b << kLogI0Shift)));
}

}  // namespace

double log_i0(double x) { return log_i0_from(log_i0_segments(), x); }

namespace {
constexpr double kLevelRiseSpread = 0.3;
// A level that wanders no more than this is taken as known: every glyph is
// scored at it, as on a steady path, where a fitted level would let noise
// pull the weak glyphs' levels about.
constexpr double kSteadySpread = 0.06;
// Only once it wanders far (a fading path): on a steady signal the rows'
// freedom would let a glyph with a cell more fit as well.
constexpr double kRowFitSpread = 0.3;
constexpr double kRowSpreadShare = 1.0;
}  // namespace

double glyph_terms(const double* r, const double* w, const double* e, size_t n, const Levels& lv, double* level) {
  // The level that fits the chunks best, where the signal stands clear of
  // the noise (sum r w / sum w e), and how well it is known: the curvature of
  // the log-likelihood in ln A is 2 A^2 (sum w e) / N.
  double num = 0.0, den = 0.0;
  for (size_t i = 0; i < n; ++i) {
    num += r[i] * w[i];
    den += w[i] * e[i];
  }
  double a = lv.amplitude, prior = 0.0;
  if (den > 0.0 && lv.spread > kSteadySpread) {
    const double fitted = std::max(num / den, 1e-3 * lv.amplitude);
    const double known = 2.0 * fitted * fitted * den / lv.noise;
    // A glyph above the tracked level is held closer to it than one below:
    // fades go deep, while the level rises past the tracked one only by what
    // the tracking has not yet followed, and a stronger signal than assumed
    // costs a glyph nothing.
    const double ln_track = std::log(lv.amplitude);
    const double up = std::min(lv.spread, kLevelRiseSpread);
    const double spread = fitted > lv.amplitude ? up : lv.spread;
    const double p = 1.0 / (spread * spread);
    // However well the chunks seem to know it (without noise, the envelope
    // model's own error is all there is), it stays within two spreads below
    // the tracked level and one above.
    const double ln_a = std::clamp((known * std::log(fitted) + p * ln_track) / (known + p), ln_track - 2.0 * lv.spread,
                                   ln_track + up);
    a = std::exp(ln_a);
    prior = -0.5 * p * (ln_a - ln_track) * (ln_a - ln_track);
  }
  if (level) *level = a;
  const LogI0Segment* li0 = log_i0_segments();
  const double a_n = 2.0 * a / lv.noise;
  const double a2_n = a * a / lv.noise;
  double total = prior;
  if (lv.spread <= kRowFitSpread) {
    for (size_t i = 0; i < n; ++i) total += log_i0_from(li0, a_n * w[i] * r[i]) - a2_n * w[i] * e[i];
    return total;
  }
  // Where the level wanders, each chunk (one row's tone) may stand a little
  // apart from the glyph's level: a path of 2 ms fades the rows of a wide
  // grid at different times.
  const double lo = a * std::exp(-kRowSpreadShare * lv.spread), hi = a * std::exp(kRowSpreadShare * lv.spread);
  for (size_t i = 0; i < n; ++i) {
    const double ai = e[i] > 0.0 ? std::clamp(r[i] / e[i], lo, hi) : a;
    total += log_i0_from(li0, 2.0 * ai / lv.noise * w[i] * r[i]) - ai * ai / lv.noise * w[i] * e[i];
  }
  return total;
}

double score(const GlyphTemplate& t, int64_t shift, const RowBins& bins, const Levels& lv, const Tails& tails,
             int box_bins, std::vector<Complex>* corr, TailCuts* cuts_kept) {
  if (corr) corr->resize(t.chunks.size());
  if (lv.flutter && !corr) return flutter_score(t, shift, bins, lv, box_bins);
  double total = 0.0;
  thread_local std::vector<double> r, w, e;
  r.resize(t.chunks.size());
  w.resize(t.chunks.size());
  e.resize(t.chunks.size());
  // Tails this glyph cuts short: how well the bins agree that they stopped.
  struct Cut {
    const Tail* tail;
    int64_t from;
  };
  std::array<Cut, kChannels> cuts{};
  int n_cuts = 0;
  for (int ch = 0; ch < kChannels; ++ch) {
    const Tail& tail = tails[static_cast<size_t>(ch)];
    const int64_t key = t.first_key_bin[static_cast<size_t>(ch)];
    if (tail.row < 0 || key == kNever) continue;
    const int64_t from = std::max(key + shift, tail.first_bin);
    const int64_t to = bins.open_end() ? std::min(tail.end_bin(), bins.end()) : tail.end_bin();
    if (from >= to) continue;
    cuts[static_cast<size_t>(n_cuts++)] = {&tail, from};
    TailCuts::Cut fresh{};
    const TailCuts::Cut* kept = nullptr;
    if (cuts_kept)
      for (const TailCuts::Cut& k : cuts_kept->kept)
        if (k.channel == ch && k.from == from) kept = &k;
    if (!kept) {
      std::complex<double> x{};
      double energy = 0.0;
      const Complex* d = tail.values.data() + (from - tail.first_bin);
      const int len = static_cast<int>(to - from);
      for (int m = 0; m < len; ++m) {
        x += std::complex<double>(bins.at(tail.row, from + m) * std::conj(d[m]));
        energy += std::norm(d[m]);
      }
      fresh = {ch, from, x.real(), energy, spread_of(d, len, box_bins)};
      if (cuts_kept) cuts_kept->kept.push_back(fresh);
      kept = &fresh;
    }
    total -= (2.0 * kept->agreement + kept->energy) * kept->energy / (lv.noise * kept->spread);
  }
  for (size_t i = 0; i < t.chunks.size(); ++i) {
    const Chunk& c = t.chunks[i];
    const float* u = &t.values[c.values_at];
    const int64_t first = c.first_bin + shift;
    const int64_t lo = std::max(first, bins.first());
    const int64_t hi = std::min(first + c.len, bins.end());
    Complex cc = hi > lo ? correlate(bins.row(c.row) + (lo - bins.first()), u + (lo - first), hi - lo) : Complex{};
    // Where a cut tail lay in this row, the bins are scored with it put back.
    for (int k = 0; k < n_cuts; ++k) {
      const Cut& cut = cuts[static_cast<size_t>(k)];
      if (cut.tail->row != c.row) continue;
      const int64_t a = std::max(first, cut.from),
                    b = std::min({first + c.len, cut.tail->end_bin(), bins.open_end() ? hi : cut.tail->end_bin()});
      for (int64_t m = a; m < b; ++m) cc += cut.tail->values[static_cast<size_t>(m - cut.tail->first_bin)] * u[m - first];
    }
    if (corr) (*corr)[i] = cc;
    r[i] = std::sqrt(std::norm(cc));
    w[i] = static_cast<double>(c.energy) / c.spread;
    e[i] = c.energy;
    // Not heard yet: only what has been counts, either way.
    if (bins.open_end() && first + c.len > bins.end()) e[i] = heard_energy(u, std::max<int64_t>(0, bins.end() - first));
  }
  if (lv.flutter) return flutter_score(t, shift, bins, lv, box_bins);
  return total + glyph_terms(r.data(), w.data(), e.data(), t.chunks.size(), lv);
}

TemplateCache::Phase& TemplateCache::phase_for(double start_ms, int64_t& shift) {
  const double x = start_ms / geo_.bin_ms;
  int64_t whole = static_cast<int64_t>(std::floor(x));
  int phase = static_cast<int>(std::lround((x - static_cast<double>(whole)) * kPhases));
  if (phase == kPhases) {
    phase = 0;
    ++whole;
  }
  shift = whole;
  Phase& p = entries_[static_cast<size_t>(phase)];
  if (p.glyphs.empty()) {
    p.glyphs.resize(kGlyphCount);
    p.uses.resize(kGlyphCount);
    const ChannelLevels silent{};
    for (int g = 0; g < kGlyphCount; ++g) {
      GlyphTemplate& t = p.glyphs[static_cast<size_t>(g)];
      build_template(glyph_keyings()[static_cast<size_t>(g)], g, phase * geo_.bin_ms / kPhases, silent, geo_, t);
      for (const Chunk& c : t.chunks) {
        size_t i = 0;
        for (; i < p.unique.size(); ++i) {
          const Chunk& u = p.unique[i];
          if (u.row == c.row && u.first_bin == c.first_bin && u.len == c.len && u.energy == c.energy &&
              u.spread == c.spread)
            break;
        }
        if (i == p.unique.size()) {
          p.unique.push_back(c);
          p.unique_values.push_back(nullptr);
        }
        p.uses[static_cast<size_t>(g)].push_back(static_cast<int>(i));
      }
    }
    link(p);
  }
  return p;
}

// The values stay where their first glyph keeps them.
void TemplateCache::link(Phase& p) {
  std::fill(p.unique_values.begin(), p.unique_values.end(), nullptr);
  for (size_t g = 0; g < p.glyphs.size(); ++g) {
    const GlyphTemplate& t = p.glyphs[g];
    for (size_t k = 0; k < t.chunks.size(); ++k) {
      const int i = p.uses[g][k];
      if (!p.unique_values[static_cast<size_t>(i)]) p.unique_values[static_cast<size_t>(i)] = &t.values[t.chunks[k].values_at];
    }
  }
}

TemplateCache::TemplateCache(const TemplateCache& other) { *this = other; }

TemplateCache& TemplateCache::operator=(const TemplateCache& other) {
  if (this == &other) return *this;
  geo_ = other.geo_;
  entries_ = other.entries_;
  for (Phase& p : entries_) link(p);
  return *this;
}

const GlyphTemplate& TemplateCache::get(int glyph, double start_ms, int64_t& shift) {
  return phase_for(start_ms, shift).glyphs[static_cast<size_t>(glyph)];
}

void TemplateCache::score_all(double start_ms, const RowBins& bins, const Levels& lv, double* out) {
  int64_t shift = 0;
  Phase& p = phase_for(start_ms, shift);
  if (lv.flutter) {
    p.flutter.resize(kGlyphCount);
    for (int g = 0; g < kGlyphCount; ++g) {
      FlutterWeights& w = p.flutter[static_cast<size_t>(g)];
      if (!w.made_for(lv)) flutter_weights(p.glyphs[static_cast<size_t>(g)], lv, geo_.box_bins, w);
      out[g] = flutter_score(w, shift, bins, geo_.box_bins);
    }
    return;
  }
  r_.resize(p.unique.size());
  w_.resize(p.unique.size());
  e_.resize(p.unique.size());
  for (size_t i = 0; i < p.unique.size(); ++i) {
    const Chunk& c = p.unique[i];
    const float* u = p.unique_values[i];
    const int64_t first = c.first_bin + shift;
    const int64_t lo = std::max(first, bins.first());
    const int64_t hi = std::min(first + c.len, bins.end());
    const Complex cc = hi > lo ? correlate(bins.row(c.row) + (lo - bins.first()), u + (lo - first), hi - lo) : Complex{};
    const double re = cc.real(), im = cc.imag();
    r_[i] = std::sqrt(re * re + im * im);
    w_[i] = static_cast<double>(c.energy) / c.spread;
    e_[i] = c.energy;
    if (bins.open_end() && first + c.len > bins.end()) e_[i] = heard_energy(u, std::max<int64_t>(0, bins.end() - first));
  }
  for (int g = 0; g < kGlyphCount; ++g) {
    const std::vector<int>& uses = p.uses[static_cast<size_t>(g)];
    gr_.resize(uses.size());
    gw_.resize(uses.size());
    ge_.resize(uses.size());
    for (size_t k = 0; k < uses.size(); ++k) {
      const size_t i = static_cast<size_t>(uses[k]);
      gr_[k] = r_[i];
      gw_[k] = w_[i];
      ge_[k] = e_[i];
    }
    out[g] = glyph_terms(gr_.data(), gw_.data(), ge_.data(), uses.size(), lv);
  }
}

}  // namespace receive
