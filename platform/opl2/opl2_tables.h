#pragma once
// The YM3812's fixed tables, built at compile time: the quarter-wave log-sine
// and exponent ROMs (from their defining formulas, checked against known ROM
// words), the four waveforms as phase-indexed log-sine words, the MULT and
// key-scale ROMs, the envelope rate patterns and the operator register map.
#include <array>
#include <cstdint>

namespace opl2::tables {

// ---- compile-time arithmetic good to ~1e-15, enough to round ROM words ----

inline constexpr double kPi = 3.14159265358979323846264338327950288;
inline constexpr double kLn2 = 0.69314718055994530941723212145817657;

// sin(x) for 0 <= x <= pi/2, Taylor series.
constexpr double cx_sin(double x) {
  double term = x, sum = x;
  for (int k = 1; k < 30; ++k) {
    term *= -x * x / ((2.0 * k) * (2.0 * k + 1.0));
    sum += term;
  }
  return sum;
}

// log2(y) for y > 0: split off the power of two, then ln(m) = 2 atanh((m-1)/(m+1)).
constexpr double cx_log2(double y) {
  int e = 0;
  while (y < 1.0) { y *= 2.0; --e; }
  while (y >= 2.0) { y /= 2.0; ++e; }
  const double z = (y - 1.0) / (y + 1.0);
  double power = z, sum = 0.0;
  for (int k = 0; k < 40; ++k) {
    sum += power / (2.0 * k + 1.0);
    power *= z * z;
  }
  return e + 2.0 * sum / kLn2;
}

// 2^x for 0 <= x <= 1, Taylor series of e^(x ln 2).
constexpr double cx_exp2(double x) {
  const double a = x * kLn2;
  double term = 1.0, sum = 1.0;
  for (int k = 1; k < 30; ++k) {
    term *= a / k;
    sum += term;
  }
  return sum;
}

constexpr int cx_round(double v) { return static_cast<int>(v + 0.5); }

// ---- log-sine and exponent ROMs ----

// Attenuation of sin over the first quarter wave in units of 1/256 of a
// halving (-log2, 4.8 fixed point): entry i = -log2(sin((i + 1/2) pi / 512)).
inline constexpr std::array<uint16_t, 256> kLogSinRom = [] {
  std::array<uint16_t, 256> rom{};
  for (int i = 0; i < 256; ++i) {
    rom[i] = static_cast<uint16_t>(cx_round(-cx_log2(cx_sin((i + 0.5) * kPi / 512.0)) * 256.0));
  }
  return rom;
}();
static_assert(kLogSinRom[0] == 0x859 && kLogSinRom[1] == 0x6C3 && kLogSinRom[2] == 0x607);
static_assert(kLogSinRom[128] == 0x07F && kLogSinRom[254] == 0x000 && kLogSinRom[255] == 0x000);

// Fractional part of 2^(i/256), 10 bits: entry i = (2^(i/256) - 1) * 1024.
inline constexpr std::array<uint16_t, 256> kExpRom = [] {
  std::array<uint16_t, 256> rom{};
  for (int i = 0; i < 256; ++i) {
    rom[i] = static_cast<uint16_t>(cx_round((cx_exp2(i / 256.0) - 1.0) * 1024.0));
  }
  return rom;
}();
static_assert(kExpRom[0] == 0 && kExpRom[127] == 420 && kExpRom[254] == 1013 && kExpRom[255] == 1018);

// An operator's output magnitude for a total attenuation `level` (log-sine
// word plus envelope * 8): the exponent ROM read with the inverted fraction,
// the hidden 1 added, doubled to 12 bits and shifted down by the integer part.
// From 0xC00 on every shift leaves 0, so the table ends there with one 0 entry.
inline constexpr uint32_t kSilentLevel = 0xC00;
inline constexpr std::array<int16_t, kSilentLevel + 1> kExpOut = [] {
  std::array<int16_t, kSilentLevel + 1> out{};
  for (uint32_t level = 0; level < kSilentLevel; ++level) {
    const uint32_t mantissa = (kExpRom[~level & 0xFF] + 1024u) << 1;
    out[level] = static_cast<int16_t>(mantissa >> (level >> 8));
  }
  out[kSilentLevel] = 0;
  return out;
}();
static_assert(kExpOut[0] == 4084 && kExpOut[0xBFF] == 1 && kExpOut[kSilentLevel] == 0);

// ---- waveforms ----

// One word per 10-bit phase: bits 12..0 the log-sine attenuation, bit 15 set
// where the output is negated. A muted segment carries kMuteWord, which no
// envelope can bring below kSilentLevel, and no sign, so it gives exactly 0.
inline constexpr uint16_t kSignBit = 0x8000;
inline constexpr uint16_t kMuteWord = 0x1000;
inline constexpr int kPhaseSteps = 1024;

// Log-sine over a half wave: the quarter ROM forwards, then mirrored.
constexpr uint16_t half_wave_log(uint32_t phase) {
  return (phase & 0x100) ? kLogSinRom[~phase & 0xFF] : kLogSinRom[phase & 0xFF];
}

// 0 sine, 1 half sine (negative half muted), 2 absolute sine, 3 the rising
// quarter of each half wave (the rest muted).
inline constexpr std::array<std::array<uint16_t, kPhaseSteps>, 4> kWaveforms = [] {
  std::array<std::array<uint16_t, kPhaseSteps>, 4> waves{};
  for (uint32_t p = 0; p < kPhaseSteps; ++p) {
    const uint16_t log = half_wave_log(p);
    waves[0][p] = static_cast<uint16_t>(log | ((p & 0x200) ? kSignBit : 0));
    waves[1][p] = (p & 0x200) ? kMuteWord : log;
    waves[2][p] = log;
    waves[3][p] = (p & 0x100) ? kMuteWord : kLogSinRom[p & 0xFF];
  }
  return waves;
}();
static_assert(kWaveforms[0][0x100] == kLogSinRom[0xFF] && kWaveforms[0][0x300] == (kSignBit | kLogSinRom[0xFF]));
static_assert(kWaveforms[1][0x200] == kMuteWord && kWaveforms[3][0x100] == kMuteWord);

// ---- frequency, key scaling ----

// MULT register to the frequency multiple, times two: 1/2, 1..10, 10, 12, 12, 15, 15.
inline constexpr std::array<uint8_t, 16> kMultTimes2 = {1, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 20, 24, 24, 30, 30};
static_assert(kMultTimes2[0] * 2 == kMultTimes2[1] && kMultTimes2[11] == kMultTimes2[10] &&
              kMultTimes2[13] == kMultTimes2[12] && kMultTimes2[15] == kMultTimes2[14]);

// Key-scale attenuation by the top four F-number bits, in 0.75 dB steps at block 8.
inline constexpr std::array<uint8_t, 16> kKslRom = {0, 32, 40, 45, 48, 51, 53, 55, 56, 58, 59, 60, 61, 62, 63, 64};
// KSL register field 0 (none), 1 (3 dB/oct), 2 (1.5 dB/oct), 3 (6 dB/oct) as a shift of the 6 dB/oct value.
inline constexpr std::array<uint8_t, 4> kKslShift = {8, 1, 2, 0};

// ---- envelope rates ----

// Envelope rates 0..63 (4 x register rate + key-scale offset). A rate below 48
// steps on every 2^shift-th sample, by one of four 8-step patterns chosen by
// the rate's low two bits; rates 48 to 51 step on every sample by that
// pattern; from 52 on the steps grow to 2, 4 and 8. Rates 0 to 3 never step.
inline constexpr int kEgRates = 64;
inline constexpr std::array<uint8_t, kEgRates> kEgShift = [] {
  std::array<uint8_t, kEgRates> shift{};
  for (int r = 4; r < kEgRates; ++r) shift[r] = static_cast<uint8_t>(r < 48 ? 12 - r / 4 : 0);
  return shift;
}();
inline constexpr std::array<std::array<uint8_t, 8>, kEgRates> kEgStep = [] {
  constexpr uint8_t slow[4][8] = {{0, 1, 0, 1, 0, 1, 0, 1},
                                  {0, 1, 0, 1, 1, 1, 0, 1},
                                  {0, 1, 1, 1, 0, 1, 1, 1},
                                  {0, 1, 1, 1, 1, 1, 1, 1}};
  constexpr uint8_t fast[4][8] = {{1, 1, 1, 1, 1, 1, 1, 1},
                                  {2, 2, 1, 1, 1, 1, 1, 1},
                                  {2, 2, 1, 1, 2, 2, 1, 1},
                                  {2, 2, 2, 2, 2, 2, 1, 1}};
  std::array<std::array<uint8_t, 8>, kEgRates> step{};
  for (int r = 4; r < kEgRates; ++r) {
    const int high = r / 4;
    for (int i = 0; i < 8; ++i) {
      step[r][i] = high < 13 ? slow[r & 3][i] : static_cast<uint8_t>(fast[r & 3][i] << (high - 13));
    }
  }
  return step;
}();
static_assert(kEgShift[4] == 11 && kEgShift[47] == 1 && kEgShift[48] == 0 && kEgStep[3][1] == 0);
static_assert(kEgStep[60][0] == 4 && kEgStep[61][0] == 8 && kEgStep[51][7] == 1);

// An operator whose attenuation (envelope units) reaches this can only output 0 or -1.
inline constexpr int kEnvInaudible = kSilentLevel >> 3;

// ---- register map ----

// Operator register offsets (reg & 0x1F of 0x20..0xF5) to slot = 2 * channel
// + (0 modulator, 1 carrier); -1 where no operator answers.
inline constexpr std::array<int8_t, 0x20> kOperatorSlot = [] {
  std::array<int8_t, 0x20> slot{};
  for (int offs = 0; offs < 0x20; ++offs) {
    const int group = offs / 8, within = offs % 8;
    slot[offs] = (offs < 0x16 && within < 6) ? static_cast<int8_t>(2 * (3 * group + within % 3) + within / 3) : -1;
  }
  return slot;
}();
// Channel 0..8: modulator and carrier at 0/3, 1/4, 2/5, 8/B, 9/C, A/D, 10/13, 11/14, 12/15.
static_assert(kOperatorSlot[0x00] == 0 && kOperatorSlot[0x03] == 1 && kOperatorSlot[0x08] == 6 &&
              kOperatorSlot[0x0D] == 11 && kOperatorSlot[0x12] == 16 && kOperatorSlot[0x15] == 17 &&
              kOperatorSlot[0x06] == -1 && kOperatorSlot[0x16] == -1);

// Tremolo: a triangle of 210 steps of 64 samples, 0..105 down to 0; depth 4.8 dB
// (shift 2) or 1 dB (shift 4). Vibrato: 8 steps of 1024 samples.
inline constexpr int kTremoloSteps = 210;
inline constexpr int kTremoloStepSamples = 64;
inline constexpr int kVibratoStepSamples = 1024;

}  // namespace opl2::tables
