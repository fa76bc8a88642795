// Register-level behaviour of the FM driver against a recording port.
#include "fm/fm_driver.h"

#include <gtest/gtest.h>

#include <vector>

#include "fm/voices.h"
#include "support/recording_port.h"

using test_support::RecordingPort;
using test_support::RegWrite;
using test_support::ScopedPorts;

namespace {

// Checks the FM driver by comparing the exact register writes, in order, with lists worked out by
// hand, and by reading the driver's global shadow arrays next to them. The shadows outlive a test,
// so the fixture clears them on both sides. Most tests call start_up() first, because a tone takes
// its MULT and KSL bits from the voice loaded before it, then act and compare what the port has
// recorded since its last clear(). The plain TESTs need no voice: one checks the pitch arithmetic,
// the others build a port with special bus behaviour.
class FmDriver : public ::testing::Test {
 protected:
  void SetUp() override { fm_clear_shadows(); }
  void TearDown() override { fm_clear_shadows(); }

  // Start-up as the program does it, then forget the writes.
  void start_up() {
    fm_set_tones(2);
    port.clear();
  }

  RecordingPort port;
  ScopedPorts scoped{&port};
};

// The values follow freq * 2^(20 - block) / 50000, cut to an integer, in the lowest block where
// the F-number fits 10 bits. 48 Hz gives 1006 in block 0; 49 Hz would give 1027 there, so it moves
// to block 1 as 513. The pairs sit on both sides of such block changes. 6250 Hz would need 1024
// even in block 7, so 0xFFFF marks it as out of range.
TEST(FmBlockFnum, FrequenciesToBlockAndFnumber) {
  struct Case {
    int freq;
    uint16_t expected;
  };
  const Case cases[] = {
      {0, 0x0000},      {48, 0 * 1024 + 1006}, {49, 1 * 1024 + 513}, {97, 1 * 1024 + 1017},
      {98, 2 * 1024 + 513}, {390, 3 * 1024 + 1022}, {391, 4 * 1024 + 512}, {781, 4 * 1024 + 1023},
      {782, 5 * 1024 + 512}, {900, 0x164D},     {1562, 5 * 1024 + 1023}, {1563, 6 * 1024 + 512},
      {3124, 6 * 1024 + 1023}, {3125, 7 * 1024 + 512}, {6249, 0x1FFF}, {6250, 0xFFFF},
      {32767, 0xFFFF},
  };
  for (const Case& c : cases) EXPECT_EQ(fm_get_block_fnum(c.freq), c.expected) << c.freq << " Hz";
}

// The pitch each request really sounds at on a chip at 49 716 Hz, worked out
// by hand from its block and F-number: the truncation pulls the pitch down by
// up to one F-number step (1 Hz near 1 kHz, 3 Hz near 2.4 kHz).
TEST(FmBlockFnum, ThePitchTheChipSounds) {
  struct Case {
    int freq;
    double sounds_hz;
  };
  const Case cases[] = {
      {100, 99.37738037109375},   {900, 893.6378173828125},   {1000, 993.7738037109375},
      {1260, 1251.6998291015625}, {2400, 2385.05712890625},  {6249, 6208.43115234375},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(fm_sounding_hz(c.freq, 49716), c.sounds_hz) << c.freq << " Hz";
  // At another chip rate the pitch scales with it.
  EXPECT_DOUBLE_EQ(fm_sounding_hz(900, 2 * 49716), 2 * 893.6378173828125);
}

TEST_F(FmDriver, ToneRegisterSequences) {
  struct Case {
    const char* what;
    int ch, freq, vol;
    std::vector<RegWrite> writes;
    uint8_t rB0;
  };
  // The last two writes carry the pitch word with the key-on bit 0x20 added to its high byte: 900
  // Hz is 0x164D, sent as 0x4D and 0x36. The carrier level is 63 minus the volume. Above 6249 Hz
  // the pitch is divided and the carrier's MULT raised to match: 12000 Hz is keyed as 6000 Hz with
  // MULT 2, 30000 Hz as 3750 Hz with MULT 8.
  const Case cases[] = {
      {"900 Hz on channel 0", 0, 900, 63,
       {{0x20, 0x00}, {0x23, 0x21}, {0x43, 0x00}, {0xA0, 0x4D}, {0xB0, 0x36}}, 0x36},
      {"1000 Hz at volume 0 on channel 6", 6, 1000, 0,
       {{0x30, 0x00}, {0x33, 0x21}, {0x53, 0x3F}, {0xA6, 0x8F}, {0xB6, 0x36}}, 0x36},
      {"12000 Hz takes the divisor 2", 4, 12000, 63,
       {{0x29, 0x00}, {0x2C, 0x22}, {0x4C, 0x00}, {0xA4, 0xD7}, {0xB4, 0x3F}}, 0x3F},
      {"30000 Hz takes the divisor 8", 1, 30000, 63,
       {{0x21, 0x00}, {0x24, 0x28}, {0x44, 0x00}, {0xA1, 0x66}, {0xB1, 0x3E}}, 0x3E},
  };
  for (const Case& c : cases) {
    start_up();
    EXPECT_EQ(FM_PLAY_TONE(c.ch, c.freq, c.vol), 1) << c.what;
    EXPECT_EQ(port.writes, c.writes) << c.what;
    EXPECT_EQ(fm_rB0[c.ch], c.rB0) << c.what;
  }
}

TEST_F(FmDriver, StopClearsOnlyTheKeyBitAndKeepsTheShadow) {
  start_up();
  FM_PLAY_TONE(0, 900, 63);
  port.clear();
  FM_STOP_TONE(0);
  FM_STOP_TONE(0);
  // 0x36 without the key-on bit is 0x16, so block and F-number stay and the release keeps its
  // pitch. The second stop writes the same value because it starts from the unchanged shadow.
  EXPECT_EQ(port.writes, (std::vector<RegWrite>{{0xB0, 0x16}, {0xB0, 0x16}}));
  EXPECT_EQ(fm_rB0[0], 0x36);
}

TEST_F(FmDriver, ChannelSevenHasNoVoiceAfterStartUp) {
  start_up();
  FM_STOP_TONE(7);
  // Voices are loaded on channels 0 to 6 only, so this stop is built from a shadow of 0.
  EXPECT_EQ(port.writes, (std::vector<RegWrite>{{0xB7, 0x00}}));
  port.clear();
  // Both MULT values and the carrier's KSL come from empty shadow copies.
  EXPECT_EQ(FM_PLAY_TONE(7, 900, 63), 1);
  EXPECT_EQ(port.writes, (std::vector<RegWrite>{
                             {0x31, 0x00}, {0x34, 0x00}, {0x54, 0x00}, {0xA7, 0x4D}, {0xB7, 0x36}}));
}

TEST_F(FmDriver, RefusedTonesWriteNothing) {
  start_up();
  // A negative frequency counts as a large unsigned number even divided by 8.
  EXPECT_EQ(FM_PLAY_TONE(0, -8, 63), 0);
  // A voice whose MULT times the divisor would pass 15.
  const PATCH loud_mult{{0x00, 0x29}, {0x3F, 0x00}, {0x00, 0x5F}, {0x00, 0x07}, {0, 0}, 0};
  // The carrier's MULT is the low nibble of 0x29, that is 9. 7000 Hz needs the divisor 2, and 9 *
  // 2 = 18 does not fit the 4-bit field.
  FM_LOAD_PATCH(1, &loud_mult);
  port.clear();
  EXPECT_EQ(FM_PLAY_TONE(1, 7000, 63), 0);
  EXPECT_TRUE(port.writes.empty());
  EXPECT_EQ(fm_rB0[0], 0);
  EXPECT_EQ(fm_rB0[1], 0);
}

TEST_F(FmDriver, ResetWritesEveryRegisterThenEnablesWaveforms) {
  FM_RESET();
  ASSERT_EQ(port.writes.size(), 246u);
  for (int i = 0; i < 245; ++i) EXPECT_EQ(port.writes[i], (RegWrite{0x01 + i, 0})) << i;
  // The enable bit has to come last: it lives in register 0x01, which the sweep itself sets to 0.
  EXPECT_EQ(port.writes.back(), (RegWrite{0x01, 0x20}));
}

TEST_F(FmDriver, VoiceLoadOrderAndShadows) {
  FM_LOAD_PATCH(4, FM_GET_PATCH_SINE());
  // Modulator and carrier alternate through the groups 0x20, 0x40, 0x60, 0x80 and 0xE0, at offsets
  // 0x09 and 0x0C for channel 4; the channel's own 0xC4 closes the list.
  const std::vector<RegWrite> expected{
      {0x29, 0x00}, {0x2C, 0x21}, {0x49, 0x3F}, {0x4C, 0x00}, {0x69, 0x00}, {0x6C, 0x8F},
      {0x89, 0x00}, {0x8C, 0x08}, {0xE9, 0x00}, {0xEC, 0x00}, {0xC4, 0x00}};
  EXPECT_EQ(port.writes, expected);
  // The chip's registers can't be read back, so later tones depend on these copies.
  EXPECT_EQ(fm_car_chars[4], 0x21);
  EXPECT_EQ(fm_mod_chars[4], 0x00);
  EXPECT_EQ(fm_car_ksl[4], 0x00);
  EXPECT_EQ(fm_rB0[4], 0x00);  // loading a voice keys nothing
}

TEST_F(FmDriver, SetTonesLoadsChannelsZeroToSixOrNothing) {
  // An unknown speed must not even reset the chip, or the voices in use would be lost.
  for (int speed : {0, 4, -1, 99}) {
    fm_set_tones(speed);
    EXPECT_TRUE(port.writes.empty()) << speed;
  }
  for (int speed : {1, 2, 3}) {
    port.clear();
    fm_set_tones(speed);
    // 246 writes of the reset, then 11 for each of the 7 voices.
    ASSERT_EQ(port.writes.size(), 246u + 7 * 11) << speed;
    const uint8_t carrier_ad = speed == 1 ? 0x8F : 0x5F;
    // Channel 6's carrier attack/decay register is 0x73.
    bool found = false;
    // Starts behind the reset, which writes 0 to 0x73 as well.
    for (size_t i = 246; i < port.writes.size(); ++i)
      if (port.writes[i].reg == 0x73) found = port.writes[i].value == carrier_ad;
    EXPECT_TRUE(found) << speed;
    EXPECT_EQ(port.writes.back(), (RegWrite{0xC6, 0x00}));
  }
}

TEST_F(FmDriver, RetuneWithoutStopWritesKeyOnAgain) {
  start_up();
  FM_PLAY_TONE(2, 900, 63);
  port.clear();
  FM_PLAY_TONE(2, 1100, 40);
  ASSERT_EQ(port.writes.size(), 5u);
  // Volume 40 gives a level of 23.
  EXPECT_EQ(port.writes[2], (RegWrite{0x45, 63 - 40}));  // channel 2's carrier level
  EXPECT_EQ(port.writes[4].reg, 0xB2);
  // The key-on bit was never cleared in between, so the chip changes pitch without starting a new
  // attack.
  EXPECT_TRUE(port.writes[4].value & 0x20);
}

// A channel outside 0 to 7 has no shadow copies, and its register numbers fall
// on other channels' registers: such calls write nothing at all.
TEST_F(FmDriver, ChannelsOutsideTheShadowsLeaveChannelsZeroToSevenAlone) {
  start_up();
  // Fills the shadows with sounding tones, channel 7 included, so that a stray clear would show.
  for (int ch = 0; ch < 8; ++ch) FM_PLAY_TONE(ch, 900 + ch, 63);
  uint8_t before[4][8];
  std::copy(fm_rB0, fm_rB0 + 8, before[0]);
  std::copy(fm_car_chars, fm_car_chars + 8, before[1]);
  std::copy(fm_mod_chars, fm_mod_chars + 8, before[2]);
  std::copy(fm_car_ksl, fm_car_ksl + 8, before[3]);
  port.clear();
  for (int ch : {8, 9, -1, 100, -100}) {
    FM_LOAD_PATCH(ch, FM_GET_PATCH_SINE());
    EXPECT_EQ(FM_PLAY_TONE(ch, 1000, 63), 0) << ch;
    FM_STOP_TONE(ch);
    EXPECT_TRUE(port.writes.empty()) << "channel " << ch << " wrote " << port.writes.size() << " registers";
    // Cleared for each channel, so a failure names the channel that wrote.
    port.clear();
  }
  EXPECT_TRUE(std::equal(fm_rB0, fm_rB0 + 8, before[0]));
  EXPECT_TRUE(std::equal(fm_car_chars, fm_car_chars + 8, before[1]));
  EXPECT_TRUE(std::equal(fm_mod_chars, fm_mod_chars + 8, before[2]));
  EXPECT_TRUE(std::equal(fm_car_ksl, fm_car_ksl + 8, before[3]));
}

TEST(FmBusWaits, RealChipGetsTheStatusReadsEmulationDoesNot) {
  for (bool needs_waits : {true, false}) {
    RecordingPort port(needs_waits);
    ScopedPorts scoped(&port);
    fm_set_reg(0x1A3, 0x55);  // only the low 8 bits of the number are sent
    // Each entry is {read, port, value}: 0x388 takes the register number and returns the status,
    // 0x389 takes the data.
    std::vector<test_support::PortAccess> expected{{false, 0x388, 0xA3}};
    if (needs_waits)
      for (int i = 0; i < 6; ++i) expected.push_back({true, 0x388, 0x00});
    expected.push_back({false, 0x389, 0x55});
    // The chip needs far longer after data than after a register number, hence 35 reads against 6.
    if (needs_waits)
      for (int i = 0; i < 35; ++i) expected.push_back({true, 0x388, 0x00});
    EXPECT_EQ(port.accesses, expected) << needs_waits;
  }
}

TEST(FmDetect, FloatingBusIsNoChip) {
  // Every read gives 0xFF, so the timer flags look set even straight after their reset, where a
  // real chip shows them clear.
  RecordingPort port(false, 0xFF);
  ScopedPorts scoped(&port);
  EXPECT_EQ(FM_DETECT(), 0);
  // Only the timer registers are written, and the flags are reset at the end.
  const std::vector<RegWrite> expected{{0x04, 0x60}, {0x04, 0x80}, {0x02, 0xFF},
                                       {0x04, 0x21}, {0x04, 0x60}, {0x04, 0x80}};
  EXPECT_EQ(port.writes, expected);
  int reads = 0;
  for (const auto& a : port.accesses) reads += a.read;
  // This port asks for no bus waits, so register writes add nothing to the count.
  EXPECT_EQ(reads, 127);
}

}  // namespace
