#include "fm/fm_driver.h"

#include <cstring>

#include "fm/voices.h"
#include "platform/ports.h"
#include "platform/text_screen.h"
#include "platform/keyboard.h"

uint8_t fm_rB0[kShadowChannels];
uint8_t fm_car_chars[kShadowChannels];
uint8_t fm_mod_chars[kShadowChannels];
uint8_t fm_car_ksl[kShadowChannels];

namespace {

constexpr uint16_t kAddressPort = 0x388;
constexpr uint16_t kDataPort = 0x389;

ToneObserver* tone_observer = nullptr;

// Channels outside 0 to 7 have no shadow copies, and their register numbers
// would land on other channels' registers (channel 9's carrier is channel 6's
// 0x33; -1 writes 0x22 and 0x42): a call for such a channel writes nothing.
bool has_shadow(int ch) { return ch >= 0 && ch < kShadowChannels; }
uint8_t& rB0_of(int ch) { return fm_rB0[ch]; }
uint8_t& car_chars_of(int ch) { return fm_car_chars[ch]; }
uint8_t& mod_chars_of(int ch) { return fm_mod_chars[ch]; }
uint8_t& car_ksl_of(int ch) { return fm_car_ksl[ch]; }

// Operator register offset of a channel: +5 from channel 3, +5 more from
// channel 6, +3 for the carrier.
int op_offset(int ch, int op) {
  int offs = ch;
  if (ch >= 3) offs += 5;
  if (ch >= 6) offs += 5;
  if (op != 0) offs += 3;
  return offs;
}

void read_status(int times) {
  for (int i = 0; i < times; ++i) (void)platform::port_in(kAddressPort);
}

}  // namespace

void fm_set_reg(int reg, uint8_t value) {
  // A real chip needs 3.3 us after the address and 23 us after the data; the
  // status reads are those waits. An emulated chip takes each write at once.
  const bool waits = platform::port_needs_bus_waits();
  platform::port_out(kAddressPort, static_cast<uint8_t>(reg & 0xFF));
  if (waits) read_status(6);
  platform::port_out(kDataPort, value);
  if (waits) read_status(35);
}

void fm_set_op_reg(int reg_base, int ch, int op, uint8_t value) {
  fm_set_reg(reg_base + op_offset(ch, op), value);
}

void fm_set_ch_reg(int reg_base, int ch, uint8_t value) { fm_set_reg(reg_base + ch, value); }

uint16_t fm_get_block_fnum(int freq) {
  // F-number = f * 2^(20 - block) / 50 000 Hz, taken at block 0 and halved up.
  uint32_t f_num = static_cast<uint32_t>(static_cast<uint16_t>(freq)) * 65536u / 3125u;
  uint32_t block = 0;
  while (f_num > 1023 && block < 8) {
    ++block;
    f_num >>= 1;
  }
  if (block == 8) return 0xFFFF;
  return static_cast<uint16_t>(block * 1024 + f_num);
}

double fm_sounding_hz(int freq, double chip_rate_hz) {
  const uint16_t v = fm_get_block_fnum(freq);
  const int block = v >> 10;
  const uint32_t f_num = v & 0x3FF;
  return f_num * chip_rate_hz / static_cast<double>(1u << (20 - block));
}

int FM_DETECT() {
  fm_set_reg(0x04, 0x60);  // mask and stop both timers
  fm_set_reg(0x04, 0x80);  // reset the status flags
  const uint8_t status1 = platform::port_in(kAddressPort);
  fm_set_reg(0x02, 0xFF);  // timer 1 expires after one 80 us step
  fm_set_reg(0x04, 0x21);  // start timer 1, timer 2 masked
  read_status(125);        // outlasts the 80 us
  const uint8_t status2 = platform::port_in(kAddressPort);
  fm_set_reg(0x04, 0x60);
  fm_set_reg(0x04, 0x80);
  return (status1 & 0xE0) == 0x00 && (status2 & 0xE0) == 0xC0 ? 1 : 0;
}

void FM_RESET() {
  for (int reg = 0x01; reg <= 0xF5; ++reg) fm_set_reg(reg, 0);
  fm_set_reg(0x01, 0x20);  // waveform select enabled
}

PPTR_PATCH FM_GET_PATCH_SINE() { return &sine; }
PPTR_PATCH FM_GET_PATCH_PIANO() { return &piano; }

void FM_LOAD_PATCH(int ch, PPTR_PATCH patch) {
  if (!has_shadow(ch)) return;
  fm_set_op_reg(0x20, ch, 0, patch->chars[0]);
  fm_set_op_reg(0x20, ch, 1, patch->chars[1]);
  fm_set_op_reg(0x40, ch, 0, patch->ksl_lev[0]);
  fm_set_op_reg(0x40, ch, 1, patch->ksl_lev[1]);
  fm_set_op_reg(0x60, ch, 0, patch->att_dec[0]);
  fm_set_op_reg(0x60, ch, 1, patch->att_dec[1]);
  fm_set_op_reg(0x80, ch, 0, patch->sus_rel[0]);
  fm_set_op_reg(0x80, ch, 1, patch->sus_rel[1]);
  fm_set_op_reg(0xE0, ch, 0, patch->wav_sel[0]);
  fm_set_op_reg(0xE0, ch, 1, patch->wav_sel[1]);
  fm_set_ch_reg(0xC0, ch, patch->fb_conn);
  car_ksl_of(ch) = patch->ksl_lev[1];
  mod_chars_of(ch) = patch->chars[0];
  car_chars_of(ch) = patch->chars[1];
}

int FM_PLAY_TONE(int ch, int freq, int vol) {
  if (!has_shadow(ch)) {
    if (tone_observer) tone_observer->on_play(ch, freq, vol, 0);
    return 0;
  }
  // Above 6249 Hz the frequency is divided and the chip's MULT makes up for it.
  int mult = 1;
  uint16_t block_fnum = fm_get_block_fnum(freq / mult);
  while (block_fnum == 0xFFFF && mult < 8) {
    mult *= 2;
    block_fnum = fm_get_block_fnum(freq / mult);
  }
  int result = 0;
  const int m_mult = (mod_chars_of(ch) & 0x0F) * mult;
  const int c_mult = (car_chars_of(ch) & 0x0F) * mult;
  if (block_fnum != 0xFFFF && m_mult <= 15 && c_mult <= 15) {
    const auto r20m = static_cast<uint8_t>((mod_chars_of(ch) & 0xF0) | m_mult);
    const auto r20c = static_cast<uint8_t>((car_chars_of(ch) & 0xF0) | c_mult);
    const auto r40c = static_cast<uint8_t>((car_ksl_of(ch) & 0xC0) | ((63 - vol) & 0x3F));
    const auto rA0 = static_cast<uint8_t>(block_fnum & 0xFF);
    const auto rB0 = static_cast<uint8_t>(0x20 | (block_fnum >> 8));
    rB0_of(ch) = rB0;
    fm_set_op_reg(0x20, ch, 0, r20m);
    fm_set_op_reg(0x20, ch, 1, r20c);
    fm_set_op_reg(0x40, ch, 1, r40c);
    fm_set_ch_reg(0xA0, ch, rA0);
    fm_set_ch_reg(0xB0, ch, rB0);
    result = 1;
  }
  if (tone_observer) tone_observer->on_play(ch, freq, vol, result);
  return result;
}

void FM_STOP_TONE(int ch) {
  // Only the key-on bit goes: the release sounds at the tone's own pitch. The
  // shadow copy keeps its key-on bit.
  if (has_shadow(ch)) fm_set_ch_reg(0xB0, ch, static_cast<uint8_t>(rB0_of(ch) & 0xDF));
  if (tone_observer) tone_observer->on_stop(ch);
}

void fm_setup() {
  if (FM_DETECT()) return;
  platform::printf("ERROR: FM not detected \n");
  platform::printf("Press any key to return");
  (void)platform::getch();
}

void fm_set_tones(int speed) {
  PPTR_PATCH patch = nullptr;
  if (speed == 1) patch = FM_GET_PATCH_SINE();
  if (speed == 2 || speed == 3) patch = FM_GET_PATCH_PIANO();
  if (!patch) return;
  FM_RESET();
  for (int ch = 0; ch <= 6; ++ch) FM_LOAD_PATCH(ch, patch);
}

void fm_set_tone_observer(ToneObserver* observer) { tone_observer = observer; }

void fm_clear_shadows() {
  std::memset(fm_rB0, 0, sizeof fm_rB0);
  std::memset(fm_car_chars, 0, sizeof fm_car_chars);
  std::memset(fm_mod_chars, 0, sizeof fm_mod_chars);
  std::memset(fm_car_ksl, 0, sizeof fm_car_ksl);
}
