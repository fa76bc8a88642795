#pragma once
// The parts of the VGM register-log format that the capture and the player
// share: header layout, command bytes and the 44 100 Hz time base.
#include <cstddef>
#include <cstdint>

namespace audio::vgm {

inline constexpr uint32_t kRateHz = 44100;  // every VGM wait counts these samples

// Header fields, as byte offsets from the start of the file (32-bit little endian).
inline constexpr size_t kIdentOffset = 0x00;         // "Vgm "
inline constexpr size_t kEofOffset = 0x04;           // file length - 4
inline constexpr size_t kVersionOffset = 0x08;       // BCD, 0x151 is 1.51
inline constexpr size_t kGd3Offset = 0x14;           // relative to 0x14
inline constexpr size_t kTotalSamplesOffset = 0x18;  // 44 100 Hz samples
inline constexpr size_t kDataOffset = 0x34;          // relative to 0x34; 1.50 on
inline constexpr size_t kYm3812ClockOffset = 0x50;   // 1.51 on
inline constexpr size_t kHeaderSize151 = 0x80;       // the 1.51 header ends here
inline constexpr size_t kDataStartBefore150 = 0x40;

inline constexpr uint32_t kVersion151 = 0x151;

// Commands.
inline constexpr uint8_t kYm3812Write = 0x5A;  // aa dd
inline constexpr uint8_t kWait = 0x61;         // nn nn
inline constexpr uint8_t kWait735 = 0x62;      // one 60 Hz frame
inline constexpr uint8_t kWait882 = 0x63;      // one 50 Hz frame
inline constexpr uint8_t kEnd = 0x66;
inline constexpr uint8_t kDataBlock = 0x67;    // 0x66 tt ss ss ss ss data
inline constexpr uint8_t kWaitShort = 0x70;    // 0x7n: n + 1 samples

// Chip samples and VGM samples are both counted from the start of the stream
// and converted as absolute times, rounded to nearest, so that a long run of
// waits never drifts.
constexpr uint64_t vgm_samples_at(uint64_t chip_samples, uint32_t chip_rate_hz) {
  return (chip_samples * kRateHz + chip_rate_hz / 2) / chip_rate_hz;
}
constexpr uint64_t chip_samples_at(uint64_t vgm_samples, uint32_t chip_rate_hz) {
  return (vgm_samples * chip_rate_hz + kRateHz / 2) / kRateHz;
}

static_assert(vgm_samples_at(49716, 49716) == 44100);
static_assert(chip_samples_at(44100, 49716) == 49716);
static_assert(kHeaderSize151 - kDataOffset == 0x4C);

}  // namespace audio::vgm
