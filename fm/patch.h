#pragma once
// One FM voice: eleven register values, each written unchanged into the chip.
// Index 0 of a pair belongs to the modulator, index 1 to the carrier.
#include <cstdint>

struct PATCH {
  uint8_t chars[2];    // 0x20 range: AM, vibrato, envelope type, KSR, MULT
  uint8_t ksl_lev[2];  // 0x40 range: key scale level, total level
  uint8_t att_dec[2];  // 0x60 range: attack rate, decay rate
  uint8_t sus_rel[2];  // 0x80 range: sustain level, release rate
  uint8_t wav_sel[2];  // 0xE0 range: waveform
  uint8_t fb_conn;     // 0xC0 + channel: feedback, connection
};
using PPTR_PATCH = const PATCH*;
