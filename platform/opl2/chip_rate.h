#pragma once
// The chip's clock and the rate its samples come out at. Everything that takes
// the chip's samples (the sinks, the VGM files) counts in this rate.
#include <cstdint>

namespace opl2 {

inline constexpr uint32_t kMasterClockHz = 3579545;
inline constexpr uint32_t kSampleRateHz = 49716;  // the master clock / 72, rounded

}  // namespace opl2
