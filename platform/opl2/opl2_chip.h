#pragma once
// A software YM3812 (OPL2). Zero I/O: time moves only when the host renders
// samples or advances the bus clock.
//
// Modelled: 9 two-operator channels (FM or additive connection, modulator
// feedback), the four waveforms behind the waveform-select enable (reg 0x01
// bit 5), MULT, key-scale level, total level, key-scale rate, tremolo and
// vibrato at both depths (reg 0xBD bits 7 and 6), the envelope generator,
// timers 1 and 2 and status bits 7 to 5.
// Left out: rhythm mode (reg 0xBD bits 5 to 0; channels 6 to 8 always play as
// ordinary two-operator channels, which is all the program's reset asks for),
// the CSM mode of reg 0x08 bit 7, and the -1 LSB that a fully silent channel
// puts out half of the time on the real chip: such a channel is skipped.
#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/audio_source.h"
#include "platform/opl2/chip_rate.h"
#include "platform/opl2/opl2_operator.h"

namespace opl2 {

inline constexpr int kChannels = 9;

class Chip final : public platform::AudioSource {
 public:
  Chip();

  // Power-on state: every register 0, silent, timers stopped.
  void reset();
  // One register write; it takes effect from the next rendered sample.
  void write_reg(uint8_t reg, uint8_t value);
  // The status register as port 0x388 reads it (bits 7 to 5: IRQ, T1, T2).
  uint8_t status() const;
  // Moves the chip's timers by bus time (port accesses) without rendering.
  void advance_ns(uint64_t ns);
  // Renders mono 16-bit samples at kSampleRateHz; timers advance with them.
  void render(int16_t* out, size_t n) override;
  uint32_t rate_hz() const override { return kSampleRateHz; }

  // Samples rendered since reset (the chip's sample counter).
  uint64_t sample_count() const { return sample_count_; }
  // Envelope attenuation of one operator (channel 0..8, op 0 modulator or
  // 1 carrier) in 0.1875 dB units, 0 loudest, 511 silent.
  int envelope(int ch, int op) const { return channels_[ch].op[op].env; }

 private:
  using Operator = detail::Operator;
  using Channel = detail::Channel;

  // Register writes by group.
  void write_operator(uint8_t reg, uint8_t value);
  void write_channel(uint8_t reg, uint8_t value);
  void write_timer_control(uint8_t value);
  void key_on(Channel& ch);
  void key_off(Channel& ch);
  // Recomputes everything derived from a channel's registers (both operators).
  void update_channel(Channel& ch);
  void update_operator(Channel& ch, Operator& op);

  // Timers: the master clock in units of 1e-9 clock, split into 80 us steps.
  void advance_clock(uint64_t clock_units);
  void step_timers(uint64_t steps);

  // One block of samples that stays within one tremolo step (64 samples).
  void render_block(int32_t* mix, int len);
  void render_channel(Channel& ch, int32_t* mix, int len, uint32_t tremolo, uint32_t vib_pos);
  uint32_t vibrato_increment(const Channel& ch, const Operator& op, uint32_t vib_pos) const;

  std::array<Channel, kChannels> channels_{};
  bool wave_select_enabled_ = false;
  bool note_select_ = false;        // reg 0x08 bit 6: which F-number bit feeds key scaling
  uint32_t tremolo_shift_ = 4;      // 4: 1 dB, 2: 4.8 dB
  uint32_t vibrato_shift_ = 1;      // 1: 7 cents, 0: 14 cents
  uint64_t sample_count_ = 0;

  // Timers 1 (80 us steps) and 2 (320 us steps).
  struct Timer {
    uint8_t preset = 0;
    uint8_t count = 0;
    bool running = false;
    bool masked = false;
    bool expired = false;
  };
  void run_timer(Timer& timer, uint64_t steps);
  Timer timer1_{}, timer2_{};
  uint64_t clock_units_ = 0;      // time into the current 80 us step
  uint32_t timer2_prescale_ = 0;  // 80 us steps into the current 320 us step
};

}  // namespace opl2
