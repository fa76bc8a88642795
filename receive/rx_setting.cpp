#include "receive/rx_setting.h"

#include <algorithm>
#include <cmath>

#include "fm/fm_driver.h"
#include "mthell/tone_grid.h"
#include "platform/opl2/chip_rate.h"

namespace receive {

namespace {

// The pitch the chip sounds for a requested frequency: the F-number (taken at
// a nominal 50 kHz and truncated) at the chip's real output rate.
double chip_pitch_hz(int request_hz) {
  const uint16_t v = fm_get_block_fnum(request_hz);
  const int block = v >> 10;
  const uint32_t f_num = v & 0x3FF;
  return f_num * static_cast<double>(opl2::kSampleRateHz) / static_cast<double>(1u << (20 - block));
}

}  // namespace

double RxSetting::column_ms() const { return speedcor[speed] * kColumnUnitMs * (big ? 2.0 : 1.0); }

double RxSetting::spacing_hz() const { return freqstep[speed]; }

double RxSetting::row_hz(int r) const {
  // As the sender asks: row r at 900 + r steps in USB Mode, 900 + (9 - r) steps in LSB Mode.
  const int step = freqstep[speed];
  const int request = lsb ? 900 + (9 - r) * step : 900 + r * step;
  return chip_pitch_hz(request) + offset_hz;
}

double RxSetting::position_hz(double x) const {
  const double sign = lsb ? -1.0 : 1.0;
  if (x <= 0) return row_hz(0) + x * sign * spacing_hz();
  if (x >= kGridRows - 1) return row_hz(kGridRows - 1) + (x - (kGridRows - 1)) * sign * spacing_hz();
  const int r = static_cast<int>(std::floor(x));
  const double u = x - r;
  return row_hz(r) + u * (row_hz(r + 1) - row_hz(r));
}

double RxSetting::lowest_hz() const { return std::min(row_hz(0), row_hz(kGridRows - 1)); }
double RxSetting::highest_hz() const { return std::max(row_hz(0), row_hz(kGridRows - 1)); }

std::string RxSetting::name() const {
  return "Speed " + std::to_string(speed) + (lsb ? " LSB" : " USB") + (big ? " Big" : " Normal");
}

}  // namespace receive
