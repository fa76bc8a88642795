#pragma once
// The status row's fields of the station's paperwork: the rig's dial
// frequency with its band, and the call of the contact logged last. Each is
// " | TEXT", or empty when there is nothing to show.
#include <cstdint>
#include <string>

// " | 14.0750 MHz 20m" (" | 14.0750 MHz" outside the amateur bands).
std::string dial_field(uint64_t dial_hz);
// " | Logged DL1ABC".
std::string logged_field(const std::string& call);
