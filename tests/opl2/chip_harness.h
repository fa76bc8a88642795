#pragma once
// Drives a chip (ours, or the Nuked OPL3 oracle where libadplug is present)
// with the program's own register writes, and keeps what it renders.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "fm/fm_driver.h"
#include "platform/opl2/opl2_chip.h"

#ifdef MTHELL_HAVE_NUKED
extern "C" {
#include <adplug/nukedopl.h>
}
#endif

namespace opl2_test {

inline constexpr double kRateHz = opl2::kSampleRateHz;

inline size_t ms_to_samples(double ms) { return static_cast<size_t>(ms * kRateHz / 1000.0 + 0.5); }
inline double samples_to_ms(double n) { return n * 1000.0 / kRateHz; }

// A chip that takes register writes and renders mono samples at 49 716 Hz.
class TestChip {
 public:
  virtual ~TestChip() = default;
  virtual void write(uint8_t reg, uint8_t value) = 0;
  virtual void render(int16_t* out, size_t n) = 0;
};

class OurChip final : public TestChip {
 public:
  void write(uint8_t reg, uint8_t value) override { chip.write_reg(reg, value); }
  void render(int16_t* out, size_t n) override { chip.render(out, n); }
  opl2::Chip chip;
};

#ifdef MTHELL_HAVE_NUKED
// Nuked OPL3 in its OPL2-compatible mode at the native rate, its first output
// as it comes out: channels 6 to 8 there carry their carriers one sample late,
// as the chip's pipeline delivers them.
class NukedChip final : public TestChip {
 public:
  NukedChip() { OPL3_Reset(&chip_, opl2::kSampleRateHz); }
  void write(uint8_t reg, uint8_t value) override { OPL3_WriteReg(&chip_, reg, value); }
  void render(int16_t* out, size_t n) override {
    int16_t frame[2];
    for (size_t i = 0; i < n; ++i) {
      OPL3_Generate(&chip_, frame);
      out[i] = frame[0];
    }
  }

 private:
  opl3_chip chip_;
};
#endif

// A voice as the program loads it: modulator and carrier of each register pair, then 0xC0.
struct Voice {
  uint8_t r20[2], r40[2], r60[2], r80[2], rE0[2];
  uint8_t rC0;
};
inline constexpr Voice kPiano{{0x00, 0x21}, {0x3F, 0x00}, {0x00, 0x5F}, {0x00, 0x07}, {0x00, 0x00}, 0x00};
inline constexpr Voice kSine{{0x00, 0x21}, {0x3F, 0x00}, {0x00, 0x8F}, {0x00, 0x08}, {0x00, 0x00}, 0x00};

inline int op_offset(int ch, int op) { return ch + (ch >= 3 ? 5 : 0) + (ch >= 6 ? 5 : 0) + (op ? 3 : 0); }

// Block and F-number as the driver computes them (for 50 000 Hz).
struct BlockFnum {
  uint32_t block, fnum;
};
inline BlockFnum block_fnum(int freq_hz) {
  const uint16_t v = fm_get_block_fnum(freq_hz);
  return {static_cast<uint32_t>(v >> 10), static_cast<uint32_t>(v & 0x3FF)};
}
// The pitch that F-number sounds at the chip's rate.
inline double sounding_hz(int freq_hz) { return fm_sounding_hz(freq_hz, kRateHz); }

// A register script and the samples it produced.
class Session {
 public:
  explicit Session(TestChip& chip) : chip_(chip) {}

  void write(int reg, int value) { chip_.write(static_cast<uint8_t>(reg), static_cast<uint8_t>(value)); }
  void write_op(int base, int ch, int op, int value) { write(base + op_offset(ch, op), value); }

  // The program's reset: 0 into 0x01..0xF5, then waveform select on.
  void program_reset() {
    for (int reg = 0x01; reg <= 0xF5; ++reg) write(reg, 0);
    write(0x01, 0x20);
  }
  void load_voice(int ch, const Voice& v) {
    for (int op = 0; op < 2; ++op) write_op(0x20, ch, op, v.r20[op]);
    for (int op = 0; op < 2; ++op) write_op(0x40, ch, op, v.r40[op]);
    for (int op = 0; op < 2; ++op) write_op(0x60, ch, op, v.r60[op]);
    for (int op = 0; op < 2; ++op) write_op(0x80, ch, op, v.r80[op]);
    for (int op = 0; op < 2; ++op) write_op(0xE0, ch, op, v.rE0[op]);
    write(0xC0 + ch, v.rC0);
    voices_[ch] = v;
  }
  // A tone as the driver plays it: MULTs, carrier level 63 - vol, A0, B0 with key-on.
  void play(int ch, int freq_hz, int vol) {
    const BlockFnum bf = block_fnum(freq_hz);
    write_op(0x20, ch, 0, voices_[ch].r20[0]);
    write_op(0x20, ch, 1, voices_[ch].r20[1]);
    write_op(0x40, ch, 1, (voices_[ch].r40[1] & 0xC0) | (63 - vol));
    write(0xA0 + ch, bf.fnum & 0xFF);
    b0_[ch] = static_cast<uint8_t>(0x20 | (bf.block << 2) | (bf.fnum >> 8));
    write(0xB0 + ch, b0_[ch]);
  }
  void stop(int ch) { write(0xB0 + ch, b0_[ch] & 0xDF); }

  // Renders; returns the index of the first new sample.
  size_t render_samples(size_t n) {
    const size_t begin = samples.size();
    samples.resize(begin + n);
    chip_.render(samples.data() + begin, n);
    return begin;
  }
  size_t render_ms(double ms) { return render_samples(ms_to_samples(ms)); }
  size_t now() const { return samples.size(); }

  std::vector<int16_t> samples;

 private:
  TestChip& chip_;
  Voice voices_[9]{};
  uint8_t b0_[9]{};
};

}  // namespace opl2_test
