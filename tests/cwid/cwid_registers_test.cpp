// The identifier's register writes against a recording port: the chip state
// it keys in (sine on channel 0, everything else reset), what it touches while
// keying, and the start-up state it leaves for MT Hell (reset, piano on 0-6).
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "console/callsign.h"
#include "cwid/cwid.h"
#include "fm/fm_driver.h"
#include "fm/voices.h"
#include "support/recording_port.h"
#include "support/virtual_clock.h"

using test_support::RegWrite;

namespace {

using RegisterImage = std::array<uint8_t, 256>;

void apply(RegisterImage& image, const std::vector<RegWrite>& writes, size_t from, size_t to) {
  for (size_t i = from; i < to; ++i) image[static_cast<size_t>(writes[i].reg & 0xFF)] = writes[i].value;
}

// A reset chip: every register 0 but the waveform-select enable.
RegisterImage reset_image() {
  RegisterImage image{};
  image[0x01] = 0x20;
  return image;
}

// The modulator's operator offset of channels 0 to 8; the carrier's is 3 more.
constexpr int kModOffset[9] = {0x00, 0x01, 0x02, 0x08, 0x09, 0x0A, 0x10, 0x11, 0x12};

void put_voice(RegisterImage& image, int ch, const PATCH& voice) {
  const int m = kModOffset[ch];
  const int c = m + 3;
  image[0x20 + m] = voice.chars[0];
  image[0x20 + c] = voice.chars[1];
  image[0x40 + m] = voice.ksl_lev[0];
  image[0x40 + c] = voice.ksl_lev[1];
  image[0x60 + m] = voice.att_dec[0];
  image[0x60 + c] = voice.att_dec[1];
  image[0x80 + m] = voice.sus_rel[0];
  image[0x80 + c] = voice.sus_rel[1];
  image[0xE0 + m] = voice.wav_sel[0];
  image[0xE0 + c] = voice.wav_sel[1];
  image[0xC0 + ch] = voice.fb_conn;
}

// The registers that differ, as "reg: got/want" lines.
std::string differences(const RegisterImage& got, const RegisterImage& want) {
  std::ostringstream out;
  out << std::hex;
  for (size_t reg = 0; reg < got.size(); ++reg)
    if (got[reg] != want[reg])
      out << "0x" << reg << ": 0x" << int{got[reg]} << " want 0x" << int{want[reg]} << '\n';
  return out.str();
}

bool is_key_on(const RegWrite& w) { return w.reg >= 0xB0 && w.reg <= 0xB8 && (w.value & 0x20) != 0; }

class CwidRegisters : public ::testing::Test {
 protected:
  void SetUp() override { fm_clear_shadows(); }
  void TearDown() override {
    std::strcpy(callsign, "X");
    fm_clear_shadows();
  }

  test_support::RecordingPort port;
  test_support::ScopedPorts scoped_ports{&port};
  test_support::VirtualClock clock;
  test_support::ScopedDelay scoped_clock{&clock};
};

TEST_F(CwidRegisters, KeysOnASineChannelAloneAndLeavesTheStartUpState) {
  // Before: the piano voice on channels 0 to 6 with MT Hell tones sounding.
  fm_set_tones(2);
  for (int ch = 0; ch <= 6; ++ch) (void)FM_PLAY_TONE(ch, 980 + 40 * ch, 63);
  const size_t cwid_from = port.writes.size();

  cwid();
  const std::vector<RegWrite>& w = port.writes;

  // The keying runs from the first key-on to the write to 0xB0 that stops the
  // last tone (the resets around it clear 0xB0 too).
  size_t first_on = w.size(), last_on = w.size(), last_off = w.size();
  for (size_t i = cwid_from; i < w.size(); ++i) {
    if (!is_key_on(w[i])) continue;
    if (first_on == w.size()) first_on = i;
    last_on = i;
  }
  ASSERT_LT(first_on, w.size()) << "no tone keyed";
  for (size_t i = last_on + 1; i < w.size() && last_off == w.size(); ++i)
    if (w[i].reg == w[last_on].reg) last_off = i;
  ASSERT_LT(last_off, w.size()) << "the last tone is not stopped";
  EXPECT_EQ(w[last_off].value, w[last_on].value & 0xDF) << "a stop clears only the key-on bit";

  // At the first key-on: the old state gone, sine on channel 0 at 900 Hz, volume 63.
  RegisterImage image{};
  apply(image, w, 0, first_on + 1);
  RegisterImage keying = reset_image();
  put_voice(keying, 0, sine);
  keying[0xA0] = 0x4D;  // 900 Hz: block 5, F-number 0x24D
  keying[0xB0] = 0x36;
  EXPECT_EQ(differences(image, keying), "");

  // While keying only channel 0's tone registers are written.
  std::set<int> touched;
  for (size_t i = first_on; i <= last_off; ++i) touched.insert(w[i].reg);
  EXPECT_EQ(touched, (std::set<int>{0x20, 0x23, 0x43, 0xA0, 0xB0}));

  // After: reset, then the piano voice on channels 0 to 6, no tone sounding,
  // which is the state MT Hell sends in. Every register is rewritten after the
  // last tone, so nothing of the identification is left.
  apply(image, w, first_on + 1, w.size());
  RegisterImage mt_hell = reset_image();
  for (int ch = 0; ch <= 6; ++ch) put_voice(mt_hell, ch, piano);
  EXPECT_EQ(differences(image, mt_hell), "");

  std::set<int> rewritten;
  for (size_t i = last_off + 1; i < w.size(); ++i) rewritten.insert(w[i].reg);
  for (int reg = 0x01; reg <= 0xF5; ++reg) EXPECT_TRUE(rewritten.count(reg)) << "register " << reg;
}

}  // namespace
