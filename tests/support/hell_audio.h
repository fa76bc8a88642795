#pragma once
// Decoding sent MT Hell back from the chip's audio, one column slot at a time.
//
// Each column slot is analysed at the nine tone-row pitches at once. A row
// counts as heard lit when its level in the slot sits closer to the rise that
// a keyed channel makes from where it stood than to the tail that the
// previous columns leave behind (and the other way round for a dark row).
// Rise and tail come from an envelope model measured on the chip itself, run
// along the keying the text should have. At slow column times the two lie far
// apart and every cell is judged. At fast ones (speed setting 1 with the piano
// voice) they can lie closer together than what the rising tones next to a
// row smear into it; such a cell is left undecided rather than guessed. The
// smear is measured by analysing the model's own signal, channel by channel.
#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <numbers>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mthell/glyphs.h"
#include "support/chip_rig.h"
#include "support/envelope_model.h"
#include "support/goertzel.h"

namespace test_support {

inline constexpr int kHellRows = 9;
inline constexpr int kHellChannels = 7;

// One column slot as it should sound.
struct HellSlot {
  uint64_t start_ms;
  uint16_t column_ms;
  uint16_t lit_rows;                     // bit r: row r lit
  std::array<int8_t, kHellRows> row_ch;  // the channel that carries row r here, -1 outside the window
  bool lit(int r) const { return (lit_rows >> r) & 1; }
  // The row channel ch is keyed at in this slot, -1 when it is off.
  int keyed_row(int ch) const {
    for (int r = 0; r < kHellRows; ++r)
      if (row_ch[r] == ch && lit(r)) return r;
    return -1;
  }
};

// The column slots of `text` sent from program time t0_ms: a glyph is a
// leading gap of four dark slots and its columns, a space nine dark slots,
// the idle code 255 one.
// Normal glyphs put rows 2 to 8 on channels 0 to 6, descender glyphs rows 0
// to 6; the dot of j (row 7, columns 5 and 6) rides on channel 6.
inline std::vector<HellSlot> hell_slots(std::string_view text, uint16_t column_ms, uint64_t t0_ms = 0) {
  std::vector<HellSlot> slots;
  uint64_t t = t0_ms;
  std::array<int8_t, kHellRows> window{};
  window.fill(-1);
  auto push = [&](uint16_t bits, const std::array<int8_t, kHellRows>& row_ch) {
    slots.push_back({t, column_ms, bits, row_ch});
    t += column_ms;
  };
  for (const char ch : text) {
    const int c = static_cast<unsigned char>(ch);
    if (c == ' ') {
      for (int i = 0; i < 9; ++i) push(0, window);
      continue;
    }
    if (c == 255) {  // the idle code: one dark column
      push(0, window);
      continue;
    }
    if (c < kFirstGlyphCode || c > kLastGlyphCode) continue;
    const letel& g = lets[c - kFirstGlyphCode];
    bool desc = false;
    for (int k = 0; k < g.ncols; ++k) desc = desc || (g.el[k] & 1);
    const int low = desc ? 0 : 2;
    window.fill(-1);
    for (int r = low; r < low + kHellChannels; ++r) window[r] = static_cast<int8_t>(r - low);
    for (int i = 0; i < 4; ++i) push(0, window);
    for (int k = 0; k < g.ncols; ++k) {
      std::array<int8_t, kHellRows> row_ch = window;
      if (c == 'j' && (k == 5 || k == 6)) {
        row_ch[6] = -1;
        row_ch[7] = 6;
      }
      push(g.el[k], row_ch);
    }
  }
  return slots;
}

struct HellCell {
  size_t slot;
  int row;
  bool expected_lit;
  bool decided;
  bool heard_lit;
  // Levels relative to a held tone: measured, and the model's for lit and dark.
  double measured, if_lit, if_dark, smear;
  std::string describe() const {
    auto db = [](double a) { return a > 1e-6 ? 20 * std::log10(a) : -120.0; };
    char text[160];
    std::snprintf(text, sizeof text, "slot %zu row %d %s, heard %s: %.1f dB; if lit %.1f dB, if dark %.1f dB, smear %.1f dB",
                  slot, row, expected_lit ? "lit" : "dark", heard_lit ? "lit" : "dark", db(measured), db(if_lit),
                  db(if_dark), db(smear));
    return text;
  }
};

struct HellJudgement {
  std::vector<HellCell> cells;
  size_t lit = 0, decided_lit = 0, dark_audible = 0, decided_dark_audible = 0;
  std::vector<HellCell> wrong() const {
    std::vector<HellCell> out;
    for (const HellCell& c : cells)
      if (c.decided && c.heard_lit != c.expected_lit) out.push_back(c);
    return out;
  }
  // Bit r: some cell of row r was judged and heard lit.
  uint16_t rows_heard_lit() const {
    uint16_t rows = 0;
    for (const HellCell& c : cells)
      if (c.decided && c.heard_lit) rows = static_cast<uint16_t>(rows | (1u << c.row));
    return rows;
  }
  // How close the closest call came: 0 when every judged cell sat on its own
  // outcome, 1 when one sat halfway to the other.
  double closest_call() const {
    double worst = 0.0;
    for (const HellCell& c : cells) {
      if (!c.decided) continue;
      const double own = c.expected_lit ? c.if_lit : c.if_dark;
      worst = std::max(worst, std::fabs(c.measured - own) / (std::fabs(c.if_lit - c.if_dark) / 2));
    }
    return worst;
  }
  // Runs of lit cells in one row none of whose cells could be judged.
  size_t unjudged_strokes() const {
    size_t n = 0;
    for (int r = 0; r < kHellRows; ++r) {
      bool in_stroke = false, judged = false;
      for (const HellCell& c : cells) {
        if (c.row != r) continue;
        if (c.expected_lit) {
          if (!in_stroke) judged = false;
          in_stroke = true;
          judged = judged || c.decided;
        } else if (in_stroke) {
          in_stroke = false;
          if (!judged) ++n;
        }
      }
      if (in_stroke && !judged) ++n;
    }
    return n;
  }
};

struct HellJudgeLimits {
  double smear_factor = 1.5;  // how far the measured smear may be exceeded
  double model_error = 0.1;   // relative error of the envelope model (about 0.9 dB)
  double noise = 4e-3;        // absolute floor, relative to a held tone (-48 dB)
};

inline HellJudgement judge_hell_audio(std::span<const int16_t> samples, const std::vector<HellSlot>& slots,
                                      const std::array<double, kHellRows>& row_pitch_hz, const EnvelopeModel& env,
                                      const HellJudgeLimits& limits = {}) {
  struct ChannelSlot {
    double mean = 0.0;        // envelope mean over the slot
    double start_level = 0.0; // where the envelope stood at the slot's start
    int pitch_row = -1;       // the row pitch it sounds at in the slot
    int prev_row = -1;        // the pitch it had before the slot
  };
  const size_t n_slots = slots.size();
  const size_t end_sample = n_slots ? ChipRig::sample_at(slots.back().start_ms + slots.back().column_ms) : 0;
  std::vector<std::array<ChannelSlot, kHellChannels>> model(n_slots);
  std::array<std::vector<float>, kHellChannels> envelope;
  std::array<std::vector<int8_t>, kHellChannels> pitch;
  for (auto& e : envelope) e.assign(end_sample, 0.0f);
  for (auto& p : pitch) p.assign(end_sample, -1);

  // The keying the text should have, through the envelope model.
  std::array<double, kHellChannels> level{};
  std::array<int, kHellChannels> row_of{};
  row_of.fill(-1);
  for (size_t s = 0; s < n_slots; ++s) {
    const size_t a = ChipRig::sample_at(slots[s].start_ms), b = ChipRig::sample_at(slots[s].start_ms + slots[s].column_ms);
    for (int ch = 0; ch < kHellChannels; ++ch) {
      ChannelSlot& m = model[s][ch];
      m.start_level = level[ch];
      m.prev_row = row_of[ch];
      const int keyed = slots[s].keyed_row(ch);
      if (keyed >= 0) row_of[ch] = keyed;
      m.pitch_row = row_of[ch];
      std::span<float> out(envelope[ch].data() + a, b - a);
      level[ch] = env.run(level[ch], keyed >= 0, out);
      double sum = 0.0;
      for (float v : out) sum += v;
      m.mean = out.empty() ? 0.0 : sum / static_cast<double>(out.size());
      std::fill(pitch[ch].begin() + static_cast<long>(a), pitch[ch].begin() + static_cast<long>(b), static_cast<int8_t>(m.pitch_row));
    }
  }
  auto expected_at = [&](size_t s, int r) {
    double a = 0.0;
    for (const ChannelSlot& m : model[s])
      if (m.pitch_row == r) a += m.mean;
    return a;
  };
  auto mean_of_run = [&](double from, bool keyed, size_t n) {
    std::vector<float> out(n);
    env.run(from, keyed, out);
    double sum = 0.0;
    for (float v : out) sum += v;
    return n ? sum / static_cast<double>(n) : 0.0;
  };
  const std::vector<double> pitches(row_pitch_hz.begin(), row_pitch_hz.end());
  std::deque<ToneFitter> fitters;  // one per slot length (they differ by a sample)
  auto fitter_for = [&](size_t n) -> const ToneFitter& {
    for (const ToneFitter& f : fitters)
      if (f.size() == n) return f;
    return fitters.emplace_back(pitches, n);
  };
  auto analyse = [&](std::span<const int16_t> x, size_t s) {
    const size_t a = ChipRig::sample_at(slots[s].start_ms), b = ChipRig::sample_at(slots[s].start_ms + slots[s].column_ms);
    const auto amps = fitter_for(b - a).fit(x.subspan(a, b - a));
    std::array<double, kHellRows> out{};
    for (int r = 0; r < kHellRows; ++r) out[r] = std::abs(amps[r]) / env.full_amplitude();
    return out;
  };

  // The smear: each channel's modelled signal alone, analysed like the chip's
  // audio; what it puts into the other rows (and its own row's error) summed
  // over the channels by size, so that it bounds the smear at any phases.
  std::vector<std::array<double, kHellRows>> smear(n_slots);
  std::array<std::complex<double>, kHellRows> step;
  for (int r = 0; r < kHellRows; ++r) step[r] = std::polar(1.0, 2.0 * std::numbers::pi * row_pitch_hz[r] / kChipRateHz);
  std::vector<int16_t> synth(end_sample);
  for (int ch = 0; ch < kHellChannels; ++ch) {
    std::complex<double> phasor = 1.0;
    for (size_t i = 0; i < end_sample; ++i) {
      const int r = pitch[ch][i];
      synth[i] = r < 0 ? 0 : static_cast<int16_t>(std::lround(envelope[ch][i] * env.full_amplitude() * phasor.real()));
      if (r >= 0) phasor *= step[r];
      if ((i & 1023) == 1023) phasor /= std::abs(phasor);
    }
    for (size_t s = 0; s < n_slots; ++s) {
      const auto heard = analyse(synth, s);
      for (int r = 0; r < kHellRows; ++r)
        smear[s][r] += std::fabs(heard[r] - (model[s][ch].pitch_row == r ? model[s][ch].mean : 0.0));
    }
  }

  HellJudgement j;
  for (size_t s = 0; s < n_slots; ++s) {
    const auto heard = analyse(samples, s);
    const size_t n = ChipRig::sample_at(slots[s].start_ms + slots[s].column_ms) - ChipRig::sample_at(slots[s].start_ms);
    for (int r = 0; r < kHellRows; ++r) {
      const bool lit = slots[s].lit(r);
      const double expected = expected_at(s, r);
      // The other outcome: the row's channel keyed off instead of on, or on
      // instead of off (a row outside the window: one more tone from silence).
      double other = expected;
      const int ch = slots[s].row_ch[r];
      if (lit) {
        const ChannelSlot& m = model[s][ch];
        other -= m.mean;
        if (m.prev_row == r) other += mean_of_run(m.start_level, false, n);
      } else if (ch >= 0) {
        const ChannelSlot& m = model[s][ch];
        if (m.pitch_row == r) other -= m.mean;
        other += mean_of_run(m.start_level, true, n);
      } else {
        other += mean_of_run(0.0, true, n);
      }
      const double if_lit = lit ? expected : other, if_dark = lit ? other : expected;
      const double margin = limits.smear_factor * smear[s][r] + limits.model_error * std::max(if_lit, if_dark) + limits.noise;
      HellCell cell{s, r, lit, std::fabs(if_lit - if_dark) > 2.0 * margin,
                    std::fabs(heard[r] - if_lit) < std::fabs(heard[r] - if_dark), heard[r], if_lit, if_dark, smear[s][r]};
      if (lit) {
        ++j.lit;
        j.decided_lit += cell.decided;
      } else if (expected > 1e-3) {
        ++j.dark_audible;
        j.decided_dark_audible += cell.decided;
      }
      j.cells.push_back(cell);
    }
  }
  return j;
}

}  // namespace test_support
