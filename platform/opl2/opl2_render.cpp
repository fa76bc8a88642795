// Sample generation of the emulated YM3812: per channel, runs of samples over
// which both envelopes are constant, each sample a phase step, a log-sine
// table read, the envelope added as attenuation and an exponent table read.
#include <algorithm>

#include "platform/opl2/opl2_chip.h"
#include "platform/opl2/opl2_envelope.h"
#include "platform/opl2/opl2_tables.h"

namespace opl2 {

namespace {

using detail::Channel;
using detail::Operator;
using detail::kEnvMax;

// How much of the modulator has to be computed.
enum class ModPath {
  kQuiet,  // frozen silent with a waveform that has no negative half: always 0
  kSign,   // frozen silent sine without feedback: 0, or -1 in the negative half
  kFull,   // audible, or feedback in play
};

// One operator output for a waveform word and the envelope (times 8): the
// magnitude from the exponent table, negated in one's complement as the chip
// does, so a silent negative half gives -1.
inline int op_output(uint16_t word, uint32_t env8) {
  const uint32_t level = std::min<uint32_t>((word & 0x7FFFu) + env8, tables::kSilentLevel);
  return tables::kExpOut[level] ^ -static_cast<int>(word >> 15);
}

// Envelope plus total level, key-scale level and tremolo, at most 511, times 8
// to line up with the log-sine words.
inline uint32_t env_times8(const Operator& op, uint32_t tremolo) {
  const uint32_t env = static_cast<uint32_t>(op.env) + op.level_base + (op.am ? tremolo : 0);
  return std::min<uint32_t>(env, kEnvMax) << 3;
}

struct Run {
  const uint16_t* m_wave;
  const uint16_t* c_wave;
  uint32_t m_phase, c_phase;
  uint32_t m_inc, c_inc;
  uint32_t m_env8, c_env8;
  int m_out, m_prev;
  int fb_shift, fb_mask;  // feedback (m_prev + m_out) >> shift, masked to 0 when off
  int c_before;           // a late carrier's output one sample back
};

// Renders samples [begin, end) of one channel into mix. A late carrier goes
// into the mix one sample after it was computed.
template <ModPath kMod, bool kAdditive, bool kLate>
void run_samples(Run& r, int32_t* mix, int begin, int end) {
  uint32_t mp = r.m_phase, cp = r.c_phase;
  int m_out = r.m_out, m_prev = r.m_prev, c_before = r.c_before;
  const uint32_t m_inc = r.m_inc, c_inc = r.c_inc, m_env8 = r.m_env8, c_env8 = r.c_env8;
  for (int i = begin; i < end; ++i) {
    mp += m_inc;
    if constexpr (kMod == ModPath::kFull) {
      const int fb = ((m_prev + m_out) >> r.fb_shift) & r.fb_mask;
      m_prev = m_out;
      m_out = op_output(r.m_wave[((mp >> 9) + static_cast<uint32_t>(fb)) & 0x3FF], m_env8);
    } else if constexpr (kMod == ModPath::kSign) {
      m_out = -static_cast<int>((mp >> 18) & 1);
    }
    cp += c_inc;
    const uint32_t modulation = kAdditive ? 0 : static_cast<uint32_t>(m_out);
    const int c_out = op_output(r.c_wave[((cp >> 9) + modulation) & 0x3FF], c_env8);
    if constexpr (kLate) {
      mix[i] += kAdditive ? m_out + c_before : c_before;
      c_before = c_out;
    } else {
      mix[i] += kAdditive ? m_out + c_out : c_out;
    }
  }
  if constexpr (kMod == ModPath::kSign) {
    m_prev = -static_cast<int>(((mp - m_inc) >> 18) & 1);
  } else if constexpr (kMod == ModPath::kQuiet) {
    m_out = m_prev = 0;
  }
  r.m_phase = mp;
  r.c_phase = cp;
  r.m_out = m_out;
  r.m_prev = m_prev;
  r.c_before = c_before;
}

template <bool kAdditive, bool kLate>
void run_path(ModPath path, Run& r, int32_t* mix, int begin, int end) {
  switch (path) {
    case ModPath::kQuiet:
      run_samples<ModPath::kQuiet, kAdditive, kLate>(r, mix, begin, end);
      break;
    case ModPath::kSign:
      run_samples<ModPath::kSign, kAdditive, kLate>(r, mix, begin, end);
      break;
    case ModPath::kFull:
      run_samples<ModPath::kFull, kAdditive, kLate>(r, mix, begin, end);
      break;
  }
}

void run_connection(bool additive, bool late, ModPath path, Run& r, int32_t* mix, int begin, int end) {
  if (additive) {
    late ? run_path<true, true>(path, r, mix, begin, end) : run_path<true, false>(path, r, mix, begin, end);
  } else {
    late ? run_path<false, true>(path, r, mix, begin, end) : run_path<false, false>(path, r, mix, begin, end);
  }
}

}  // namespace

void Chip::render_block(int32_t* mix, int len) {
  const uint64_t t = sample_count_;
  const uint32_t step = static_cast<uint32_t>((t / tables::kTremoloStepSamples) % tables::kTremoloSteps);
  const uint32_t tremolo = (step < tables::kTremoloSteps / 2 ? step : tables::kTremoloSteps - step) >> tremolo_shift_;
  const uint32_t vib_pos = static_cast<uint32_t>((t / tables::kVibratoStepSamples) & 7);
  for (Channel& ch : channels_) render_channel(ch, mix, len, tremolo, vib_pos);
}

void Chip::render_channel(Channel& ch, int32_t* mix, int len, uint32_t tremolo, uint32_t vib_pos) {
  Operator& m = ch.op[0];
  Operator& c = ch.op[1];
  const uint32_t m_inc = m.vib ? vibrato_increment(ch, m, vib_pos) : m.phase_inc;
  const uint32_t c_inc = c.vib ? vibrato_increment(ch, c, vib_pos) : c.phase_inc;
  const bool m_silent = detail::frozen_silent(m);
  if (m_silent && detail::frozen_silent(c)) {
    // Nothing to hear and nothing for the envelopes to do: only the phases run on.
    m.phase += m_inc * static_cast<uint32_t>(len);
    c.phase += c_inc * static_cast<uint32_t>(len);
    m.out = m.prev_out = 0;
    ch.carrier_before = 0;
    return;
  }
  ModPath path = ModPath::kFull;
  if (m_silent && m.wave != 0) {
    path = ModPath::kQuiet;
  } else if (m_silent && ch.feedback == 0) {
    path = ModPath::kSign;
  }
  Run r{tables::kWaveforms[m.wave].data(),
        tables::kWaveforms[c.wave].data(),
        m.phase,
        c.phase,
        m_inc,
        c_inc,
        0,
        0,
        m.out,
        m.prev_out,
        9 - ch.feedback,
        ch.feedback ? -1 : 0,
        ch.carrier_before};

  const uint64_t t0 = sample_count_;
  const uint64_t t_end = t0 + static_cast<uint64_t>(len);
  int k = 0;
  while (k < len) {
    // Render up to and including the next sample with envelope work, then do it.
    const uint64_t next = std::min(m.next_eg, c.next_eg);
    const bool event = next < t_end;
    const int end = event ? static_cast<int>(next - t0) + 1 : len;
    r.m_env8 = env_times8(m, tremolo);
    r.c_env8 = env_times8(c, tremolo);
    run_connection(ch.additive, ch.late_carrier, path, r, mix, k, end);
    if (event) {
      if (m.next_eg == next) detail::eg_step(m, ch.ksv, next);
      if (c.next_eg == next) detail::eg_step(c, ch.ksv, next);
    }
    k = end;
  }
  m.phase = r.m_phase;
  c.phase = r.c_phase;
  m.out = static_cast<int16_t>(r.m_out);
  m.prev_out = static_cast<int16_t>(r.m_prev);
  ch.carrier_before = static_cast<int16_t>(r.c_before);
}

}  // namespace opl2
