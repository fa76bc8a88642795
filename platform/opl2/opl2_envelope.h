#pragma once
// The envelope generator of one operator. The envelope is an attenuation of
// 9 bits (0.1875 dB each): attack approaches 0 exponentially, decay falls
// linearly in dB to the sustain level, sustain holds there while the key is
// on (envelope type 1) or falls on at the release rate (type 0), release falls
// to 511. A rate steps only on the samples its pattern names, so between
// those samples the envelope is constant and the renderer runs unbroken.
#include <algorithm>
#include <cstdint>

#include "platform/opl2/opl2_operator.h"
#include "platform/opl2/opl2_tables.h"

namespace opl2::detail {

// Where decay ends: 3 dB steps, the top value 15 meaning 93 dB.
constexpr int sustain_level(const Operator& op) { return op.sl == 15 ? 0x1F0 : op.sl << 4; }

// Rate of the current state: 4 x the register rate plus the key-scale offset
// (the whole key-scale value with KSR, its top two bits without), at most 60.
// A register rate of 0 stays 0: that state never moves.
constexpr uint8_t state_rate(const Operator& op, uint8_t ksv) {
  uint8_t reg = op.rr;
  if (op.state == EgState::kOff || op.state == EgState::kAttack) reg = op.ar;
  if (op.state == EgState::kDecay) reg = op.dr;
  if (reg == 0) return 0;
  return static_cast<uint8_t>(std::min(reg * 4 + (op.ksr ? ksv : ksv >> 2), 60));
}

inline void update_rate(Operator& op, uint8_t ksv) { op.rate = state_rate(op, ksv); }

// The first sample from t on on which the envelope has work: a state change
// that is due, or a sample on which its rate may step.
inline uint64_t next_eg_event(const Operator& op, uint64_t t) {
  switch (op.state) {
    case EgState::kOff:
      return op.env == kEnvMax ? kNever : t;
    case EgState::kAttack:
      if (op.env == 0) return t;
      break;
    case EgState::kDecay:
      if (op.env >= sustain_level(op)) return t;
      break;
    case EgState::kSustain:
      if (op.hold) return kNever;
      if (op.env >= kEnvMax) return t;
      break;
    case EgState::kRelease:
      if (op.env >= kEnvMax) return t;
      break;
  }
  if (op.rate < 4) return kNever;
  const uint64_t mask = (uint64_t{1} << tables::kEgShift[op.rate]) - 1;
  return (t + mask) & ~mask;
}

// The step of `rate` on sample t (0 on the samples it skips).
inline int eg_increment(uint8_t rate, uint64_t t) {
  const uint32_t shift = tables::kEgShift[rate];
  if (t & ((uint64_t{1} << shift) - 1)) return 0;
  return tables::kEgStep[rate][(t >> shift) & 7];
}

// The envelope's work on sample t, after that sample's output has used the
// value from before; then schedules the next event.
inline void eg_step(Operator& op, uint8_t ksv, uint64_t t) {
  const int inc = eg_increment(op.rate, t);
  switch (op.state) {
    case EgState::kOff:
      op.env = kEnvMax;
      break;
    case EgState::kAttack:
      if (op.env == 0) {
        op.state = EgState::kDecay;
        update_rate(op, ksv);
        break;
      }
      // Each step takes inc/8 of the distance to full level (~env is
      // -1 - env), the shift rounding toward full level.
      op.env = static_cast<int16_t>(std::max(0, op.env + ((~op.env * inc) >> 3)));
      break;
    case EgState::kDecay:
      if (op.env >= sustain_level(op)) {
        op.state = EgState::kSustain;
        update_rate(op, ksv);
        break;
      }
      op.env = static_cast<int16_t>(op.env + inc);
      break;
    case EgState::kSustain:
    case EgState::kRelease:
      if (op.state == EgState::kSustain && op.hold) break;
      // Without hold the sustain phase falls at the release rate as well.
      if (op.env >= kEnvMax) {
        op.state = EgState::kOff;
        op.env = kEnvMax;
        update_rate(op, ksv);
        break;
      }
      op.env = static_cast<int16_t>(op.env + inc);
      break;
  }
  op.next_eg = next_eg_event(op, t + 1);
}

// Silent for good until a register write: the envelope has nothing left to
// do and the attenuation leaves only 0 or -1 on the output.
inline bool frozen_silent(const Operator& op) {
  return op.next_eg == kNever && op.env + op.level_base >= tables::kEnvInaudible;
}

}  // namespace opl2::detail
