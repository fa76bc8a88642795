#pragma once
// The FM synthesizer driver: the only code that touches the sound chip, through
// the ports 0x388 (address, status) and 0x389 (data).
#include <cstdint>

#include "fm/patch.h"

// Registers and their waits.
void fm_set_reg(int reg, uint8_t value);
void fm_set_op_reg(int reg_base, int ch, int op, uint8_t value);
void fm_set_ch_reg(int reg_base, int ch, uint8_t value);
uint16_t fm_get_block_fnum(int freq);
// The pitch the chip sounds when the driver asks it for freq: the F-number
// above (taken at a nominal 50 kHz, truncated, halved per block) run at the
// chip's real output rate chip_rate_hz; about freq x 0.9943 on an OPL2 at
// 49 716 Hz, a little lower where the truncation bites.
double fm_sounding_hz(int freq, double chip_rate_hz);

int FM_DETECT();
void FM_RESET();
PPTR_PATCH FM_GET_PATCH_SINE();
PPTR_PATCH FM_GET_PATCH_PIANO();
void FM_LOAD_PATCH(int ch, PPTR_PATCH patch);
int FM_PLAY_TONE(int ch, int freq, int vol);
void FM_STOP_TONE(int ch);

void fm_setup();
void fm_set_tones(int speed);

// The driver's copies of what it must rewrite later (the chip cannot be read back).
inline constexpr int kShadowChannels = 8;
extern uint8_t fm_rB0[kShadowChannels];
extern uint8_t fm_car_chars[kShadowChannels];
extern uint8_t fm_mod_chars[kShadowChannels];
extern uint8_t fm_car_ksl[kShadowChannels];

// Sees every tone start and stop as the driver is asked for it, with the
// program time; tests rebuild what was sent from it.
class ToneObserver {
 public:
  virtual ~ToneObserver() = default;
  virtual void on_play(int ch, int freq, int vol, int result) = 0;
  virtual void on_stop(int ch) = 0;
};
void fm_set_tone_observer(ToneObserver* observer);

// Program start: all shadow copies 0 (tests run several programs in one process).
void fm_clear_shadows();
