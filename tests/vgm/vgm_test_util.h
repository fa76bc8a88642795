#pragma once
// Builds VGM files byte by byte for the capture and player tests, and records
// what a playback does: register writes with the chip sample they land on.
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include "platform/audio_sink.h"
#include "platform/opl2/emulated_ports.h"

namespace audio_test {

using Bytes = std::vector<uint8_t>;

inline void set_le32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

inline uint32_t get_le32(const Bytes& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// A file with a 0x80-byte header (data offset field 0x4C, EOF offset set)
// followed by `commands`.
inline Bytes vgm_file(std::initializer_list<uint8_t> commands, uint32_t version = 0x151) {
  Bytes b(0x80, 0);
  b[0] = 'V', b[1] = 'g', b[2] = 'm', b[3] = ' ';
  set_le32(b, 0x08, version);
  set_le32(b, 0x34, 0x4C);
  set_le32(b, 0x50, 3579545);
  b.insert(b.end(), commands);
  set_le32(b, 0x04, static_cast<uint32_t>(b.size() - 4));
  return b;
}

struct PlayedWrite {
  uint64_t chip_sample;
  uint8_t reg, value;
  bool operator==(const PlayedWrite&) const = default;
};

// Counts the samples a playback renders and stamps each register write with
// that count: the sample on which the write takes effect.
class PlaybackRecorder final : public platform::AudioSink, public opl2::WriteObserver {
 public:
  void write(std::span<const int16_t> samples) override {
    samples_ += samples.size();
    for (const int16_t s : samples) peak = std::max<int>(peak, s < 0 ? -s : s);
  }
  void on_register_write(uint8_t reg, uint8_t value) override { writes.push_back({samples_, reg, value}); }
  uint64_t samples() const { return samples_; }

  std::vector<PlayedWrite> writes;
  int peak = 0;

 private:
  uint64_t samples_ = 0;
};

}  // namespace audio_test
