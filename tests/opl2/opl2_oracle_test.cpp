// Our chip against the Nuked OPL3 oracle: both fed the same register writes
// at the same samples, compared sample by sample and by short-term level.
// A fully silent channel is skipped by our chip (0 out) where the real chip
// puts out -1 half of the time, so samples may differ by one per channel.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "tests/opl2/chip_harness.h"
#include "tests/opl2/signal_measure.h"

namespace opl2_test {
namespace {

constexpr int kSilentChannelSlack = 9;

struct OracleCase {
  const char* name;
  std::function<void(Session&)> script;
};

// A voice with an audible modulator: modulator level, feedback/connection and
// waveforms varied per case.
Voice fm_voice(uint8_t mod_level, uint8_t fb_conn, uint8_t mod_wave = 0, uint8_t car_wave = 0) {
  return Voice{{0x02, 0x21}, {mod_level, 0x00}, {0xF4, 0xA4}, {0x24, 0x27}, {mod_wave, car_wave}, fb_conn};
}

const OracleCase kOracleCases[] = {
    {"piano_tone",
     [](Session& s) {
       s.load_voice(0, kPiano);
       s.play(0, 900, 63);
       s.render_ms(300);
       s.stop(0);
       s.render_ms(400);
     }},
    {"sine_tone_quiet",
     [](Session& s) {
       s.load_voice(3, kSine);
       s.play(3, 1100, 20);
       s.render_ms(150);
       s.stop(3);
       s.render_ms(200);
     }},
    {"tune_up_block",
     // Seven tones played again every 25 ms (key-on stays 1), off for 100 ms.
     [](Session& s) {
       for (int ch = 0; ch < 7; ++ch) s.load_voice(ch, kPiano);
       for (int round = 0; round < 2; ++round) {
         for (int column = 0; column < 10; ++column) {
           for (int ch = 0; ch < 7; ++ch) s.play(ch, 980 + 40 * ch, 63);
           s.render_ms(25);
         }
         for (int ch = 0; ch < 7; ++ch) s.stop(ch);
         s.render_ms(100);
       }
     }},
    {"retrigger_and_release_restart",
     [](Session& s) {
       s.load_voice(0, kSine);
       s.play(0, 900, 63);
       s.render_ms(100);
       s.play(0, 1220, 40);  // no key-off between: no new attack
       s.render_ms(100);
       s.stop(0);
       s.render_ms(30);
       s.play(0, 1100, 63);  // attack from the level the release reached
       s.render_ms(150);
     }},
    {"feedback_1_to_7",
     [](Session& s) {
       for (int fb = 1; fb <= 7; ++fb) {
         s.load_voice(fb - 1, fm_voice(0x10, static_cast<uint8_t>(fb << 1)));
         s.play(fb - 1, 220 * fb, 63);
       }
       s.render_ms(200);
       for (int ch = 0; ch < 7; ++ch) s.stop(ch);
       s.render_ms(200);
     }},
    {"fm_connection_modulator_levels",
     [](Session& s) {
       const uint8_t levels[] = {0x00, 0x08, 0x18, 0x28, 0x3F};
       for (int i = 0; i < 5; ++i) {
         s.load_voice(i, fm_voice(levels[i], 0x00));
         s.play(i, 500 + 150 * i, 63);
       }
       s.render_ms(300);
     }},
    {"additive_connection_and_waveforms",
     [](Session& s) {
       for (int w = 0; w < 4; ++w) {
         s.load_voice(w, fm_voice(0x04, 0x01 | (w << 1), static_cast<uint8_t>(w), static_cast<uint8_t>(3 - w)));
         s.play(w, 330 + 110 * w, 63);
       }
       s.render_ms(250);
       for (int w = 0; w < 4; ++w) s.stop(w);
       s.render_ms(150);
     }},
    {"tremolo_vibrato_both_depths",
     // The depths are set before the tones: Nuked applies a change of the
     // tremolo depth one sample late, which is its pipeline, not the chip's.
     [](Session& s) {
       s.write(0xBD, 0xC0);
       Voice v = fm_voice(0x3F, 0x00);
       v.r20[0] = 0xC1;
       v.r20[1] = 0xE1;  // AM, vibrato, hold, MULT 1
       s.load_voice(4, v);
       s.load_voice(5, v);
       s.play(4, 1500, 63);
       s.play(5, 3000, 50);
       s.render_ms(400);
       s.write(0xBD, 0x80);  // vibrato back to 7 cents
       s.render_ms(400);
     }},
    {"tremolo_vibrato_shallow",
     [](Session& s) {
       Voice v = kSine;
       v.r20[1] = 0xC1;  // AM, vibrato, no hold
       v.r60[1] = 0xF3;
       v.r80[1] = 0x13;
       s.load_voice(0, v);
       s.play(0, 2500, 63);
       s.render_ms(900);
     }},
    {"key_scaling_rates_and_levels",
     [](Session& s) {
       for (int ch = 0; ch < 8; ++ch) {
         Voice v = kSine;
         v.r20[1] = static_cast<uint8_t>(0x21 | ((ch & 1) ? 0x10 : 0));  // KSR on odd channels
         v.r40[1] = static_cast<uint8_t>((ch / 2) << 6);                  // KSL 0..3
         s.load_voice(ch, v);
         s.play(ch, 100 << (ch % 6), 63);
       }
       s.render_ms(150);
       for (int ch = 0; ch < 8; ++ch) s.stop(ch);
       s.render_ms(150);
     }},
    {"decay_sustain_and_envelope_types",
     [](Session& s) {
       const uint8_t r60[] = {0xF4, 0xB6, 0x7A, 0xFC};
       const uint8_t r80[] = {0x35, 0x73, 0xA8, 0xFF};
       for (int ch = 0; ch < 8; ++ch) {
         Voice v = kSine;
         v.r20[1] = (ch < 4) ? 0x21 : 0x01;  // hold until key-off, or decay on
         v.r60[1] = r60[ch % 4];
         v.r80[1] = r80[ch % 4];
         s.load_voice(ch, v);
         s.play(ch, 600 + 70 * ch, 63);
       }
       s.render_ms(400);
       for (int ch = 0; ch < 8; ++ch) s.stop(ch);
       s.render_ms(250);
     }},
    {"register_changes_while_sounding",
     [](Session& s) {
       s.load_voice(2, kPiano);
       s.play(2, 700, 63);
       s.render_ms(60);
       s.write_op(0x60, 2, 1, 0xF0);  // attack rate up mid-attack
       s.render_ms(40);
       s.write_op(0x80, 2, 1, 0x0F);  // fast release rate while held
       s.write_op(0xE0, 2, 1, 0x02);
       s.write(0xC0 + 2, 0x0E);
       s.render_ms(40);
       s.stop(2);
       s.render_ms(60);
     }},
};

class OracleTest : public ::testing::TestWithParam<OracleCase> {};

TEST_P(OracleTest, SamplesAndLevelsMatch) {
#ifndef MTHELL_HAVE_NUKED
  GTEST_SKIP() << "Nuked OPL3 (libadplug) not available";
#else
  OurChip ours;
  NukedChip nuked;
  Session a(ours), b(nuked);
  for (Session* s : {&a, &b}) {
    s->program_reset();
    s->render_ms(2);
    GetParam().script(*s);
  }
  ASSERT_EQ(a.samples.size(), b.samples.size());
  EXPECT_LE(max_abs_difference(a.samples, b.samples), kSilentChannelSlack);

  // Level by level, 1 ms apart, wherever the oracle is above -60 dB of one
  // channel's full level; differences within the silent-channel slack pass.
  const std::vector<double> la = level_envelope(a.samples, 0, a.now());
  const std::vector<double> lb = level_envelope(b.samples, 0, b.now());
  int mismatches = 0;
  for (size_t i = 0; i < lb.size(); i += ms_to_samples(1)) {
    if (lb[i] < 4.0) continue;
    const double diff_db = std::fabs(db_rel(la[i], lb[i]));
    if (diff_db > 0.2 && std::fabs(la[i] - lb[i]) > kSilentChannelSlack && ++mismatches <= 5) {
      ADD_FAILURE() << "level differs by " << diff_db << " dB at " << samples_to_ms(static_cast<double>(i)) << " ms";
    }
  }
  EXPECT_EQ(mismatches, 0);
#endif
}

INSTANTIATE_TEST_SUITE_P(Scripts, OracleTest, ::testing::ValuesIn(kOracleCases),
                         [](const ::testing::TestParamInfo<OracleCase>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace opl2_test
