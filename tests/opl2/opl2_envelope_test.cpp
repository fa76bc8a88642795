// Envelope behaviour that the program relies on, checked on our chip alone:
// key-on retrigger, attack rate 0, attack from the release level, envelope
// type, key scale rate.
#include <gtest/gtest.h>

#include <vector>

#include "tests/opl2/chip_harness.h"
#include "tests/opl2/signal_measure.h"

namespace opl2_test {
namespace {

// Carrier envelope of channel 0 on every sample while rendering `ms`.
std::vector<int> trace_envelope(Session& s, OurChip& chip, double ms, int ch = 0) {
  std::vector<int> trace;
  for (size_t i = 0; i < ms_to_samples(ms); ++i) {
    s.render_samples(1);
    trace.push_back(chip.chip.envelope(ch, 1));
  }
  return trace;
}

// A piano tone, 30 ms into its attack; optionally played again there, as the
// sender does in consecutive columns, or with a key-off in between.
enum class Replay { kNone, kSameTone, kNewTone, kKeyOffFirst };
struct Render {
  std::vector<int16_t> samples;
  std::vector<int> envelope;
};
Render piano_with_replay(Replay replay) {
  OurChip chip;
  Session s(chip);
  s.program_reset();
  s.load_voice(0, kPiano);
  s.play(0, 900, 63);
  s.render_ms(30);
  if (replay == Replay::kSameTone) s.play(0, 900, 63);
  if (replay == Replay::kNewTone) s.play(0, 1100, 63);
  if (replay == Replay::kKeyOffFirst) {
    s.stop(0);
    s.play(0, 900, 63);
  }
  Render r;
  r.envelope = trace_envelope(s, chip, 150);
  r.samples = s.samples;
  return r;
}

TEST(KeyOn, PlayingASoundingChannelAgainStartsNoNewAttack) {
  const Render reference = piano_with_replay(Replay::kNone);
  // Same tone again: nothing changes, sample for sample.
  EXPECT_EQ(piano_with_replay(Replay::kSameTone).samples, reference.samples);
  // A new pitch: the envelope runs on exactly as before (same block, same
  // rate), only the pitch changes.
  const Render new_tone = piano_with_replay(Replay::kNewTone);
  EXPECT_EQ(new_tone.envelope, reference.envelope);
  const size_t end = new_tone.samples.size();
  EXPECT_NEAR(zero_crossing_hz(new_tone.samples, end - ms_to_samples(40), end), sounding_hz(1100), 0.5);
}

TEST(KeyOn, KeyOffThenOnRestartsTheTone) {
  // The key bit's change from 0 to 1 restarts the phase, so the output leaves
  // the reference at once. The attack starts again from the level reached,
  // which here is the attack the tone was in: the envelope runs on unchanged.
  const Render reference = piano_with_replay(Replay::kNone);
  const Render restarted = piano_with_replay(Replay::kKeyOffFirst);
  const size_t at = ms_to_samples(30);
  EXPECT_NE(restarted.samples[at + 5], reference.samples[at + 5]);
  EXPECT_EQ(restarted.envelope, reference.envelope);
}

TEST(KeyOn, AttackStartsFromTheLevelTheReleaseReached) {
  OurChip chip;
  Session s(chip);
  s.program_reset();
  s.load_voice(0, kSine);
  s.play(0, 900, 63);
  s.render_ms(100);
  s.stop(0);
  s.render_ms(20);
  const int released = chip.chip.envelope(0, 1);
  ASSERT_GT(released, 40);
  s.play(0, 900, 63);
  const std::vector<int> attack = trace_envelope(s, chip, 15);
  // Never back up toward silence; falls to full level within the sine's attack time.
  for (int env : attack) EXPECT_LE(env, released);
  EXPECT_EQ(attack.back(), 0);
}

struct Rate0Case {
  const char* name;
  bool load_voice;  // false: after the reset every operator has attack rate 0
};

TEST(AttackRate, ZeroNeverRises) {
  for (const Rate0Case c : {Rate0Case{"after reset", false}, Rate0Case{"voice with carrier AR 0", true}}) {
    SCOPED_TRACE(c.name);
    OurChip chip;
    Session s(chip);
    s.program_reset();
    if (c.load_voice) {
      Voice v = kPiano;
      v.r60[1] = 0x0F;
      s.load_voice(7, v);
    }
    s.play(7, 1000, 63);
    const std::vector<int> env = trace_envelope(s, chip, 1000, 7);
    for (int e : env) ASSERT_EQ(e, 511);
    EXPECT_EQ(peak_of(s.samples, 0, s.now()), 0);
  }
}

TEST(AttackRate, RaisedWhileKeyedOnStartsRising) {
  // A key-on with attack rate 0 is an attack that does not move; a rate
  // written later lets it rise without a new key-on.
  OurChip chip;
  Session s(chip);
  s.program_reset();
  Voice v = kSine;
  v.r60[1] = 0x0F;
  s.load_voice(0, v);
  s.play(0, 1000, 63);
  s.render_ms(50);
  EXPECT_EQ(chip.chip.envelope(0, 1), 511);
  s.write_op(0x60, 0, 1, 0x8F);
  s.render_ms(50);
  EXPECT_EQ(chip.chip.envelope(0, 1), 0);
}

TEST(EnvelopeType, HoldKeepsTheSustainLevelDecayOnFallsWhileKeyed) {
  struct Case {
    uint8_t r20;
    int env_after_1s;
  };
  // Sustain level 4: 12 dB, envelope 64. Without hold the release rate takes
  // over at the sustain level although the key is still on.
  for (const Case c : {Case{0x21, 64}, Case{0x01, 511}}) {
    SCOPED_TRACE(c.r20);
    OurChip chip;
    Session s(chip);
    s.program_reset();
    Voice v = kSine;
    v.r20[1] = c.r20;
    v.r60[1] = 0xF6;
    v.r80[1] = 0x46;
    s.load_voice(0, v);
    s.play(0, 1000, 63);
    s.render_ms(1000);
    EXPECT_EQ(chip.chip.envelope(0, 1), c.env_after_1s);
  }
}

// Samples from key-on until the carrier reaches full level.
size_t attack_samples(bool ksr, int freq_hz) {
  OurChip chip;
  Session s(chip);
  s.program_reset();
  Voice v = kPiano;
  v.r20[1] = ksr ? 0x31 : 0x21;
  s.load_voice(0, v);
  s.play(0, freq_hz, 63);
  const std::vector<int> env = trace_envelope(s, chip, 400);
  for (size_t i = 0; i < env.size(); ++i) {
    if (env[i] == 0) return i;
  }
  return env.size();
}

TEST(KeyScaleRate, SpeedsUpHighBlocksOnly) {
  // Block 0 (key-scale value 0): no difference. Block 6 (value 12 or 13):
  // the rate rises by 9 or 10 with KSR, a bit over 4 times as fast.
  EXPECT_EQ(attack_samples(true, 20), attack_samples(false, 20));
  const double speedup = static_cast<double>(attack_samples(false, 2000)) / attack_samples(true, 2000);
  EXPECT_GT(speedup, 4.0);
  EXPECT_LT(speedup, 6.5);
}

}  // namespace
}  // namespace opl2_test
