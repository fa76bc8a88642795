#pragma once
// The waterfall's colours: black through deep blue and sky blue to yellow and
// white as the level rises. The picture (--png) and the tape in the terminal
// paint with the same map, so both look alike.
#include <array>
#include <cstdint>

namespace audio {

struct ColourStop {
  float at;  // brightness 0 to 1
  uint8_t r, g, b;
};

inline constexpr std::array<ColourStop, 5> kWaterfallColours = {{
    {0.00f, 0, 0, 0},
    {0.25f, 10, 20, 120},
    {0.50f, 20, 140, 220},
    {0.75f, 240, 220, 80},
    {1.00f, 255, 255, 255},
}};

// A brighter level must never look darker: the sum of the channels rises
// from stop to stop (and so along every segment between them).
static_assert([] {
  for (size_t i = 1; i < kWaterfallColours.size(); ++i) {
    const ColourStop& a = kWaterfallColours[i - 1];
    const ColourStop& b = kWaterfallColours[i];
    if (b.at <= a.at || b.r + b.g + b.b <= a.r + a.g + a.b) return false;
  }
  return kWaterfallColours.front().at == 0.0f && kWaterfallColours.back().at == 1.0f;
}());

struct Rgb {
  uint8_t r, g, b;
};

// The colour of brightness t (clamped to 0 to 1), linear between the stops.
constexpr Rgb waterfall_colour(double t) {
  t = t < 0 ? 0 : t > 1 ? 1 : t;
  size_t i = 1;
  while (i + 1 < kWaterfallColours.size() && t > kWaterfallColours[i].at) ++i;
  const ColourStop& a = kWaterfallColours[i - 1];
  const ColourStop& b = kWaterfallColours[i];
  const double u = (t - a.at) / (b.at - a.at);
  auto mix = [u](uint8_t x, uint8_t y) { return static_cast<uint8_t>(x + u * (y - x) + 0.5); };
  return {mix(a.r, b.r), mix(a.g, b.g), mix(a.b, b.b)};
}

}  // namespace audio
