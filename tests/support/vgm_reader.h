#pragma once
// Reads a register capture (VGM, YM3812 writes only) back into timed register
// writes, and rebuilds key-on/key-off events per channel from them.
#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

struct TimedWrite {
  uint64_t vgm_sample;  // 44 100 Hz
  int reg;
  uint8_t value;
  double ms() const { return vgm_sample * 1000.0 / 44100.0; }
};

inline uint32_t le32(const std::string& b, size_t at) {
  return static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8 |
         static_cast<uint8_t>(b[at + 2]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
}

// Empty when the bytes are not a VGM file this reader understands.
inline std::vector<TimedWrite> read_vgm_writes(const std::string& b) {
  std::vector<TimedWrite> out;
  if (b.size() < 0x40 || b.compare(0, 4, "Vgm ") != 0) return out;
  size_t p = le32(b, 0x34) ? 0x34 + le32(b, 0x34) : 0x40;
  uint64_t t = 0;
  while (p < b.size()) {
    const uint8_t cmd = static_cast<uint8_t>(b[p]);
    if (cmd == 0x5A && p + 2 < b.size()) {
      out.push_back({t, static_cast<uint8_t>(b[p + 1]), static_cast<uint8_t>(b[p + 2])});
      p += 3;
    } else if (cmd == 0x61 && p + 2 < b.size()) {
      t += static_cast<uint8_t>(b[p + 1]) | static_cast<uint8_t>(b[p + 2]) << 8;
      p += 3;
    } else if (cmd == 0x62) {
      t += 735;
      ++p;
    } else if (cmd == 0x63) {
      t += 882;
      ++p;
    } else if (cmd >= 0x70 && cmd <= 0x7F) {
      t += (cmd & 0x0F) + 1;
      ++p;
    } else {
      break;  // 0x66 or anything this reader does not know
    }
  }
  return out;
}

// A tone as the chip was told to sound it: channel, F-number/block and the
// times of its key-on edge and its key-off edge.
struct KeyedTone {
  int ch;
  double on_ms, off_ms;
  int block, fnum;
  // The frequency the driver asked for, within its truncation (50 000 Hz rule).
  double requested_hz() const { return fnum * 50000.0 / (1 << (20 - block)); }
};

inline std::vector<KeyedTone> keyed_tones(const std::vector<TimedWrite>& writes) {
  std::vector<KeyedTone> tones;
  int a0[9] = {}, b0[9] = {};
  int open[9];
  for (int& o : open) o = -1;
  for (const TimedWrite& w : writes) {
    if (w.reg >= 0xA0 && w.reg <= 0xA8) a0[w.reg - 0xA0] = w.value;
    if (w.reg < 0xB0 || w.reg > 0xB8) continue;
    const int ch = w.reg - 0xB0;
    const bool was_on = b0[ch] & 0x20;
    const bool on = w.value & 0x20;
    b0[ch] = w.value;
    if (!was_on && on) {
      open[ch] = static_cast<int>(tones.size());
      tones.push_back({ch, w.ms(), -1.0, (w.value >> 2) & 7, ((w.value & 3) << 8) | a0[ch]});
    } else if (was_on && !on && open[ch] >= 0) {
      tones[open[ch]].off_ms = w.ms();
      open[ch] = -1;
    }
  }
  return tones;
}

}  // namespace test_support
