// The identification rendered through the emulated chip and read back from
// the audio: the signs it spells, its pitch, and every tone edge against the
// moment it was keyed, allowing for the sine voice's attack and release.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "console/callsign.h"
#include "cwid/cwid.h"
#include "fm/fm_driver.h"
#include "platform/opl2/emulated_ports.h"
#include "platform/opl2/opl2_chip.h"
#include "platform/sample_clock.h"
#include "support/recording_port.h"
#include "support/tone_recorder.h"
#include "support/virtual_clock.h"
#include "tone_decoder.h"

using test_support::ToneCall;
using cwid_test::ToneSpan;

namespace {

// 900 Hz as the chip makes it: the F-number's pitch at 49 716 Hz.
constexpr double kChipPitchHz = 893.6;
constexpr double kHopMs = 1.0;
constexpr int kWindowPeriods = 2;  // 2.24 ms
// The sine voice's edges at half its held level (-6 dB), as seen through the
// window. Key-on starts the attack from where the envelope stands: from
// silence it takes 8.6 ms, 67 ms after a key-off (the release still about
// 29 dB down) 4.8 ms. The release takes 13.6 ms.
constexpr double kAttackFromSilenceMs = 8.6;
constexpr double kAttackAfterElementMs = 4.8;
constexpr double kReleaseMs = 13.6;
constexpr double kEdgeToleranceMs = 2.0;
constexpr double kReleaseDiesMs = 150.0;  // the release is 60 dB down after 137 ms
constexpr uint16_t kTailMs = 300;  // lets the last release die away

struct Rendering {
  std::vector<int16_t> samples;
  std::vector<ToneCall> keys;
};

// Start-up as the program does it, then one identification and a tail of silence.
Rendering render_identification(const char* call) {
  opl2::Chip chip;
  opl2::EmulatedPorts ports(chip);
  platform::SampleClock clock(&chip);
  cwid_test::MemorySink sink;
  clock.add_sink(&sink);
  test_support::ScopedPorts scoped_ports(&ports);
  test_support::ScopedDelay scoped_clock(&clock);
  test_support::ToneRecorder tones;
  test_support::ScopedToneObserver scoped_tones(&tones);

  fm_clear_shadows();
  fm_set_tones(2);
  std::memset(callsign, 0, sizeof callsign);
  std::strncpy(callsign, call, sizeof callsign - 1);
  cwid();
  platform::delay(kTailMs);
  clock.finish();

  std::strcpy(callsign, "X");
  fm_clear_shadows();
  return {std::move(sink.samples), std::move(tones.calls)};
}

bool is_silent(const std::vector<int16_t>& samples) {
  return std::all_of(samples.begin(), samples.end(), [](int16_t s) { return s == 0; });
}

// Pitch from the rising zero crossings between from_ms and to_ms.
double pitch_hz(const std::vector<int16_t>& samples, double from_ms, double to_ms) {
  const double rate = opl2::kSampleRateHz;
  const auto from = static_cast<size_t>(from_ms * rate / 1000.0);
  const auto to = std::min(samples.size(), static_cast<size_t>(to_ms * rate / 1000.0));
  double first = -1.0, last = -1.0;
  int crossings = 0;
  for (size_t i = from + 1; i < to; ++i) {
    if (samples[i - 1] < 0 && samples[i] >= 0) {
      const double t = static_cast<double>(i - 1) +
                       static_cast<double>(-samples[i - 1]) / static_cast<double>(samples[i] - samples[i - 1]);
      if (first < 0) first = t;
      last = t;
      ++crossings;
    }
  }
  return crossings < 2 ? 0.0 : (crossings - 1) * rate / (last - first);
}

struct Keyed {
  double on_ms, off_ms;
};

std::vector<Keyed> keyed_elements(const std::vector<ToneCall>& keys) {
  std::vector<Keyed> out;
  for (const ToneCall& e : keys) {
    if (e.play) out.push_back({static_cast<double>(e.t_ms), 0.0});
    else if (!out.empty()) out.back().off_ms = static_cast<double>(e.t_ms);
  }
  return out;
}

// The spread of each measured figure, for the test's output.
struct Range {
  double lo = 1e9, hi = -1e9;
  void add(double v) {
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  std::string str() const {
    if (lo > hi) return "-";
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.1f-%.1f ms", lo, hi);
    return buf;
  }
};

struct Figures {
  Range attack_from_silence, attack_after_element, release, dot, dash, element_gap, char_gap, word_gap;
};

TEST(CwidAudio, DecodedIdentificationHasTheSentSignsPitchAndTiming) {
  struct Case {
    const char* call;
    std::vector<std::string> signs;
  };
  const Case cases[] = {
      {"X", {"-..", ".", " ", "-..-"}},
      {"G4ABC/P", {"-..", ".", " ", "--.", "....-", ".-", "-...", "-.-.", "-..-.", ".--."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("call sign ") + c.call);
    const Rendering r = render_identification(c.call);
    ASSERT_FALSE(is_silent(r.samples)) << "the emulated chip renders only silence";

    const cwid_test::LevelTrack track = cwid_test::tone_level(r.samples, kChipPitchHz, kHopMs, kWindowPeriods);
    const double held = *std::max_element(track.level.begin(), track.level.end());
    const std::vector<ToneSpan> spans = cwid_test::tone_spans(track, held / 2.0);

    // Heard tones of 72 to 76 or 205 to 209 ms, silences of 58, 262 or 662 ms.
    EXPECT_EQ(cwid_test::signs_of(spans, {134.0, 160.0, 460.0}), c.signs);

    const std::vector<Keyed> keyed = keyed_elements(r.keys);
    ASSERT_EQ(spans.size(), keyed.size());
    Figures f;
    for (size_t i = 0; i < spans.size(); ++i) {
      SCOPED_TRACE("element " + std::to_string(i));
      const double keyed_gap_ms = i == 0 ? 1e9 : keyed[i].on_ms - keyed[i - 1].off_ms;
      const bool from_silence = keyed_gap_ms > kReleaseDiesMs;
      const double attack_ms = spans[i].on_ms - keyed[i].on_ms;
      const double release_ms = spans[i].off_ms - keyed[i].off_ms;
      EXPECT_NEAR(attack_ms, from_silence ? kAttackFromSilenceMs : kAttackAfterElementMs, kEdgeToleranceMs);
      EXPECT_NEAR(release_ms, kReleaseMs, kEdgeToleranceMs);

      (from_silence ? f.attack_from_silence : f.attack_after_element).add(attack_ms);
      f.release.add(release_ms);
      (keyed[i].off_ms - keyed[i].on_ms > 100.0 ? f.dash : f.dot).add(spans[i].off_ms - spans[i].on_ms);
      if (i > 0) {
        const double heard_gap_ms = spans[i].on_ms - spans[i - 1].off_ms;
        (keyed_gap_ms > 400.0 ? f.word_gap : keyed_gap_ms > 100.0 ? f.char_gap : f.element_gap).add(heard_gap_ms);
      }
    }

    // The pitch over the held part of the longest tone.
    const auto longest = std::max_element(spans.begin(), spans.end(), [](const ToneSpan& a, const ToneSpan& b) {
      return a.off_ms - a.on_ms < b.off_ms - b.on_ms;
    });
    const double pitch = pitch_hz(r.samples, longest->on_ms + 20.0, longest->off_ms - 20.0);
    EXPECT_NEAR(pitch, kChipPitchHz, 0.5);

    std::printf("[ figures  ] %s: %zu tones at %.2f Hz, held level %.0f\n", c.call, spans.size(), pitch, held);
    std::printf("[ figures  ] attack from silence %s, after an element %s, release %s\n",
                f.attack_from_silence.str().c_str(), f.attack_after_element.str().c_str(), f.release.str().c_str());
    std::printf("[ figures  ] heard dot %s, dash %s, gaps %s / %s / %s\n", f.dot.str().c_str(),
                f.dash.str().c_str(), f.element_gap.str().c_str(), f.char_gap.str().c_str(),
                f.word_gap.str().c_str());
  }
}

}  // namespace
