#pragma once
// The amateur bands as a logbook names them (ADIF's Band enumeration): the
// band a dial frequency lies in, its edges counted in.
#include <cstddef>
#include <cstdint>
#include <string_view>

struct AdifBand {
  std::string_view name;  // "20m", "70cm", ...
  uint64_t lowest_hz;
  uint64_t highest_hz;
};

// Every band, lowest first.
const AdifBand* adif_bands(size_t& count);
// The band's name, or empty outside every band.
std::string_view adif_band_of(uint64_t hz);
