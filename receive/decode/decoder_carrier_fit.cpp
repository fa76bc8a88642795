#include "receive/decode/decoder_carrier_fit.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace receive {

namespace {

// The first look at the sweep: the frequency in each sixteenth of the
// stretch, from the turn between its halves, and the line through them.
constexpr int kSweepParts = 16;
// Then the frequency where the stretch, turned down by the sweep found (or
// by none), sums highest: within a listening bin and a half (its track may
// have wandered a bin off), in steps of a tenth of a hertz at 1600 Hz.
constexpr double kSearchRadians = 2.0 * std::numbers::pi * 4.7 / 1600.0;
constexpr int kSearchSteps = 47;
// The carrier stands clearly above what else its blocks hold: the nearest
// quarter of the blocks lie nearer to it than this share of its amplitude
// (noise alone puts the median there at about 1.55 times as far).
constexpr double kMostSpread = 0.33;
// Then this many rounds of blocks, median and phases.
constexpr int kRounds = 5;
constexpr int kMedianSteps = 30;
// At least this share of the blocks must hold the carrier alone.
constexpr double kLeastKept = 0.25;

// z[from..end) turned down by the model's phase.
std::vector<std::complex<double>> turned_down(const std::complex<float>* z, int64_t z_first, int64_t from, int64_t end,
                                              const CarrierFit& f) {
  std::vector<std::complex<double>> y(static_cast<size_t>(end - from));
  for (int64_t m = from; m < end; ++m)
    y[static_cast<size_t>(m - from)] =
        std::complex<double>(z[m - z_first]) * std::polar(1.0, -std::fmod(f.phase_at(static_cast<double>(m)), 2.0 * std::numbers::pi));
  return y;
}

// The mean of y[a..b) turned down by a further w radians a sample.
std::complex<double> mean_turned(const std::vector<std::complex<double>>& y, size_t a, size_t b, double w) {
  std::complex<double> sum{}, p{1.0, 0.0};
  const std::complex<double> step = std::polar(1.0, -w);
  for (size_t m = a; m < b; ++m) {
    sum += y[m] * p;
    p *= step;
  }
  return sum / static_cast<double>(b - a);
}

std::complex<double> geometric_median(const std::vector<std::complex<double>>& p) {
  std::complex<double> at{};
  for (const auto& v : p) at += v;
  at /= static_cast<double>(p.size());
  for (int step = 0; step < kMedianSteps; ++step) {
    std::complex<double> num{};
    double den = 0.0;
    for (const auto& v : p) {
      const double w = 1.0 / std::max(std::abs(v - at), 1e-9 * (1.0 + std::abs(at)));
      num += w * v;
      den += w;
    }
    at = num / den;
  }
  return at;
}

// Least squares of y against 1, x and x*x/2 (or 1 and x alone).
struct Poly {
  double a = 0.0, b = 0.0, c = 0.0;
};
Poly fit_poly(const std::vector<double>& x, const std::vector<double>& y, bool square) {
  const int n = square ? 3 : 2;
  double m[3][4] = {};
  for (size_t i = 0; i < x.size(); ++i) {
    const double basis[3] = {1.0, x[i], 0.5 * x[i] * x[i]};
    for (int r = 0; r < n; ++r) {
      for (int c = 0; c < n; ++c) m[r][c] += basis[r] * basis[c];
      m[r][3] += basis[r] * y[i];
    }
  }
  // Gauss-Jordan with partial pivoting.
  for (int col = 0; col < n; ++col) {
    int piv = col;
    for (int r = col + 1; r < n; ++r)
      if (std::abs(m[r][col]) > std::abs(m[piv][col])) piv = r;
    if (std::abs(m[piv][col]) < 1e-300) return {};
    for (int c = 0; c < 4; ++c) std::swap(m[col][c], m[piv][c]);
    for (int r = 0; r < n; ++r) {
      if (r == col) continue;
      const double k = m[r][col] / m[col][col];
      for (int c = col; c < 4; ++c) m[r][c] -= k * m[col][c];
    }
  }
  Poly p;
  p.a = m[0][3] / m[0][0];
  p.b = m[1][3] / m[1][1];
  if (square) p.c = m[2][3] / m[2][2];
  return p;
}

double lower_quartile(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 4), v.end());
  return v[v.size() / 4];
}

}  // namespace

CarrierFit fit_carrier(const std::complex<float>* z, int64_t z_first, int64_t from, int64_t end, double omega0,
                       double least_sweep_turn) {
  CarrierFit f;
  const int64_t blocks = (end - from) / kCarrierBlock;
  if (blocks < 2 * kSweepParts) return f;
  end = from + blocks * kCarrierBlock;
  const double len = static_cast<double>(end - from);
  f.centre = static_cast<double>(from + end) / 2.0;
  f.omega = omega0;
  // The sweep, roughly: each sixteenth's frequency from the turn between its
  // halves (read within half a turn: 4 Hz for halves of an eighth of a second).
  {
    const std::vector<std::complex<double>> y = turned_down(z, z_first, from, end, f);
    const size_t part = y.size() / kSweepParts, half = part / 2;
    std::vector<double> t, w;
    for (int piece = 0; piece < kSweepParts; ++piece) {
      const size_t a = static_cast<size_t>(piece) * part;
      const std::complex<double> h1 = mean_turned(y, a, a + half, 0.0), h2 = mean_turned(y, a + half, a + part, 0.0);
      t.push_back(static_cast<double>(from) + static_cast<double>(a + half) - f.centre);
      w.push_back(std::arg(h2 * std::conj(h1)) / static_cast<double>(half));
    }
    const Poly line = fit_poly(t, w, false);
    f.rate = line.b;
  }
  // The frequency at which the stretch, turned down by that sweep or by
  // none, sums highest.
  {
    double best = -1.0, best_rate = 0.0, best_omega = omega0;
    for (const double rate : {f.rate, 0.0}) {
      CarrierFit g = f;
      g.rate = rate;
      const std::vector<std::complex<double>> y = turned_down(z, z_first, from, end, g);
      for (int k = -kSearchSteps; k <= kSearchSteps; ++k) {
        const double dw = kSearchRadians * k / kSearchSteps;
        const double level = std::abs(mean_turned(y, 0, y.size(), dw));
        if (level > best) {
          best = level;
          best_rate = rate;
          best_omega = omega0 + dw;
        }
      }
    }
    f.rate = best_rate;
    f.omega = best_omega;
  }
  // Rounds of blocks, their median, and the phases of the blocks near it.
  std::vector<std::complex<double>> b(static_cast<size_t>(blocks));
  std::vector<double> spreads(static_cast<size_t>(blocks));
  for (int round = 0; round <= kRounds; ++round) {
    const std::vector<std::complex<double>> y = turned_down(z, z_first, from, end, f);
    for (int64_t j = 0; j < blocks; ++j)
      b[static_cast<size_t>(j)] =
          mean_turned(y, static_cast<size_t>(j * kCarrierBlock), static_cast<size_t>((j + 1) * kCarrierBlock), 0.0);
    const std::complex<double> a = geometric_median(b);
    for (size_t j = 0; j < b.size(); ++j) spreads[j] = std::abs(b[j] - a);
    f.spread = lower_quartile(spreads);
    const double gate = carrier_gate(f.spread, std::abs(a));
    std::vector<double> t, phase;
    std::complex<double> sum{};
    for (size_t j = 0; j < b.size(); ++j) {
      if (spreads[j] > gate) continue;
      t.push_back(static_cast<double>(from) + (static_cast<double>(j) + 0.5) * kCarrierBlock - f.centre);
      phase.push_back(std::arg(b[j] * std::conj(a)));
      sum += b[j];
    }
    f.ok = static_cast<double>(t.size()) >= kLeastKept * static_cast<double>(blocks) && std::abs(a) > 0.0 &&
           f.spread < kMostSpread * std::abs(a);
    if (!f.ok) return f;
    f.amplitude = sum / static_cast<double>(t.size());
    if (round == kRounds) break;
    // The kept blocks' phases lie within a quarter turn of the median's
    // (or say little): a parabola through them moves the model's frequency
    // and sweep, a line its frequency alone when the sweep is too small to
    // tell.
    Poly p = fit_poly(t, phase, true);
    if (std::abs(f.rate + p.c) * len * len / 8.0 < least_sweep_turn) {
      p = fit_poly(t, phase, false);
      f.omega += p.b;
      f.rate = 0.0;
    } else {
      f.omega += p.b;
      f.rate += p.c;
    }
  }
  return f;
}

}  // namespace receive
