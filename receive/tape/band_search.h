#pragma once
// Finds where a reply lies: the band offset that puts the receive grid on the
// strongest MT Hell signal between 300 and 3000 Hz.
//
// The spectrum of the last seconds (averaged over overlapping Hann segments,
// fine enough to tell a tenth of a spacing apart) is laid against the grid at
// every offset in tenths of a spacing; the grid's nine rows must hold much
// energy (its two descender rows count less: most text never lights them) and
// the rows just outside it little, so the grid neither slips a row along a
// signal nor settles between two of its rows.
#include <cstdint>
#include <optional>
#include <span>

#include "receive/rx_setting.h"

namespace receive {

inline constexpr double kSearchLowestHz = 300;
inline constexpr double kSearchHighestHz = 3000;

// The offset for `setting` that centres the band on the strongest signal in
// the audio (at kTapeRateHz); none when nothing stands out of the noise.
std::optional<double> find_band_offset(std::span<const int16_t> audio, const RxSetting& setting);

}  // namespace receive
