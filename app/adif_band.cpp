/*
 * Maps a frequency in Hz to the name of the amateur band that holds it, by scanning one constant
 * table that is also handed out whole. The names view string literals and the table is static, so
 * results stay valid for the whole run.
 */
#include "app/adif_band.h"

#include <array>

namespace {

// 64 bits are needed: the top edge of submm is 7500000000000 Hz.
constexpr uint64_t kHz = 1, kKHz = 1000 * kHz, kMHz = 1000 * kKHz;

// Rows rise and do not overlap, so the first match is the only one. Both edges count, hence 5m
// starts 1 Hz up: 54000000 Hz is 6m, 54000001 Hz is 5m.
constexpr std::array<AdifBand, 33> kBands = {{
    {"2190m", 135700 * kHz, 137800 * kHz},
    {"630m", 472 * kKHz, 479 * kKHz},
    {"560m", 501 * kKHz, 504 * kKHz},
    {"160m", 1800 * kKHz, 2000 * kKHz},
    {"80m", 3500 * kKHz, 4000 * kKHz},
    {"60m", 5060 * kKHz, 5450 * kKHz},
    {"40m", 7000 * kKHz, 7300 * kKHz},
    {"30m", 10100 * kKHz, 10150 * kKHz},
    {"20m", 14000 * kKHz, 14350 * kKHz},
    {"17m", 18068 * kKHz, 18168 * kKHz},
    {"15m", 21000 * kKHz, 21450 * kKHz},
    {"12m", 24890 * kKHz, 24990 * kKHz},
    {"10m", 28000 * kKHz, 29700 * kKHz},
    {"8m", 40 * kMHz, 45 * kMHz},
    {"6m", 50 * kMHz, 54 * kMHz},
    {"5m", 54 * kMHz + 1, 69900 * kKHz},
    {"4m", 70 * kMHz, 71 * kMHz},
    {"2m", 144 * kMHz, 148 * kMHz},
    {"1.25m", 222 * kMHz, 225 * kMHz},
    {"70cm", 420 * kMHz, 450 * kMHz},
    {"33cm", 902 * kMHz, 928 * kMHz},
    {"23cm", 1240 * kMHz, 1300 * kMHz},
    {"13cm", 2300 * kMHz, 2450 * kMHz},
    {"9cm", 3300 * kMHz, 3500 * kMHz},
    {"6cm", 5650 * kMHz, 5925 * kMHz},
    {"3cm", 10000 * kMHz, 10500 * kMHz},
    {"1.25cm", 24000 * kMHz, 24250 * kMHz},
    {"6mm", 47000 * kMHz, 47200 * kMHz},
    {"4mm", 75500 * kMHz, 81000 * kMHz},
    {"2.5mm", 119980 * kMHz, 123000 * kMHz},
    {"2mm", 134000 * kMHz, 149000 * kMHz},
    {"1mm", 241000 * kMHz, 250000 * kMHz},
    {"submm", 300000 * kMHz, 7500000 * kMHz},
}};

}  // namespace

const AdifBand* adif_bands(size_t& count) {
  count = kBands.size();
  return kBands.data();
}

std::string_view adif_band_of(uint64_t hz) {
  for (const AdifBand& b : kBands)
    if (hz >= b.lowest_hz && hz <= b.highest_hz) return b.name;
  // A gap gives an empty view: 14350001 Hz lies between 20m and 17m.
  return {};
}
