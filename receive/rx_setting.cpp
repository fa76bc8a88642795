/*
 * Works out a row's frequency in stages: the whole hertz requested, the pitch the chip sounds for
 * it, then that pitch plus offset_hz. Positions and band edges build on the last stage, so they
 * move with the tuning. The speed indexes the tables directly and must be 1 to kMaxSpeed.
 */
#include "receive/rx_setting.h"

#include <algorithm>
#include <cmath>

#include "fm/fm_driver.h"
#include "platform/opl2/chip_rate.h"

namespace receive {

double RxSetting::column_ms() const { return speedcor[speed] * kColumnUnitMs * (big ? 2.0 : 1.0); }

double RxSetting::spacing_hz() const { return freqstep[speed]; }

int RxSetting::row_request_hz(int r) const {
  // LSB Mode counts down from one step above the USB grid's top.
  return grid_row0_hz(speed, lsb, tone_base_hz) + (lsb ? -r : r) * freqstep[speed];
}

double RxSetting::row_pitch_hz(int r) const { return fm_sounding_hz(row_request_hz(r), opl2::kSampleRateHz); }

std::array<double, kToneRows> RxSetting::row_pitches_hz() const {
  std::array<double, kToneRows> out{};
  for (int r = 0; r < kToneRows; ++r) out[static_cast<size_t>(r)] = row_pitch_hz(r);
  return out;
}

double RxSetting::row_hz(int r) const { return row_pitch_hz(r) + offset_hz; }

// In LSB Mode pitch falls as x rises, so x = -1.25 lies 1.25 spacings above row 0.
double RxSetting::position_hz(double x) const {
  const double sign = lsb ? -1.0 : 1.0;
  constexpr int kTop = kToneRows - 1;
  if (x <= 0) return row_hz(0) + x * sign * spacing_hz();
  if (x >= kTop) return row_hz(kTop) + (x - kTop) * sign * spacing_hz();
  // Here 0 < x < kTop, so row r + 1 exists; 4.5 gives r = 4, u = 0.5.
  const int r = static_cast<int>(std::floor(x));
  const double u = x - r;
  return row_hz(r) + u * (row_hz(r + 1) - row_hz(r));
}

// Row 0 is the highest in LSB Mode, hence min and max.
double RxSetting::lowest_hz() const { return std::min(row_hz(0), row_hz(kToneRows - 1)); }
double RxSetting::highest_hz() const { return std::max(row_hz(0), row_hz(kToneRows - 1)); }

std::string RxSetting::name() const {
  return "speed " + std::to_string(speed) + (lsb ? " LSB" : " USB") + (big ? " Big" : "");
}

std::string RxSetting::heading() const {
  return "Speed " + std::to_string(speed) + (lsb ? " LSB" : " USB") + (big ? " Big" : " Normal");
}

std::array<RxSetting, 16> all_settings(int tone_base_hz) {
  std::array<RxSetting, 16> out{};
  size_t i = 0;
  // Sideband varies fastest, then size: speed 2 LSB Big lands at 4 + 2 + 1 = 7.
  for (int speed = 1; speed <= kMaxSpeed; ++speed)
    for (bool big : {false, true})
      for (bool lsb : {false, true}) out[i++] = RxSetting{speed, lsb, big, tone_base_hz};
  return out;
}

}  // namespace receive
