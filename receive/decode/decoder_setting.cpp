/*
 * Derives a setting's timing and pitches from tables indexed by speed, passing each row's
 * requested frequency through the FM driver's conversion to get the pitch that sounds.
 */
#include "receive/decode/decoder_setting.h"

#include "fm/fm_driver.h"
#include "mthell/tone_grid.h"
#include "platform/opl2/chip_rate.h"

namespace receive {

double DecodeSetting::column_ms() const { return speedcor[speed] * kColumnUnitMs * (big ? 2.0 : 1.0); }

double DecodeSetting::spacing_hz() const { return freqstep[speed]; }

int DecodeSetting::row_request_hz(int r) const {
  // LSB Mode counts down from one step above the USB grid's top.
  return grid_row0_hz(speed, lsb, tone_base_hz) + (lsb ? -r : r) * freqstep[speed];
}

double DecodeSetting::row_pitch_hz(int r) const {
  const uint16_t v = fm_get_block_fnum(row_request_hz(r));
  // The block sits directly above the 10-bit F-number; it is not masked, so higher bits of v must
  // be zero.
  const int block = v >> 10;
  const uint32_t f_num = v & 0x3FF;
  // Each block up doubles the pitch: F-number 512 in block 4 gives 512/65536, or 1/128, of the
  // chip's rate.
  return f_num * static_cast<double>(opl2::kSampleRateHz) / static_cast<double>(1u << (20 - block));
}

std::array<double, kRows> DecodeSetting::row_pitches_hz() const {
  std::array<double, kRows> out{};
  for (int r = 0; r < kRows; ++r) out[static_cast<size_t>(r)] = row_pitch_hz(r);
  return out;
}

std::string DecodeSetting::name() const {
  return "speed " + std::to_string(speed) + (lsb ? " LSB" : " USB") + (big ? " Big" : "");
}

std::array<DecodeSetting, 16> all_settings(int tone_base_hz) {
  std::array<DecodeSetting, 16> out{};
  size_t i = 0;
  // Sideband varies fastest, then size, then speed, so speed 2 LSB Big lands at index 4 + 2 + 1 =
  // 7.
  for (int speed = 1; speed <= 4; ++speed)
    for (bool big : {false, true})
      for (bool lsb : {false, true}) out[i++] = DecodeSetting{speed, lsb, big, tone_base_hz};
  return out;
}

}  // namespace receive
