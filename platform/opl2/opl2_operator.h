#pragma once
// The state of one operator and one channel of the emulated YM3812: register
// fields as written, values derived from them on each write, and what runs
// from sample to sample.
#include <cstdint>
#include <limits>

namespace opl2::detail {

enum class EgState : uint8_t { kOff, kAttack, kDecay, kSustain, kRelease };

// Envelope attenuation: 9 bits of 0.1875 dB, 0 loudest, 511 = 96 dB down.
inline constexpr int kEnvMax = 0x1FF;

// No envelope event is due.
inline constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();

struct Operator {
  // Register fields.
  bool am = false;       // 0x20 bit 7: tremolo
  bool vib = false;      // 0x20 bit 6: vibrato
  bool hold = false;     // 0x20 bit 5: envelope type, hold the sustain level until key-off
  bool ksr = false;      // 0x20 bit 4: key scale rate
  uint8_t mult = 0;      // 0x20 bits 3..0
  uint8_t ksl = 0;       // 0x40 bits 7..6
  uint8_t tl = 0;        // 0x40 bits 5..0, 0.75 dB steps
  uint8_t ar = 0;        // 0x60 bits 7..4
  uint8_t dr = 0;        // 0x60 bits 3..0
  uint8_t sl = 0;        // 0x80 bits 7..4
  uint8_t rr = 0;        // 0x80 bits 3..0
  uint8_t wave_reg = 0;  // 0xE0 bits 1..0

  // Derived on register writes.
  uint32_t phase_inc = 0;       // per sample, without vibrato
  uint16_t level_base = 0;      // total level + key-scale level, envelope units
  uint8_t rate = 0;             // envelope rate (0..60) of the current state
  uint8_t wave = 0;             // waveform in effect (0 while waveform select is off)

  // Running state.
  uint32_t phase = 0;           // 10.9 fixed point: bits 18..9 index the waveform
  int16_t env = kEnvMax;  // envelope attenuation, 0.1875 dB units
  EgState state = EgState::kOff;
  bool key = false;
  int16_t out = 0;              // last output, and the one before (feedback)
  int16_t prev_out = 0;
  uint64_t next_eg = kNever;    // sample on which the envelope next has something to do
};

struct Channel {
  uint16_t fnum = 0;      // 10 bits
  uint8_t block = 0;      // 3 bits
  uint8_t feedback = 0;   // 0xC0 bits 3..1
  bool additive = false;  // 0xC0 bit 0: both operators to the output
  bool key = false;       // 0xB0 bit 5 as last written
  uint8_t ksv = 0;        // key-scale value: block * 2 + one F-number bit
  // Channels 6 to 8: the chip computes their carriers after it has taken the
  // sample's output, so the output holds the carrier of the sample before.
  bool late_carrier = false;
  int16_t carrier_before = 0;  // the carrier's output one sample back
  Operator op[2];              // modulator, carrier
};

}  // namespace opl2::detail
