#pragma once
// The two built-in voices. Both are a pure sine (the modulator never rises:
// attack rate 0, level 63) held at full level until key-off; they differ only
// in how fast the carrier rises and dies away.
#include "fm/patch.h"

//                        chars        ksl_lev      att_dec      sus_rel      wav_sel     fb_conn
inline constexpr PATCH sine  {{0x00, 0x21}, {0x3F, 0x00}, {0x00, 0x8F}, {0x00, 0x08}, {0x00, 0x00}, 0x00};
inline constexpr PATCH piano {{0x00, 0x21}, {0x3F, 0x00}, {0x00, 0x5F}, {0x00, 0x07}, {0x00, 0x00}, 0x00};

static_assert((sine.chars[1] & 0x20) != 0 && (piano.chars[1] & 0x20) != 0, "carriers hold until key-off");
static_assert((sine.att_dec[0] >> 4) == 0 && (piano.att_dec[0] >> 4) == 0, "modulators stay silent");
static_assert((sine.chars[1] & 0x0F) == 1 && (piano.chars[1] & 0x0F) == 1, "carrier MULT 1");
