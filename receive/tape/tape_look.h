#pragma once
// The operator's own brightness and contrast of the tape, on top of the
// automatic gain (which has already set the noise floor black and the
// strokes white), and its palette. Each is a step from -kMostSteps to
// kMostSteps, 0 leaving the gain's picture as it is: contrast scales the
// brightness about its middle by kContrastStep a step, then brightness adds
// kBrightnessStep a step (one step of the colour ramp).
#include <cstdint>

namespace receive {

enum class TapePalette { kColour, kGrey };

struct TapeLook {
  static constexpr int kMostSteps = 5;
  static constexpr float kBrightnessStep = 1.0f / 15;
  static constexpr float kContrastStep = 1.25f;

  int brightness = 0;
  int contrast = 0;
  TapePalette palette = TapePalette::kColour;

  bool operator==(const TapeLook&) const = default;
};

constexpr int clamp_look_step(int step) {
  return step < -TapeLook::kMostSteps ? -TapeLook::kMostSteps : step > TapeLook::kMostSteps ? TapeLook::kMostSteps : step;
}

// The factor of a contrast step.
constexpr float contrast_factor(int contrast) {
  float f = 1.0f;
  for (int i = 0; i < contrast; ++i) f *= TapeLook::kContrastStep;
  for (int i = 0; i > contrast; --i) f /= TapeLook::kContrastStep;
  return f;
}

// A brightness 0 to 1 from the gain as the look shows it, 0 to 1.
constexpr float apply_look(float b, const TapeLook& look) {
  const float v = (b - 0.5f) * contrast_factor(look.contrast) + 0.5f + look.brightness * TapeLook::kBrightnessStep;
  return v < 0 ? 0 : v > 1 ? 1 : v;
}

static_assert(apply_look(0.0f, {}) == 0.0f && apply_look(1.0f, {}) == 1.0f && apply_look(0.25f, {}) == 0.25f);
// More contrast darkens the noise and brightens the strokes; brightness lifts both.
static_assert(apply_look(0.3f, {0, 2}) < 0.3f && apply_look(0.7f, {0, 2}) > 0.7f);
static_assert(apply_look(0.0f, {1, 0}) > 0.0f && apply_look(0.5f, {-1, 0}) < 0.5f);

}  // namespace receive
