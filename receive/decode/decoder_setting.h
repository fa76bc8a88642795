#pragma once
// One of the sixteen ways a station sends MT Hell (speed setting, sideband,
// Big Text Mode), and what it means for a receiver: the column time, the tone
// spacing and the pitch each tone row really sounds at.
#include <array>
#include <string>

namespace receive {

inline constexpr int kRows = 9;

struct DecodeSetting {
  int speed = 1;    // 1 to 4
  bool lsb = false;  // LSB Mode: the tone grid turned over
  bool big = false;  // Big Text Mode: doubled column time
  int tone_base_hz = 900;  // the grid's row 0 in USB Mode (the sender's --tone-base)

  double column_ms() const;
  double spacing_hz() const;
  // The frequency the sender asks the chip for on row r (0 to 8).
  int row_request_hz(int r) const;
  // The pitch the chip sounds for it: its F-number run at the chip's rate,
  // a little below the request.
  double row_pitch_hz(int r) const;
  std::array<double, kRows> row_pitches_hz() const;
  // "speed 2 LSB Big", "speed 1 USB" (the tone base is not named).
  std::string name() const;
  bool operator==(const DecodeSetting&) const = default;
};

// All sixteen on a tone base, speed setting 1 USB Normal first.
std::array<DecodeSetting, 16> all_settings(int tone_base_hz = 900);

}  // namespace receive
