// Register interface, key-on/off and timers of the emulated YM3812.
//
//   0x01        --W- ----  W waveform select enable
//   0x02, 0x03  TTTT TTTT  timer 1 / timer 2 preset
//   0x04        RMM- --SS  R flag reset (alone), M masks T1/T2, S start T2/T1
//   0x08        -N-- ----  N note select (key-scale F-number bit)
//   0x20+op     AVEK MMMM  AM, vibrato, envelope type (hold), KSR, MULT
//   0x40+op     KKLL LLLL  key-scale level, total level
//   0x60+op     AAAA DDDD  attack, decay rate
//   0x80+op     SSSS RRRR  sustain level, release rate
//   0xA0+ch     FFFF FFFF  F-number bits 7..0
//   0xB0+ch     --KB BBFF  key-on, block, F-number bits 9..8
//   0xBD        TV-- ----  tremolo depth, vibrato depth (rhythm bits not modelled)
//   0xC0+ch     ---- FFFC  feedback, connection (1: both operators to the output)
//   0xE0+op     ---- --WW  waveform
#include "platform/opl2/opl2_chip.h"

#include <algorithm>

#include "platform/opl2/opl2_envelope.h"
#include "platform/opl2/opl2_tables.h"

namespace opl2 {

namespace {

using detail::EgState;

// Bus and sample time in units of 1e-9 master clock, so that both add up exactly.
constexpr uint64_t kUnitsPerClock = 1'000'000'000;
constexpr uint64_t kUnitsPerNs = kMasterClockHz;                 // 1 ns = 0.003579545 clock
constexpr uint64_t kUnitsPerSample = 72 * kUnitsPerClock;
constexpr uint64_t kUnitsPerTimerStep = 4 * kUnitsPerSample;     // 288 clocks = 80.46 us
constexpr uint64_t kMaxNsPerAdvance = 1'000'000'000'000;         // keeps ns * units in 64 bits

// Phase step per sample: F-number times 2^block, halved, times the multiple.
uint32_t phase_increment(uint32_t fnum, uint32_t block, uint8_t mult) {
  return (((fnum << block) >> 1) * tables::kMultTimes2[mult]) >> 1;
}

}  // namespace

Chip::Chip() { reset(); }

void Chip::reset() {
  channels_ = {};
  for (int i = 6; i < kChannels; ++i) channels_[i].late_carrier = true;
  wave_select_enabled_ = false;
  note_select_ = false;
  tremolo_shift_ = 4;
  vibrato_shift_ = 1;
  sample_count_ = 0;
  timer1_ = {};
  timer2_ = {};
  clock_units_ = 0;
  timer2_prescale_ = 0;
  for (Channel& ch : channels_) update_channel(ch);
}

void Chip::write_reg(uint8_t reg, uint8_t value) {
  switch (reg & 0xE0) {
    case 0x00:
      if (reg == 0x01) {
        wave_select_enabled_ = (value & 0x20) != 0;
        for (Channel& ch : channels_) update_channel(ch);
      } else if (reg == 0x02) {
        timer1_.preset = value;
      } else if (reg == 0x03) {
        timer2_.preset = value;
      } else if (reg == 0x04) {
        write_timer_control(value);
      } else if (reg == 0x08) {
        // Bit 7 (CSM speech mode) is not modelled.
        note_select_ = (value & 0x40) != 0;
        for (Channel& ch : channels_) update_channel(ch);
      }
      break;
    case 0x20:
    case 0x40:
    case 0x60:
    case 0x80:
    case 0xE0:
      write_operator(reg, value);
      break;
    case 0xA0:
    case 0xC0:
      write_channel(reg, value);
      break;
    default:
      break;
  }
}

void Chip::write_operator(uint8_t reg, uint8_t value) {
  const int slot = tables::kOperatorSlot[reg & 0x1F];
  if (slot < 0) return;
  Channel& ch = channels_[slot / 2];
  Operator& op = ch.op[slot % 2];
  switch (reg & 0xE0) {
    case 0x20:
      op.am = (value & 0x80) != 0;
      op.vib = (value & 0x40) != 0;
      op.hold = (value & 0x20) != 0;
      op.ksr = (value & 0x10) != 0;
      op.mult = value & 0x0F;
      break;
    case 0x40:
      op.ksl = value >> 6;
      op.tl = value & 0x3F;
      break;
    case 0x60:
      op.ar = value >> 4;
      op.dr = value & 0x0F;
      break;
    case 0x80:
      op.sl = value >> 4;
      op.rr = value & 0x0F;
      break;
    default:  // 0xE0
      op.wave_reg = value & 0x03;
      break;
  }
  update_operator(ch, op);
}

void Chip::write_channel(uint8_t reg, uint8_t value) {
  const int index = reg & 0x0F;
  if (reg == 0xBD) {
    // Tremolo and vibrato depth. Rhythm mode (bits 5..0) is not modelled.
    tremolo_shift_ = (value & 0x80) ? 2 : 4;
    vibrato_shift_ = (value & 0x40) ? 0 : 1;
    return;
  }
  if ((reg & 0xF0) == 0xD0 || index >= kChannels) return;
  Channel& ch = channels_[index];
  switch (reg & 0xF0) {
    case 0xA0:
      ch.fnum = static_cast<uint16_t>((ch.fnum & 0x300) | value);
      update_channel(ch);
      break;
    case 0xB0:
      ch.fnum = static_cast<uint16_t>((ch.fnum & 0xFF) | ((value & 0x03) << 8));
      ch.block = (value >> 2) & 0x07;
      ch.key = (value & 0x20) != 0;
      update_channel(ch);
      // Only a change of the key bit from 0 to 1 starts an attack; key-on 1
      // written to a sounding channel only changes frequency and level.
      if (ch.key) {
        key_on(ch);
      } else {
        key_off(ch);
      }
      break;
    default:  // 0xC0
      ch.feedback = (value >> 1) & 0x07;
      ch.additive = (value & 0x01) != 0;
      break;
  }
}

void Chip::key_on(Channel& ch) {
  for (Operator& op : ch.op) {
    if (op.key) continue;
    op.key = true;
    op.state = EgState::kAttack;
    detail::update_rate(op, ch.ksv);
    // Rates of 60 and more jump straight to full level.
    if ((op.rate >> 2) == 15) {
      op.state = EgState::kDecay;
      op.env = 0;
      detail::update_rate(op, ch.ksv);
    }
    op.phase = 0;
    op.next_eg = detail::next_eg_event(op, sample_count_);
  }
}

void Chip::key_off(Channel& ch) {
  for (Operator& op : ch.op) {
    if (!op.key) continue;
    op.key = false;
    op.state = EgState::kRelease;
    detail::update_rate(op, ch.ksv);
    op.next_eg = detail::next_eg_event(op, sample_count_);
  }
}

void Chip::update_channel(Channel& ch) {
  ch.ksv = static_cast<uint8_t>((ch.block << 1) | ((ch.fnum >> (note_select_ ? 8 : 9)) & 1));
  for (Operator& op : ch.op) update_operator(ch, op);
}

void Chip::update_operator(Channel& ch, Operator& op) {
  op.phase_inc = phase_increment(ch.fnum, ch.block, op.mult);
  const int ksl_6db = std::max(0, tables::kKslRom[ch.fnum >> 6] * 4 - ((8 - ch.block) << 5));
  op.level_base = static_cast<uint16_t>(op.tl * 4 + (ksl_6db >> tables::kKslShift[op.ksl]));
  op.wave = wave_select_enabled_ ? op.wave_reg : 0;
  detail::update_rate(op, ch.ksv);
  op.next_eg = detail::next_eg_event(op, sample_count_);
}

uint32_t Chip::vibrato_increment(const Channel& ch, const Operator& op, uint32_t vib_pos) const {
  // Eight steps: 0, +1/2, +1, +1/2, 0, -1/2, -1, -1/2 of the F-number's top
  // three bits, halved again at the 7-cent depth.
  int range = (ch.fnum >> 7) & 7;
  if ((vib_pos & 3) == 0) {
    range = 0;
  } else if (vib_pos & 1) {
    range >>= 1;
  }
  range >>= vibrato_shift_;
  if (vib_pos & 4) range = -range;
  return phase_increment(static_cast<uint32_t>(ch.fnum + range), ch.block, op.mult);
}

// ---- timers and status ----

void Chip::write_timer_control(uint8_t value) {
  if (value & 0x80) {
    // Flag reset; the other bits are not taken.
    timer1_.expired = false;
    timer2_.expired = false;
    return;
  }
  timer1_.masked = (value & 0x40) != 0;
  timer2_.masked = (value & 0x20) != 0;
  // A masked timer's flag is cleared and no longer set.
  if (timer1_.masked) timer1_.expired = false;
  if (timer2_.masked) timer2_.expired = false;
  const bool start1 = (value & 0x01) != 0;
  const bool start2 = (value & 0x02) != 0;
  if (start1 && !timer1_.running) timer1_.count = timer1_.preset;
  if (start2 && !timer2_.running) timer2_.count = timer2_.preset;
  timer1_.running = start1;
  timer2_.running = start2;
}

uint8_t Chip::status() const {
  const bool irq = timer1_.expired || timer2_.expired;
  return static_cast<uint8_t>((irq ? 0x80 : 0) | (timer1_.expired ? 0x40 : 0) | (timer2_.expired ? 0x20 : 0));
}

void Chip::advance_ns(uint64_t ns) {
  while (ns > 0) {
    const uint64_t part = std::min(ns, kMaxNsPerAdvance);
    advance_clock(part * kUnitsPerNs);
    ns -= part;
  }
}

void Chip::advance_clock(uint64_t clock_units) {
  clock_units_ += clock_units;
  if (clock_units_ < kUnitsPerTimerStep) return;
  const uint64_t steps = clock_units_ / kUnitsPerTimerStep;
  clock_units_ %= kUnitsPerTimerStep;
  step_timers(steps);
}

void Chip::step_timers(uint64_t steps) {
  run_timer(timer1_, steps);
  const uint64_t total = timer2_prescale_ + steps;
  timer2_prescale_ = static_cast<uint32_t>(total % 4);
  run_timer(timer2_, total / 4);
}

void Chip::run_timer(Timer& timer, uint64_t steps) {
  if (!timer.running || steps == 0) return;
  // Counts up from the preset; passing 0xFF sets the flag and reloads the preset.
  const uint64_t reached = timer.count + steps;
  if (reached <= 0xFF) {
    timer.count = static_cast<uint8_t>(reached);
    return;
  }
  const uint64_t period = 256 - timer.preset;
  timer.count = static_cast<uint8_t>(timer.preset + (reached - 256) % period);
  if (!timer.masked) timer.expired = true;
}

// ---- rendering ----

void Chip::render(int16_t* out, size_t n) {
  constexpr int kBlock = tables::kTremoloStepSamples;
  int32_t mix[kBlock];
  while (n > 0) {
    // A block never crosses a tremolo step, so tremolo and vibrato are
    // constant within it.
    const int into_step = static_cast<int>(sample_count_ % kBlock);
    const int len = static_cast<int>(std::min<size_t>(n, static_cast<size_t>(kBlock - into_step)));
    std::fill(mix, mix + len, 0);
    render_block(mix, len);
    for (int i = 0; i < len; ++i) out[i] = static_cast<int16_t>(std::clamp(mix[i], -32768, 32767));
    sample_count_ += static_cast<uint64_t>(len);
    advance_clock(static_cast<uint64_t>(len) * kUnitsPerSample);
    out += len;
    n -= static_cast<size_t>(len);
  }
}

}  // namespace opl2
