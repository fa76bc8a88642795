#pragma once
// What a receiver listens for: one of the sixteen ways a station sends MT Hell
// (speed setting, sideband, Big Text Mode), on the sender's tone base, and
// where the band sits in the audio. The tone grid is the one our chip sounds
// (every row's F-number run at the chip's rate, a little below the requested
// frequency), moved by the tuning offset, so a reply from a station like ours
// lands on the grid untuned.
//
// The tape keeps its own setting and tunes it with offset_hz; the decoder
// takes its tone base from the sender's --tone-base and finds the offset
// itself (offset_hz stays 0 there).
#include <array>
#include <cstdint>
#include <string>

#include "mthell/tone_grid.h"

namespace receive {

// The tape analyses its audio at this rate: the grids lie near 1 kHz, and
// the search for a signal reaches 3 kHz.
inline constexpr uint32_t kTapeRateHz = 8000;

// How far off its grid a reply may lie for a reading unless told otherwise.
inline constexpr double kDefaultOffsetRangeHz = 20.0;
// The highest tone a reading of a grid on tone_base_hz reaches, off the grid
// by up to offset_range_hz: a recording must carry it.
constexpr double highest_tone_hz(int tone_base_hz = kGridBaseHz, double offset_range_hz = kDefaultOffsetRangeHz) {
  return tone_base_hz + kGridSpanHz + offset_range_hz;
}

struct RxSetting {
  int speed = 1;                    // 1 to 4
  bool lsb = false;                 // LSB Mode: the grid turned over
  bool big = false;                 // Big Text Mode: doubled column time
  int tone_base_hz = kGridBaseHz;   // the grid's row 0 in USB Mode (the sender's --tone-base)
  double offset_hz = 0;             // the whole band moved up (positive) or down in audio

  double column_ms() const;
  double spacing_hz() const;
  // The frequency the sender asks the chip for on tone row r (0 bottom to 8
  // top of a glyph).
  int row_request_hz(int r) const;
  // The pitch the chip sounds for it, before the tuning offset.
  double row_pitch_hz(int r) const;
  std::array<double, kToneRows> row_pitches_hz() const;
  // Where tone row r lies in the audio: its pitch moved by the offset.
  double row_hz(int r) const;
  // Between and beyond the rows: x is a row position (-1.25, 4.5, ...);
  // linear between two rows, one spacing per row beyond the outer ones.
  double position_hz(double x) const;
  // The grid's lowest and highest audio frequency (rows 0 and 8).
  double lowest_hz() const;
  double highest_hz() const;
  // "speed 2 LSB Big", "speed 1 USB" (the tone base and offset not named),
  // as the decoder names what it read.
  std::string name() const;
  // "Speed 2 LSB Big", "Speed 1 USB Normal", as the tape heads its band.
  std::string heading() const;
  bool operator==(const RxSetting&) const = default;
};

// All sixteen on a tone base, speed setting 1 USB Normal first.
std::array<RxSetting, 16> all_settings(int tone_base_hz = kGridBaseHz);

}  // namespace receive
