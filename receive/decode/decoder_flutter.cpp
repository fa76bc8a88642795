/*
 * Scores glyphs by power alone, one cell per row and bin, so that a tone's phase does not matter.
 * paint() first turns a template into predicted power, from which the direct score, the reusable
 * weights and the level measurement each start. Weights made once by flutter_weights() serve the
 * second flutter_score() at any shift, as long as the levels stay the same.
 */
#include "receive/decode/decoder_flutter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace receive {

namespace {

// The glyph's predicted power u^2 (per unit of A^2) on each row, bin by bin
// over [first, first + span).
struct Picture {
  int64_t first = 0;
  int span = 0;
  std::vector<float> u2;  // kToneRows x span
  float& at(int r, int m) { return u2[static_cast<size_t>(r) * static_cast<size_t>(span) + static_cast<size_t>(m)]; }
};

// Lays the template's chunks, moved by shift bins, on one grid that spans them all. Tails are left
// out: only each chunk's own len values are read.
void paint(const GlyphTemplate& t, int64_t shift, Picture& p) {
  int64_t lo = INT64_MAX, hi = INT64_MIN;
  for (const Chunk& c : t.chunks) {
    lo = std::min(lo, c.first_bin);
    hi = std::max(hi, c.first_bin + c.len);
  }
  // No chunks: first and u2 keep what an earlier glyph left there, so callers must go by span.
  if (lo >= hi) {
    p.span = 0;
    return;
  }
  p.first = lo + shift;
  p.span = static_cast<int>(hi - lo);
  p.u2.assign(static_cast<size_t>(kToneRows) * static_cast<size_t>(p.span), 0.0f);
  for (const Chunk& c : t.chunks) {
    const float* u = &t.values[c.values_at];
    for (int m = 0; m < c.len; ++m) p.at(c.row, static_cast<int>(c.first_bin - lo) + m) += u[m] * u[m];
  }
}

}  // namespace

double flutter_score(const GlyphTemplate& t, int64_t shift, const RowBins& bins, const Levels& lv, int box_bins) {
  thread_local Picture p;
  paint(t, shift, p);
  if (p.span == 0) return 0.0;
  // The bins are moving sums over box_bins, so the noise power adds up that many times.
  const double v = lv.noise * box_bins;
  const double a2 = lv.amplitude * lv.amplitude;
  const double inv_v = 1.0 / v;
  double total = 0.0;
  // A held tone predicts the same power bin after bin: its logarithm and
  // reciprocal are kept from the bin before.
  double last = -1.0, log_ratio = 0.0, inv_lambda = 0.0;
  for (int r = 0; r < kToneRows; ++r) {
    for (int m = 0; m < p.span; ++m) {
      const double own = p.at(r, m);
      const double beside = (r > 0 ? p.at(r - 1, m) : 0.0f) + (r + 1 < kToneRows ? p.at(r + 1, m) : 0.0f);
      // Here lambda would equal v, and both terms of the score would be zero.
      if (own <= 0.0 && beside <= 0.0) continue;
      const double lambda = v + a2 * (own + lv.leak * beside);
      if (lambda != last) {
        last = lambda;
        log_ratio = std::log(v / lambda);
        inv_lambda = 1.0 / lambda;
      }
      const double power = std::norm(bins.at(r, p.first + m));
      // With v = 1 and lambda = 4 a cell adds -1.39 + 0.75 power: an empty cell costs 1.39, one at
      // the predicted 4 gains 1.61, and the balance lies near 1.85.
      total += log_ratio + power * (inv_v - inv_lambda);
    }
  }
  return total / box_bins;
}

void flutter_weights(const GlyphTemplate& t, const Levels& lv, int box_bins, FlutterWeights& out) {
  thread_local Picture p;
  paint(t, 0, p);
  out.amplitude = lv.amplitude;
  out.noise = lv.noise;
  out.leak = lv.leak;
  // Counted in the template's own bins, as painted at shift 0; the shift is added when scoring.
  out.first = p.first;
  out.span = p.span;
  out.weight.assign(static_cast<size_t>(kToneRows) * static_cast<size_t>(p.span), 0.0f);
  out.constant = 0.0;
  const double v = lv.noise * box_bins;
  const double a2 = lv.amplitude * lv.amplitude;
  for (int r = 0; r < kToneRows; ++r) {
    for (int m = 0; m < p.span; ++m) {
      const double own = p.at(r, m);
      const double beside = (r > 0 ? p.at(r - 1, m) : 0.0f) + (r + 1 < kToneRows ? p.at(r + 1, m) : 0.0f);
      if (own <= 0.0 && beside <= 0.0) continue;
      const double lambda = v + a2 * (own + lv.leak * beside);
      out.constant += std::log(v / lambda);
      out.weight[static_cast<size_t>(r) * static_cast<size_t>(p.span) + static_cast<size_t>(m)] =
          static_cast<float>(1.0 / v - 1.0 / lambda);
    }
  }
}

double flutter_score(const FlutterWeights& w, int64_t shift, const RowBins& bins, int box_bins) {
  if (w.span == 0) return 0.0;
  double total = w.constant;
  for (int r = 0; r < kToneRows; ++r) {
    const float* wr = w.weight.data() + static_cast<size_t>(r) * static_cast<size_t>(w.span);
    for (int m = 0; m < w.span; ++m)
      if (wr[m] != 0.0f) total += static_cast<double>(wr[m]) * std::norm(bins.at(r, w.first + shift + m));
  }
  return total / box_bins;
}

FlutterMeasure measure_flutter(const GlyphTemplate& t, const RowBins& bins, const Levels& lv, int box_bins) {
  thread_local Picture p;
  paint(t, 0, p);
  FlutterMeasure out;
  if (p.span == 0) return out;
  const double v = lv.noise * box_bins;
  double lit_p = 0.0, lit_u = 0.0, side_p = 0.0, side_u = 0.0;
  for (int r = 0; r < kToneRows; ++r) {
    for (int m = 0; m < p.span; ++m) {
      const double own = p.at(r, m);
      const double beside = (r > 0 ? p.at(r - 1, m) : 0.0f) + (r + 1 < kToneRows ? p.at(r + 1, m) : 0.0f);
      // The noise's mean share is taken off, so a single cell may go negative; the sums even this
      // out.
      const double power = std::norm(bins.at(r, p.first + m)) - v;
      if (own > 0.0) {
        // Weighted by u^2: the bins where the tone stands full count most.
        lit_p += power * own;
        lit_u += own * own;
      } else if (beside > 0.0) {
        side_p += power * beside;
        side_u += beside * beside;
      }
    }
  }
  if (lit_u > 0.0 && lit_p > 0.0) out.tone_power = lit_p / lit_u;
  // Leaked power per unit of u^2, over the tone's own: 0.4 against 4 gives 0.1. Noise can push it
  // below zero, which is held at 0 because a negative leak means not measured.
  if (side_u > 0.0 && out.tone_power > 0.0) out.leak = std::max(0.0, side_p / side_u / out.tone_power);
  return out;
}

}  // namespace receive
