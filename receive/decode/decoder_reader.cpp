#include "receive/decode/decoder_reader.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace receive {

namespace {

constexpr double kNone = -std::numeric_limits<double>::infinity();
constexpr int kWidest = kMaxColumns;
// How far past a sequence's end the glyph that could follow it is looked for.
constexpr int kBeyond = 24;
// Deciding before the whole look ahead is heard: a glyph is taken once this
// long past its last column is heard (the leading gap of what follows and
// half the widest glyph after it, at most, and two columns at least), and
// the heard part is looked at again once it has grown by a column, but no
// more often than every kLeastRetryMs and at least every kRetryMs.
constexpr double kDecisionLookMs = 600.0;
constexpr int kLeastDecisionColumns = 2;
constexpr int kMostDecisionColumns = kLeadingGapColumns;
constexpr double kRetryMs = 200.0;
constexpr double kLeastRetryMs = 100.0;
// Timing loop: how much of a glyph's measured lateness moves the lattice, and
// how much of it per column goes into the column time.
constexpr double kPhaseGain = 0.7;
// Probes either side of a glyph's place for its lateness: at least this
// many, and out to this share of a column.
constexpr int kProbes = 3;
constexpr double kProbeReach = 0.4;
// From this many glyphs over this many columns on, the column time is the
// slope of the line through their starts; a sound card's clock is never
// further off than this.
constexpr size_t kFitGlyphs = 6;
constexpr double kFitColumns = 80.0;
constexpr double kMostClockError = 0.015;
// The level follows each glyph's by this share (in its log); the spread of
// the glyphs' levels about it is the mean square of what it had to follow.
constexpr double kLevelGain = 0.5;
// A level that wanders no more than kSteadySpread is followed more slowly,
// so that noise moves it less.
constexpr double kSteadyLevelGain = 0.2;
constexpr double kSteadySpread = 0.06;
constexpr double kSpreadGain = 0.2;
constexpr double kLeastSpread = 0.02;
constexpr double kMostSpread = 1.5;
constexpr double kLostSpread = 1.2;
constexpr double kRescoreLevelShare = 0.1;
// A path fades once the glyphs' levels wander by more than kFadingSpread
// (in the log), and no longer once they wander by less than kSteadyAgain.
// Then the phase of a tone turns within a chunk of the usual length (a fade
// of 0.5 to 1 Hz turns it by a third of a turn in 300 ms, and a path of 2
// ms turns every row at its own rate): where columns are shorter than
// kFadingChunkColumnMs, chunks last at most kFadingChunkMs.
constexpr double kFadingSpread = 0.3;
constexpr double kSteadyAgain = 0.2;
constexpr double kFadingChunkMs = 150.0;
constexpr double kFadingChunkColumnMs = 100.0;
constexpr double kRescoreNoiseShare = 0.15;
// The column time may drift this far (as a fraction of a bin over the widest
// glyph) before the cached templates are built anew.
constexpr double kCacheSlackBins = 0.3;
// Where tails still sound, this many of the likeliest glyphs are scored from
// the channels' real levels; the rest are set aside.
constexpr int kRescored = 16;

// A path flutters (fades faster than a column: a Doppler spread of several
// hertz) once a tone's pieces of kCoherenceMs gather less than
// kFlutterCoherence of their energy in one phase, followed from glyph to
// glyph by kCoherenceGain; it no longer does once they gather more than
// kSteadyCoherence. On every other path, and on white noise down to the
// weakest signal read, they gather 0.9 or more; under a 10 Hz spread 0.6
// to 0.7. Only pieces kCoherenceSnr above the noise count. Where a 10 Hz
// spread covers whole rows (spacings below kFlutterLeastSpacingHz) the
// picture of energy does not tell them apart either.
constexpr double kCoherenceMs = 150.0;
constexpr double kFlutterCoherence = 0.85;
constexpr double kSteadyCoherence = 0.9;
// A reading a row off the signal (it lies beyond the offsets searched)
// gathers about 0.85 too; a path that truly flutters well below this.
constexpr double kClearFlutterCoherence = 0.82;
constexpr double kCoherenceGain = 0.2;
constexpr double kCoherenceSnr = 10.0;
constexpr double kFlutterLeastSpacingHz = 10.0;
// Where it flutters: chunks about as long as a fluttering tone keeps its
// phase (they place the glyph's fit in the bins and its tails), the
// picture's model error as a share of a full tone's power in a bin, and
// how quickly the rows' leak is followed, within its bounds.
constexpr double kFlutterChunkMs = 50.0;
constexpr double kFlutterFloor = 0.0125;
constexpr double kLeakGain = 0.2;
constexpr double kLeastLeak = 0.01;
constexpr double kMostLeak = 0.5;
constexpr double kFlutterRescoreShare = 0.3;

// Channels whose level is still above silence at t_ms.
uint8_t live_channels(const ChannelLevels& levels, double t_ms) {
  const PianoEnvelope& env = PianoEnvelope::chip();
  uint8_t live = 0;
  for (int ch = 0; ch < kChannels; ++ch) {
    const ChannelLevel& l = levels[static_cast<size_t>(ch)];
    if (env.release(l.att, t_ms - l.at_ms) < PianoEnvelope::kSilent) live = static_cast<uint8_t>(live | (1u << ch));
  }
  return live;
}

const std::array<uint8_t, kGlyphCount>& glyph_channels() {
  static const std::array<uint8_t, kGlyphCount> masks = [] {
    std::array<uint8_t, kGlyphCount> m{};
    for (int g = 0; g < kGlyphCount; ++g) {
      const GlyphKeying& k = glyph_keyings()[static_cast<size_t>(g)];
      for (int c = 0; c < k.ncols; ++c)
        for (int r = 0; r < kToneRows; ++r)
          if (k.lit(r, c))
            m[static_cast<size_t>(g)] =
                static_cast<uint8_t>(m[static_cast<size_t>(g)] | (1u << k.channel[static_cast<size_t>(c)][static_cast<size_t>(r)]));
    }
    return m;
  }();
  return masks;
}

}  // namespace

double GlyphReader::fitted_amplitude(const GlyphTemplate& t, const std::vector<Complex>& corr) {
  double c = 0.0, e = 0.0;
  for (size_t i = 0; i < t.chunks.size(); ++i) {
    c += std::abs(corr[i]);
    e += t.chunks[i].energy;
  }
  return e > 0.0 ? c / e : 0.0;
}

double GlyphReader::frequency_error(const GlyphTemplate& t, double* row_rf, double* row_rr) const {
  // Each chunk's first half against its second: the phase turned between
  // them over the time between them is the pitch error.
  double num = 0.0, den = 0.0;
  double sw = 0.0, sr = 0.0, sf = 0.0, srr = 0.0, srf = 0.0;
  for (const Chunk& c : t.chunks) {
    if (c.len < 4) continue;
    const float* u = &t.values[c.values_at];
    std::complex<double> half[2];
    double when[2] = {0.0, 0.0}, weight[2] = {0.0, 0.0};
    for (int m = 0; m < c.len; ++m) {
      const int h = m < c.len / 2 ? 0 : 1;
      half[h] += std::complex<double>(bins_->at(c.row, c.first_bin + m)) * static_cast<double>(u[m]);
      when[h] += static_cast<double>(u[m]) * u[m] * m;
      weight[h] += static_cast<double>(u[m]) * u[m];
    }
    if (weight[0] <= 0.0 || weight[1] <= 0.0) continue;
    const double dt_ms = (when[1] / weight[1] - when[0] / weight[0]) * p_.geo.bin_ms;
    if (dt_ms <= 0.0) continue;
    const std::complex<double> turn = half[1] * std::conj(half[0]);
    const double f = std::arg(turn) / (2.0 * std::numbers::pi * dt_ms / 1000.0);
    // Weighted by how well the turn is seen: long chunks, strong halves.
    const double w = std::abs(turn) * dt_ms * dt_ms;
    num += w * f;
    den += w;
    // And how the error grows from row to row (a sender's clock spreads them).
    sw += w;
    sr += w * c.row;
    sf += w * f;
    srr += w * c.row * c.row;
    srf += w * c.row * f;
  }
  if (row_rf && row_rr && sw > 0.0) {
    // Centred sums, per unit of the glyph's weight share.
    *row_rr = (srr - sr * sr / sw) / sw;
    *row_rf = (srf - sr * sf / sw) / sw;
  }
  return den > 0.0 ? num / den : 0.0;
}

int64_t GlyphReader::tails_end_bin() const {
  int64_t end = 0;
  for (const Tail& t : tails_)
    if (t.row >= 0) end = std::max(end, t.end_bin());
  return end;
}

void GlyphReader::take_tails_out(RowBins& bins, int64_t m) const {
  for (const Tail& t : tails_)
    if (t.row >= 0)
      for (int64_t b = std::max(m, t.first_bin); b < t.end_bin(); ++b)
        bins.add(t.row, b, -t.values[static_cast<size_t>(b - t.first_bin)]);
}

void GlyphReader::bins_remade_from(int64_t m) {
  // A glyph reaches its widest and the leading gap after it, and the moving sum.
  const int64_t reach = kWidest + kLeadingGapColumns + 1;
  const int64_t column = anchor_column_ + static_cast<int64_t>(std::floor((m * p_.geo.bin_ms - anchor_ms_) / col_ms_)) - reach;
  row_cache_.erase(row_cache_.lower_bound(column), row_cache_.end());
}

GlyphReader::GlyphReader(const ReaderParams& p, RowBins* bins)
    : p_(p), bins_(bins), lv_(p.levels), score_lv_(p.levels), anchor_ms_(p.t0_ms), col_ms_(p.geo.column_ms), free_(p.first_column) {}

std::unique_ptr<GlyphReader> GlyphReader::copy_onto(RowBins* bins) const {
  auto copy = std::make_unique<GlyphReader>(*this);
  copy->bins_ = bins;
  return copy;
}

Geometry GlyphReader::geometry() const {
  Geometry geo = p_.geo;
  geo.column_ms = col_ms_;
  // Short columns on a fading path: shorter chunks, each with its own phase.
  if (fading_ && p_.geo.column_ms < kFadingChunkColumnMs)
    geo.chunk_columns = std::min(geo.chunk_columns, std::max(1, static_cast<int>(std::lround(kFadingChunkMs / col_ms_))));
  if (flutter_)
    geo.chunk_columns = std::min(geo.chunk_columns, std::max(1, static_cast<int>(std::lround(kFlutterChunkMs / col_ms_))));
  return geo;
}

void GlyphReader::cached_scores(const Context& cx, double start_ms, double* out) {
  if (std::abs(col_ms_ - cache_column_ms_) * (kWidest + kLeadingGapColumns) > kCacheSlackBins * p_.geo.bin_ms ||
      cache_.geometry().chunk_columns != geometry().chunk_columns) {
    cache_.reset(geometry());
    cache_column_ms_ = col_ms_;
  }
  cache_.score_all(start_ms, *cx.bins, score_lv_, out);
}

void GlyphReader::score_window(const Context& cx, int64_t e, int w, int64_t from_column, int64_t to_column,
                               std::vector<double>& scores) {
  const auto& masks = glyph_channels();
  std::array<std::pair<double, int>, kGlyphCount> ranked{};
  TailCuts cuts_kept;  // the bins and tails stay as they are throughout
  for (int jj = 0; jj < w; ++jj) {
    const int64_t j = e + kLeadingGapColumns + jj;
    if (j < from_column || j >= to_column) continue;
    const double start = column_start_ms(j);
    double* row = &scores[static_cast<size_t>(jj) * kGlyphCount];
    // The bins' own scores stay as they were where nothing has changed since.
    const bool main_bins = cx.bins == bins_;
    if (main_bins) {
      const auto hit = row_cache_.find(j);
      if (hit != row_cache_.end() && std::abs(hit->second.start_ms - start) < p_.geo.bin_ms / 8) {
        std::copy(hit->second.scores.begin(), hit->second.scores.end(), row);
        continue;
      }
    }
    cached_scores(cx, start, row);
    for (int g = 0; g < kGlyphCount; ++g) row[g] -= p_.glyph_penalty;
    // Channels still dying away change how the glyph's first tones rise: the
    // likeliest glyphs are scored again from the levels as they stand.
    const uint8_t live = live_channels(*cx.levels, start);
    if (live == 0) continue;
    int n = 0;
    for (int g = 0; g < kGlyphCount; ++g)
      if (masks[static_cast<size_t>(g)] & live) ranked[static_cast<size_t>(n++)] = {row[g], g};
    const int keep = std::min(n, kRescored);
    std::partial_sort(ranked.begin(), ranked.begin() + keep, ranked.begin() + n,
                      [](const auto& a, const auto& b) { return a.first > b.first; });
    for (int i = 0; i < n; ++i) {
      const int g = ranked[static_cast<size_t>(i)].second;
      if (i >= keep) {
        row[g] = kNone;
        continue;
      }
      // Only the rows of channels still sounding change; the rest are the
      // cached template's (at its start, within an eighth of a bin).
      int64_t shift = 0;
      const GlyphTemplate& base = cache_.get(g, start, shift);
      const double at_ms = base.start_ms + static_cast<double>(shift) * p_.geo.bin_ms;
      build_template(glyph_keyings()[static_cast<size_t>(g)], g, at_ms, *cx.levels, geometry(), scratch_, false, live);
      add_rows_from(base, shift, live, scratch_);
      row[g] = score(scratch_, 0, *cx.bins, score_lv_, *cx.tails, p_.geo.box_bins, nullptr, &cuts_kept) - p_.glyph_penalty;
    }
  }
  if (cx.bins != bins_) return;
  for (int jj = 0; jj < w; ++jj) {
    const int64_t j = e + kLeadingGapColumns + jj;
    if (j < from_column || j >= to_column || !fully_heard(j)) continue;
    CachedRow& c = row_cache_[j];
    c.start_ms = column_start_ms(j);
    std::copy_n(&scores[static_cast<size_t>(jj) * kGlyphCount], kGlyphCount, c.scores.begin());
  }
}

GlyphReader::Choice GlyphReader::best_first(const std::vector<double>& scores, int w, int scored, int from_k,
                                             double* value) const {
  const auto& keys = glyph_keyings();
  // Leading gaps begin in the first w columns; the glyphs run on past them.
  // Every sequence is credited with the best glyph that could follow its
  // last one, so that none gains by squeezing one more glyph into the window.
  const int positions = w;
  const int span = w + kLeadingGapColumns + kWidest;
  // best[k]: the best score of what lies before window column k.
  std::vector<double> best(static_cast<size_t>(span) + 1, kNone);
  std::vector<int> from(static_cast<size_t>(span) + 1, -1), glyph_at(static_cast<size_t>(span) + 1, -1);
  best[0] = 0.0;
  for (int k = 0; k < span; ++k) {
    const double here = best[static_cast<size_t>(k)];
    if (here == kNone) continue;
    if (here > best[static_cast<size_t>(k) + 1]) {
      best[static_cast<size_t>(k) + 1] = here;
      from[static_cast<size_t>(k) + 1] = k;
      glyph_at[static_cast<size_t>(k) + 1] = -1;
    }
    if (k >= positions || k < from_k) continue;
    for (int g = 0; g < kGlyphCount; ++g) {
      const double s = scores[static_cast<size_t>(k) * kGlyphCount + static_cast<size_t>(g)];
      if (s == kNone) continue;
      const int end = k + kLeadingGapColumns + keys[static_cast<size_t>(g)].ncols;
      if (here + s > best[static_cast<size_t>(end)]) {
        best[static_cast<size_t>(end)] = here + s;
        from[static_cast<size_t>(end)] = k;
        glyph_at[static_cast<size_t>(end)] = g;
      }
    }
  }
  std::vector<double> best_at(static_cast<size_t>(scored), 0.0);
  for (int k = 0; k < scored; ++k) {
    double b = 0.0;
    for (int g = 0; g < kGlyphCount; ++g) b = std::max(b, scores[static_cast<size_t>(k) * kGlyphCount + static_cast<size_t>(g)]);
    best_at[static_cast<size_t>(k)] = b;
  }
  int end_k = span;
  double end_value = kNone;
  for (int k = 0; k <= span; ++k) {
    if (best[static_cast<size_t>(k)] == kNone) continue;
    double next = 0.0;
    // Only a glyph the window leaves out: one inside it must be on the path.
    for (int j = std::max(k, w); j < std::min(scored, k + kBeyond); ++j) next = std::max(next, best_at[static_cast<size_t>(j)]);
    if (best[static_cast<size_t>(k)] + next > end_value) {
      end_value = best[static_cast<size_t>(k)] + next;
      end_k = k;
    }
  }
  Choice first;
  for (int k = end_k; k > 0;) {
    const int f = from[static_cast<size_t>(k)];
    if (glyph_at[static_cast<size_t>(k)] >= 0) first = {f, glyph_at[static_cast<size_t>(k)]};
    k = f;
  }
  if (value) *value = end_value;
  return first;
}

// Where the first glyph's tails reach the glyphs after it, those are scored
// again as if it had been taken out of the bins, for it and for each glyph
// that stands nearly as well at its place or one column either side; the one
// with the best sequence after it is taken.
GlyphReader::Choice GlyphReader::look_again(Choice first, int64_t e, int w, int scored, int reach) {
  const auto& keys = glyph_keyings();
  const auto at = [&](int k, int g) { return scores_[static_cast<size_t>(k) * kGlyphCount + static_cast<size_t>(g)]; };
  const double s1 = at(first.k, first.glyph);
  const double margin = std::max(10.0, 0.25 * std::abs(s1));
  std::vector<Choice> candidates{first};
  for (int k = std::max(0, first.k - 1); k <= std::min(w - 1, first.k + 1); ++k) {
    int g_best = -1;
    for (int g = 0; g < kGlyphCount; ++g)
      if ((k != first.k || g != first.glyph) && (g_best < 0 || at(k, g) > at(k, g_best))) g_best = g;
    if (g_best >= 0 && at(k, g_best) >= s1 - margin) candidates.push_back({k, g_best});
  }
  const std::vector<double> original = scores_;
  Choice chosen = first;
  double chosen_value = kNone;
  bool tails_matter = false;
  for (const Choice& c : candidates) {
    const int64_t j = e + c.k + kLeadingGapColumns;
    const int ncols = keys[static_cast<size_t>(c.glyph)].ncols;
    GlyphTemplate t;
    build_template(keys[static_cast<size_t>(c.glyph)], c.glyph, column_start_ms(j), channels_, geometry(), t, true);
    const int64_t next_from = j + ncols + kLeadingGapColumns;
    if (live_channels(t.after, column_start_ms(next_from)) == 0) {
      // No tails reach past it: the glyphs after it score as they stand.
      double rest = 0.0;
      best_first(original, w, scored, c.k + kLeadingGapColumns + ncols, &rest);
      const double v = original[static_cast<size_t>(c.k) * kGlyphCount + static_cast<size_t>(c.glyph)] + rest;
      if (v > chosen_value) {
        chosen_value = v;
        chosen = c;
        ahead_ = Ahead{};
      }
      continue;
    }
    tails_matter = true;
    std::vector<Complex> corr;
    score(t, 0, *bins_, score_lv_, tails_, p_.geo.box_bins, &corr);
    RowBins after = bins_->slice(t.first_bin, bin_of(column_start_ms(e + scored + reach)) + p_.geo.box_bins + 1);
    Tails tails_after = tails_;
    apply(t, corr, after, tails_after);
    // Past the end of its tails nothing has changed.
    int64_t tails_end = t.end_bin;
    for (const Tail& tl : tails_after)
      if (tl.row >= 0) tails_end = std::max(tails_end, tl.end_bin());
    const int64_t to_column =
        anchor_column_ + static_cast<int64_t>(std::ceil((tails_end * p_.geo.bin_ms - anchor_ms_) / col_ms_)) + 1;
    scores_ = original;
    const Context then{&after, &t.after, &tails_after};
    score_window(then, e, scored, next_from, to_column, scores_);
    double rest = 0.0;
    best_first(scores_, w, scored, c.k + kLeadingGapColumns + ncols, &rest);
    const double v = at(c.k, c.glyph) + rest;
    if (v > chosen_value) {
      chosen_value = v;
      chosen = c;
      // These are the scores the bins will give once it is taken.
      ahead_.choice = c;
      ahead_.from_column = std::max(next_from, e + kLeadingGapColumns);
      ahead_.to_column = std::min(to_column, e + kLeadingGapColumns + scored);
      ahead_.rows.clear();
      for (int64_t jj = ahead_.from_column; jj < ahead_.to_column; ++jj) {
        const double* row = &scores_[static_cast<size_t>(jj - e - kLeadingGapColumns) * kGlyphCount];
        ahead_.rows.insert(ahead_.rows.end(), row, row + kGlyphCount);
      }
    }
  }
  scores_ = original;
  if (!tails_matter) ahead_ = Ahead{};
  return tails_matter ? chosen : first;
}

int GlyphReader::heard_columns(int64_t e) const {
  // Columns from e whose bins are all made, the moving sum's included.
  const double heard_ms = static_cast<double>(bins_->end() - p_.geo.box_bins) * p_.geo.bin_ms;
  return static_cast<int>(std::floor((heard_ms - column_start_ms(e)) / col_ms_));
}

int64_t GlyphReader::retry_bins() const { return std::max<int64_t>(1, bin_of(std::clamp(col_ms_, kLeastRetryMs, kRetryMs))); }

int GlyphReader::decision_columns() const {
  return std::clamp(static_cast<int>(kDecisionLookMs / col_ms_), kLeastDecisionColumns, kMostDecisionColumns);
}

std::optional<ReadGlyph> GlyphReader::next(bool final) {
  const auto& keys = glyph_keyings();
  bins_->set_open_end(early_ && !final);
  for (;;) {
    const int64_t e = free_;
    int w = p_.window_columns;
    const int64_t have = bins_->end();
    // Every glyph whose leading gap begins in the window, with its own gap after it.
    const int reach = kLeadingGapColumns + kWidest + kLeadingGapColumns;
    int scored = w + kBeyond;
    // Short of the whole look ahead, a live reading decides on what it has
    // heard: glyphs not heard to their end are scored on their heard part, and
    // the first glyph is taken once the columns just past it are heard.
    bool short_look = false;
    int left = 0;
    if (bin_of(column_start_ms(e + scored + reach)) + p_.geo.box_bins > have) {
      left = heard_columns(e);
      if (!final && !early_) return std::nullopt;
      if (!final) {
        // Nothing new to decide from since the last look.
        if (e == tried_free_ && have < tried_have_ + retry_bins()) return std::nullopt;
        tried_free_ = e;
        tried_have_ = have;
        short_look = true;
        scored = std::min(scored, left - kLeadingGapColumns);
        w = std::min(w, scored);
        if (w <= 0) return std::nullopt;
      } else {
        // At the end of the bins every remaining glyph start is looked at;
        // missing bins read as silence.
        left = static_cast<int>(std::floor((static_cast<double>(have) * p_.geo.bin_ms - column_start_ms(e)) / col_ms_));
        w = std::min(w, left - kLeadingGapColumns - 2);
        scored = std::max(w, std::min(scored, left - kLeadingGapColumns - 2));
        if (w <= 0) {
          free_ = std::max(free_, e + std::max(left, 0));
          return std::nullopt;
        }
      }
    }
    const Context here{bins_, &channels_, &tails_};
    scores_.assign(static_cast<size_t>(scored) * kGlyphCount, kNone);
    score_window(here, e, scored, e, INT64_MAX, scores_);
    Choice first = best_first(scores_, w, scored);
    ahead_ = Ahead{};
    if (first.glyph >= 0) first = look_again(first, e, w, scored, reach);
    if (first.glyph < 0) {
      // Heard in part, a glyph would show: dark columns are passed over up to
      // where one could still begin unheard.
      const int passed = short_look ? std::max(0, left - reach - 2) : w;
      if (passed == 0) return std::nullopt;
      free_ = e + passed;
      dark_columns_ += passed;
      // A whole window without a glyph: the signal may have fallen far below
      // the tracked level, which only glyphs move. The glyphs ahead may take
      // any level again until their own levels settle it.
      if ((!short_look || dark_columns_ >= p_.window_columns) && lv_.spread < kLostSpread) {
        level_var_ = kLostSpread * kLostSpread;
        lv_.spread = kLostSpread;
        score_lv_ = lv_;
        row_cache_.clear();
      }
      if (!short_look || dark_columns_ >= p_.window_columns) dark_columns_ = 0;
      continue;
    }
    if (!final && first.k > w / 2) {
      // Far into the window: decide it with the glyphs after it in view.
      free_ = e + first.k;
      continue;
    }
    if (short_look && first.k + kLeadingGapColumns + keys[static_cast<size_t>(first.glyph)].ncols + decision_columns() > left)
      return std::nullopt;
    dark_columns_ = 0;
    const int64_t j = e + first.k + kLeadingGapColumns;
    // How sure: the chosen glyph's share among all glyphs at that start.
    const size_t row = static_cast<size_t>(first.k) * kGlyphCount;
    const double chosen = scores_[row + static_cast<size_t>(first.glyph)];
    double share = 0.0;
    for (int g = 0; g < kGlyphCount; ++g) {
      const double s = scores_[row + static_cast<size_t>(g)];
      if (s != kNone) share += std::exp(std::max(-700.0, s - chosen));
    }
    GlyphTemplate t;
    build_template(keys[static_cast<size_t>(first.glyph)], first.glyph, column_start_ms(j), channels_, geometry(), t, true);
    std::vector<Complex> corr;
    const double s = score(t, 0, *bins_, score_lv_, tails_, p_.geo.box_bins, &corr);
    ReadGlyph out;
    out.code = kFirstGlyphCode + first.glyph;
    out.column = j;
    out.start_ms = t.start_ms;
    out.score = s;
    out.confidence = 1.0 / share;
    out.heard = hear(t, s, out.cells_off);
    // Lateness: how well the glyph fits a few probes early and late; the
    // best of them and its neighbours through a parabola. A sender's clock
    // 1 % fast moves a glyph of speed setting 4 by 27 ms a glyph, more than
    // one probe.
    double err_ms = 0.0;
    bool edge = false;
    // Where the path flutters no phase holds over a chunk: the picture's
    // likelihood places the glyph instead.
    const bool by_picture = flutter_;
    const double fit = by_picture ? flutter_score(t, 0, *bins_, score_lv_, p_.geo.box_bins) : fitted_amplitude(t, corr);
    if (p_.track) {
      const int probes = std::max(kProbes, static_cast<int>(std::ceil(kProbeReach * col_ms_ / probe_ms())));
      std::vector<double>& fits = probe_fits_;
      fits.assign(static_cast<size_t>(2 * probes + 1), 0.0);
      fits[static_cast<size_t>(probes)] = fit;
      GlyphTemplate probe;
      std::vector<Complex> c2;
      for (int k = -probes; k <= probes; ++k) {
        if (k == 0) continue;
        build_template(keys[static_cast<size_t>(first.glyph)], first.glyph, t.start_ms + k * probe_ms(), channels_,
                       geometry(), probe);
        if (by_picture) {
          fits[static_cast<size_t>(k + probes)] = flutter_score(probe, 0, *bins_, score_lv_, p_.geo.box_bins);
          continue;
        }
        score(probe, 0, *bins_, score_lv_, tails_, p_.geo.box_bins, &c2);
        fits[static_cast<size_t>(k + probes)] = fitted_amplitude(probe, c2);
      }
      // The best probe near the middle: a glyph's fit can rise again a whole
      // column away, where its strokes meet themselves.
      int best = probes;
      for (int k = 1; k + 1 < 2 * probes + 1; ++k)
        if (fits[static_cast<size_t>(k)] > fits[static_cast<size_t>(best)]) best = k;
      const double before = fits[static_cast<size_t>(best) - 1], at = fits[static_cast<size_t>(best)],
                   after = fits[static_cast<size_t>(best) + 1];
      const double curv = before - 2.0 * at + after;
      const double frac = curv < 0.0 ? std::clamp((before - after) / (2.0 * curv), -0.5, 0.5) : 0.0;
      err_ms = (best - probes + frac) * probe_ms();
      // A best probe at the edge of the reach may lie beyond it: the line
      // through the glyphs' starts does not take it (a fade within the glyph
      // pulls its fit to one side), though the lattice's phase still moves
      // toward it until that line stands.
      // Two glyphs at the same edge in a row are the lattice running off
      // (a sender's clock): those it takes.
      const int edge_side = best == 1 ? -1 : best + 2 == 2 * probes + 1 ? 1 : 0;
      edge = edge_side != 0 && edge_side != last_edge_side_;
      last_edge_side_ = edge_side;
      out.frequency_error_hz = frequency_error(t, &out.row_rf, &out.row_rr);
    }
    const int64_t last_end = last_end_column_ < 0 ? j - kLeadingGapColumns : last_end_column_;
    out.dark_columns = static_cast<int>(std::max<int64_t>(0, j - kLeadingGapColumns - last_end));
    out.fading = fading_;
    if (p_.track && p_.geo.box_bins * p_.geo.bin_ms <= 1000.0 / kFlutterLeastSpacingHz + 0.5 * p_.geo.bin_ms)
      measure_coherence(t);
    if (flutter_) flutter_seen_ = measure_flutter(t, *bins_, lv_, p_.geo.box_bins);
    apply(t, corr, *bins_, tails_);
    channels_ = t.after;
    // Scores of glyphs that would overlap what was taken out, or start while
    // its tails still sound, are stale.
    const int64_t stale_to = anchor_column_ +
                             static_cast<int64_t>(std::ceil((std::max(t.end_bin, tails_end_bin()) * p_.geo.bin_ms - anchor_ms_) / col_ms_)) + 1;
    row_cache_.erase(row_cache_.begin(), row_cache_.lower_bound(stale_to));
    // What the look past it scored with it taken out stands for those columns.
    const bool ahead = ahead_.choice.glyph == first.glyph && ahead_.choice.k == first.k && !ahead_.rows.empty();
    std::vector<CachedRow> ahead_rows;
    if (ahead)
      for (int64_t jj = ahead_.from_column; jj < ahead_.to_column; ++jj) {
        CachedRow& c = ahead_rows.emplace_back();
        c.start_ms = column_start_ms(jj);
        std::copy_n(&ahead_.rows[static_cast<size_t>(jj - ahead_.from_column) * kGlyphCount], kGlyphCount, c.scores.begin());
      }
    const int ncols = keys[static_cast<size_t>(first.glyph)].ncols;
    last_end_column_ = j + ncols;
    last_end_ms_ = column_start_ms(j + ncols);
    free_ = j + ncols;
    const Levels scored_with = score_lv_;
    if (p_.track) track(t, j, err_ms, corr, !edge);
    // Unless the levels the scores use have moved since.
    if (ahead && scored_with.amplitude == score_lv_.amplitude && scored_with.noise == score_lv_.noise &&
        scored_with.spread == score_lv_.spread)
      for (size_t i = 0; i < ahead_rows.size(); ++i)
        if (fully_heard(ahead_.from_column + static_cast<int64_t>(i)))
          row_cache_[ahead_.from_column + static_cast<int64_t>(i)] = ahead_rows[i];
    ahead_ = Ahead{};
    return out;
  }
}

void GlyphReader::measure_coherence(const GlyphTemplate& read) {
  // The glyph's tones in chunks as a steady path has them, whatever the
  // reading uses; over each, in pieces of kCoherenceMs and in pieces a third
  // as long, what one phase gathers under the tone's shape u, |sum b u|^2 /
  // sum u^2, less what noise alone brings to it. A fluttering tone keeps
  // its phase over the short pieces and loses it over the long ones; a
  // steady tone, a slow fade and a carrier in the row keep it over both.
  Geometry geo = p_.geo;
  geo.column_ms = col_ms_;
  GlyphTemplate& t = coherence_scratch_;
  build_template(glyph_keyings()[static_cast<size_t>(read.glyph)], read.glyph, read.start_ms, channels_, geo, t);
  const int piece = std::max(3, static_cast<int>(std::lround(kCoherenceMs / p_.geo.bin_ms)));
  const int short_piece = std::max(1, piece / 6);
  const double noise = lv_.noise * p_.geo.box_bins;  // per bin
  const auto gathered = [&](const Chunk& c, const float* u, int m0, int m1, double* bb_out) {
    std::complex<double> x{};
    double bb = 0.0, uu = 0.0;
    for (int m = m0; m < m1; ++m) {
      const std::complex<double> b(bins_->at(c.row, c.first_bin + m));
      x += b * static_cast<double>(u[m]);
      bb += std::norm(b);
      uu += static_cast<double>(u[m]) * u[m];
    }
    if (bb_out) *bb_out = bb;
    return uu > 0.0 ? std::max(0.0, std::norm(x) / uu - noise * p_.geo.box_bins) : 0.0;
  };
  double got = 0.0, all = 0.0;
  for (const Chunk& c : t.chunks) {
    const float* u = &t.values[c.values_at];
    for (int m0 = 0; m0 + short_piece <= c.len; m0 += piece) {
      const int m1 = std::min(c.len, m0 + piece);
      double bb = 0.0;
      const double long_got = gathered(c, u, m0, m1, &bb);
      // Only pieces that stand clear of the noise.
      if (bb < kCoherenceSnr * noise * (m1 - m0)) continue;
      double short_got = 0.0;
      for (int k0 = m0; k0 < m1; k0 += short_piece) short_got += gathered(c, u, k0, std::min(m1, k0 + short_piece), nullptr);
      got += long_got;
      all += short_got;
    }
  }
  if (all <= 0.0) return;
  // Followed as the ratio of the two sums, each forgotten alike: a glyph in
  // a deep fade, whose phase the noise turns, counts for as little as its
  // energy.
  // The first glyph is taken against a glyph's worth of energy all in
  // phase: a path flutters only once several glyphs say so.
  if (energy_ <= 0.0) coherent_ = energy_ = all;
  coherent_ += kCoherenceGain * (got - coherent_);
  energy_ += kCoherenceGain * (all - energy_);
  const double coherence = energy_ > 0.0 ? coherent_ / energy_ : 1.0;
  clearly_flutter_ = coherence < kClearFlutterCoherence;
  const bool flutter = flutter_ ? coherence < kSteadyCoherence : coherence < kFlutterCoherence;
  if (flutter != flutter_) {
    flutter_ = flutter;
    lv_.flutter = flutter;
    // What a fluttering tone leaves once one phase per chunk is taken out is
    // no measure of the noise: the noise stays as it was found.
    if (flutter) lv_.noise = std::min(lv_.noise, p_.levels.noise);
    score_lv_ = lv_;
    row_cache_.clear();
  }
}

void GlyphReader::apply(const GlyphTemplate& t, const std::vector<Complex>& corr, RowBins& bins, Tails& tails) const {
  // Tails this glyph cut short stopped at its key-ons: their rest goes back in.
  for (int ch = 0; ch < kChannels; ++ch) {
    Tail& tail = tails[static_cast<size_t>(ch)];
    const int64_t key = t.first_key_bin[static_cast<size_t>(ch)];
    if (key == kNever) continue;
    if (tail.row >= 0)
      for (int64_t m = std::max(key, tail.first_bin); m < tail.end_bin(); ++m)
        bins.add(tail.row, m, tail.values[static_cast<size_t>(m - tail.first_bin)]);
    tail = Tail{};
  }
  const double cap = 3.0 * lv_.amplitude;
  for (size_t i = 0; i < t.chunks.size(); ++i) {
    const Chunk& c = t.chunks[i];
    if (c.energy <= 0.0f) continue;
    Complex a = corr[i] / c.energy;  // c = a E
    if (std::abs(a) > cap) a *= static_cast<float>(cap / std::abs(a));
    const float* u = &t.values[c.values_at];
    for (int m = 0; m < c.len; ++m) bins.add(c.row, c.first_bin + m, -a * u[m]);
    if (c.tail_len == 0) continue;
    // The tone's release goes on past the glyph at the same phase.
    Tail& tail = tails[static_cast<size_t>(c.channel)];
    tail.row = c.row;
    tail.first_bin = c.first_bin + c.len;
    tail.values.resize(static_cast<size_t>(c.tail_len));
    for (int m = 0; m < c.tail_len; ++m) {
      tail.values[static_cast<size_t>(m)] = a * t.values[c.tail_at + static_cast<size_t>(m)];
      bins.add(c.row, tail.first_bin + m, -tail.values[static_cast<size_t>(m)]);
    }
  }
}

void GlyphReader::track(const GlyphTemplate& t, int64_t column, double err_ms, const std::vector<Complex>& corr,
                        bool timed) {
  // The lattice is the line through the glyphs' measured starts.
  if (timed) starts_.add(static_cast<double>(column), column_start_ms(column) + err_ms);
  if (column_hint_ms_ > 0.0) {
    col_ms_ = column_hint_ms_;
  } else if (starts_.size() >= kFitGlyphs && starts_.span() >= kFitColumns) {
    double lo = p_.geo.column_ms * (1.0 - kMostClockError), hi = p_.geo.column_ms * (1.0 + kMostClockError);
    if (column_hi_ms_ > 0.0) {
      lo = std::max(lo, column_lo_ms_);
      hi = std::max(lo, std::min(hi, column_hi_ms_));
    }
    col_ms_ = std::clamp(starts_.slope(), lo, hi);
  }
  anchor_ms_ = starts_.size() >= kFitGlyphs ? starts_.at(static_cast<double>(column), col_ms_)
                                             : column_start_ms(column) + kPhaseGain * err_ms;
  anchor_column_ = column;
  // Level of a full tone, from the chunks that stand well clear of the noise.
  double sum_c = 0.0, sum_e = 0.0, sum_we = 0.0;
  for (size_t i = 0; i < t.chunks.size(); ++i) {
    const double e = t.chunks[i].energy;
    const double e_h = e / t.chunks[i].spread;
    if (lv_.amplitude * lv_.amplitude * e * e_h / lv_.noise < 25.0) continue;
    sum_c += std::abs(corr[i]);
    sum_e += e;
    sum_we += e * e_h;
  }
  if (flutter_) {
    // Each bin's level is its own: the tones' mean power is followed, and
    // how much of it the rows beside them hold.
    if (flutter_seen_.tone_power > 0.0)
      lv_.amplitude *= std::exp(0.5 * kLevelGain * std::log(flutter_seen_.tone_power / (lv_.amplitude * lv_.amplitude)));
    if (flutter_seen_.leak >= 0.0) lv_.leak += kLeakGain * (std::clamp(flutter_seen_.leak, kLeastLeak, kMostLeak) - lv_.leak);
    sum_e = 0.0;
  }
  if (sum_e > 0.0 && sum_c > 0.0) {
    // Followed in the log: a fade of 20 dB is as quickly followed as a rise.
    const double ln_err = std::log(sum_c / sum_e / lv_.amplitude);
    lv_.amplitude *= std::exp((lv_.spread > kSteadySpread ? kLevelGain : kSteadyLevelGain) * ln_err);
    // What the noise alone makes of the glyph's level does not count as the
    // level wandering: its variance in the log is N / (2 A^2 sum w e).
    const double measured = lv_.noise / (2.0 * lv_.amplitude * lv_.amplitude * sum_we);
    level_var_ += kSpreadGain * (std::max(0.0, ln_err * ln_err - measured) - level_var_);
    lv_.spread = std::clamp(std::sqrt(level_var_), kLeastSpread, kMostSpread);
    // Whether the path fades, from how the levels wander (not from a window
    // that found no glyph, which only lets the level go).
    wander_var_ += kSpreadGain * (std::max(0.0, ln_err * ln_err - measured) - wander_var_);
    const bool fading = fading_ ? wander_var_ > kSteadyAgain * kSteadyAgain : wander_var_ > kFadingSpread * kFadingSpread;
    if (fading != fading_) {
      fading_ = fading;
      row_cache_.clear();
    }
  }
  // Noise: what is left in the glyph's bins once it is taken out (median, so
  // that a neighbour's leftovers do not count).
  std::vector<float> power;
  for (int r = 0; r < kToneRows; ++r)
    for (int64_t m = std::max(t.first_bin, bins_->first()); m < std::min(t.end_bin, bins_->end()); ++m)
      power.push_back(std::norm(bins_->at(r, m)));
  if (power.size() > 8 && !flutter_) {
    std::nth_element(power.begin(), power.begin() + static_cast<long>(power.size() / 2), power.end());
    const double n_est = power[power.size() / 2] / std::log(2.0) / p_.geo.box_bins;
    lv_.noise += kLevelGain * (n_est - lv_.noise);
  }
  // Where it flutters, the picture's own error: a share of a full tone's
  // power in a bin (the moving sum of box_bins raw bins).
  const double floor = (flutter_ ? kFlutterFloor * p_.geo.box_bins : 1e-4) * std::pow(lv_.amplitude * p_.geo.bin_samples, 2);
  lv_.noise = std::max(lv_.noise, floor);
  // Scores are made with levels that move only when the tracked ones have
  // moved clearly away; then every kept score goes.
  // Where the path flutters the tones' mean level wanders from glyph to
  // glyph by more, and the picture's scores hardly move with it.
  const double level_share = flutter_ ? kFlutterRescoreShare : kRescoreLevelShare;
  const double noise_share = flutter_ ? 2.0 * kFlutterRescoreShare : kRescoreNoiseShare;
  if (std::abs(lv_.amplitude / score_lv_.amplitude - 1.0) > level_share ||
      std::abs(lv_.noise / score_lv_.noise - 1.0) > noise_share ||
      std::abs(lv_.spread / score_lv_.spread - 1.0) > kRescoreLevelShare) {
    score_lv_ = lv_;
    row_cache_.clear();
  }
}

std::vector<uint16_t> GlyphReader::hear(const GlyphTemplate& t, double s, int& cells_off) {
  const GlyphKeying& g = glyph_keyings()[static_cast<size_t>(t.glyph)];
  std::vector<uint16_t> heard(g.rows.begin(), g.rows.begin() + g.ncols);
  cells_off = 0;
  GlyphTemplate probe;
  TailCuts cuts_kept;
  for (int k = 0; k < g.ncols; ++k) {
    for (int r = 0; r < kToneRows; ++r) {
      const int ch = g.channel[static_cast<size_t>(k)][static_cast<size_t>(r)];
      if (ch < 0) continue;
      // The glyph with this one cell flipped: only its channel's row changes.
      GlyphKeying flipped = g;
      flipped.rows[static_cast<size_t>(k)] = static_cast<uint16_t>(flipped.rows[static_cast<size_t>(k)] ^ (1u << r));
      const uint8_t mask = static_cast<uint8_t>(1u << ch);
      build_template(flipped, t.glyph, t.start_ms, channels_, geometry(), probe, false, mask);
      add_rows_from(t, 0, mask, probe);
      if (score(probe, 0, *bins_, score_lv_, tails_, p_.geo.box_bins, nullptr, &cuts_kept) > s) {
        heard[static_cast<size_t>(k)] = static_cast<uint16_t>(heard[static_cast<size_t>(k)] ^ (1u << r));
        ++cells_off;
      }
    }
  }
  return heard;
}

}  // namespace receive
