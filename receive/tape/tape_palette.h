#pragma once
// How the tape's brightness shows in a terminal's cells. On a 256-colour
// terminal each cell is an upper half block: the text colour paints the upper
// pixel, the background the lower, both from a ramp that follows the
// waterfall picture's colours (black, deep blue, sky blue, yellow, white); a
// cell whose two pixels have one colour is a blank on that background in the
// ramp's first colour as text colour, which spares the terminal a colour
// change for every dark cell. An 8-colour terminal gets one pixel per cell as
// a shade character. The grey palette (--tape-palette grey) runs from black
// to white through the terminal's grey ramp, its shades all in grey.
#include <array>
#include <cstdint>

#include "platform/audio/waterfall_colours.h"
#include "receive/tape/tape_look.h"

namespace receive {

// 256-colour numbers, darkest first: the 6x6x6 cube (16 + 36 r + 6 g + b) and
// the grey ramp (232 to 255).
inline constexpr std::array<uint8_t, 16> kTapeRamp = {16, 233, 17, 18, 19, 20, 25, 32,
                                                      38, 73, 144, 185, 221, 227, 229, 231};

// The red, green and blue that a terminal shows for a colour number 16 to 255.
constexpr audio::Rgb xterm_rgb(uint8_t n) {
  if (n >= 232) {
    const auto v = static_cast<uint8_t>(8 + 10 * (n - 232));
    return {v, v, v};
  }
  constexpr uint8_t kLevels[6] = {0, 95, 135, 175, 215, 255};
  const int i = n - 16;
  return {kLevels[i / 36], kLevels[i / 6 % 6], kLevels[i % 6]};
}

// Every step of the ramp is brighter than the one before (so the levels can
// be read back from the colours) and stays near the picture's colour map.
static_assert([] {
  int last = -1;
  for (size_t i = 0; i < kTapeRamp.size(); ++i) {
    const audio::Rgb c = xterm_rgb(kTapeRamp[i]);
    const int sum = c.r + c.g + c.b;
    if (sum <= last) return false;
    last = sum;
    const audio::Rgb want = audio::waterfall_colour(static_cast<double>(i) / (kTapeRamp.size() - 1));
    const int d = (c.r - want.r) * (c.r - want.r) + (c.g - want.g) * (c.g - want.g) + (c.b - want.b) * (c.b - want.b);
    if (d > 3 * 80 * 80) return false;
  }
  return true;
}());

// The grey palette: black, the grey ramp (232 to 255) in even steps, white.
inline constexpr std::array<uint8_t, 16> kTapeGreyRamp = {16, 233, 235, 237, 239, 240, 242, 243,
                                                          245, 246, 248, 249, 251, 252, 254, 231};

// Every step brighter than the one before, and grey.
static_assert([] {
  int last = -1;
  for (const uint8_t n : kTapeGreyRamp) {
    const audio::Rgb c = xterm_rgb(n);
    if (c.r != c.g || c.g != c.b || c.r <= last) return false;
    last = c.r;
  }
  return kTapeGreyRamp.front() == kTapeRamp.front();  // the same paper
}());

constexpr const std::array<uint8_t, 16>& tape_ramp(TapePalette palette) {
  return palette == TapePalette::kGrey ? kTapeGreyRamp : kTapeRamp;
}

// The ramp step of a brightness 0 to 1.
constexpr int tape_level(float brightness) {
  const float b = brightness < 0 ? 0 : brightness > 1 ? 1 : brightness;
  return static_cast<int>(b * (kTapeRamp.size() - 1) + 0.5f);
}

// Shades for terminals without 256 colours, darkest first, each with the
// 8-colour number it is drawn in; and the same in ASCII.
inline constexpr std::array<char32_t, 5> kShades = {U' ', U'\u2591', U'\u2592', U'\u2593', U'\u2588'};
inline constexpr std::array<char32_t, 5> kAsciiShades = {U' ', U'.', U':', U'+', U'#'};
inline constexpr std::array<uint8_t, 5> kShadeColours = {7, 4, 6, 3, 7};
inline constexpr std::array<uint8_t, 5> kGreyShadeColours = {7, 7, 7, 7, 7};

constexpr const std::array<uint8_t, 5>& shade_colours(TapePalette palette) {
  return palette == TapePalette::kGrey ? kGreyShadeColours : kShadeColours;
}

}  // namespace receive
