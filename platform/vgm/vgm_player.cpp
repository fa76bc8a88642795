#include "platform/vgm/vgm_player.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/opl2/chip_rate.h"
#include "platform/vgm/vgm_format.h"
#include "platform/audio/wav_sink.h"

namespace audio {

namespace {

constexpr uint32_t kOldestVersion = 0x100;
constexpr uint32_t kNewestVersion = 0x171;
constexpr size_t kMaxFileBytes = size_t{1} << 30;  // far beyond any register log

uint32_t le32(std::span<const uint8_t> b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

std::string hex(uint64_t v) {
  char s[24];
  std::snprintf(s, sizeof s, "0x%llX", static_cast<unsigned long long>(v));
  return s;
}

std::string version_text(uint32_t bcd) {
  char s[16];
  std::snprintf(s, sizeof s, "%X.%02X", bcd >> 8, bcd & 0xFF);
  return s;
}

// Length in bytes of the command `cmd` including its operands, 0 when the
// command is not defined. Data blocks (0x67) carry their own length.
size_t command_length(uint8_t cmd, uint32_t version) {
  if (cmd >= 0x30 && cmd <= 0x3F) return 2;
  // 0x40 to 0x4E took one operand until 1.60 and take two since.
  if (cmd >= 0x40 && cmd <= 0x4E) return version >= 0x160 ? 3 : 2;
  if (cmd == 0x4F || cmd == 0x50) return 2;
  if (cmd >= 0x51 && cmd <= 0x5F) return 3;
  if (cmd == vgm::kWait) return 3;
  if (cmd == vgm::kWait735 || cmd == vgm::kWait882 || cmd == vgm::kEnd) return 1;
  if (cmd == 0x68) return 12;  // PCM RAM write
  if (cmd >= 0x70 && cmd <= 0x8F) return 1;
  switch (cmd) {
    case 0x90: return 5;  // DAC stream: set up
    case 0x91: return 5;  // set data
    case 0x92: return 6;  // set frequency
    case 0x93: return 11; // start
    case 0x94: return 2;  // stop
    case 0x95: return 5;  // start fast
    default: break;
  }
  if (cmd >= 0xA0 && cmd <= 0xBF) return 3;
  if (cmd >= 0xC0 && cmd <= 0xDF) return 4;
  if (cmd >= 0xE0) return 5;
  return 0;
}

// Renders the chip up to `target` samples into the sink, in blocks; false
// when `gone` says the sink takes no more.
bool render_until(opl2::Chip& chip, platform::AudioSink& sink, uint64_t& rendered, uint64_t target,
                  const std::function<bool()>& gone) {
  std::array<int16_t, 1024> block;
  while (rendered < target) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), target - rendered));
    chip.render(block.data(), n);
    sink.write(std::span<const int16_t>(block.data(), n));
    rendered += n;
    if (gone && gone()) return false;
  }
  return true;
}

}  // namespace

bool parse_vgm_header(std::span<const uint8_t> file, VgmStream& stream, std::string& error) {
  if (file.size() >= 2 && file[0] == 0x1F && file[1] == 0x8B) {
    error = "compressed VGM (.vgz) is not supported: unpack it first (gunzip -S .vgz)";
    return false;
  }
  if (file.size() < 4 || std::memcmp(file.data(), "Vgm ", 4) != 0) {
    error = "not a VGM file (no \"Vgm \" mark at the start)";
    return false;
  }
  if (file.size() < vgm::kDataStartBefore150) {
    error = "truncated: " + std::to_string(file.size()) + " bytes is shorter than a VGM header";
    return false;
  }
  const uint32_t version = le32(file, vgm::kVersionOffset);
  if (version < kOldestVersion || version > kNewestVersion) {
    error = "VGM version " + version_text(version) + " is not supported (1.00 to 1.71 are)";
    return false;
  }
  size_t end = file.size();
  if (const uint32_t eof = le32(file, vgm::kEofOffset); eof != 0) {
    const uint64_t claimed = uint64_t{eof} + vgm::kEofOffset;
    if (claimed > file.size()) {
      error = "truncated: the header gives " + std::to_string(claimed) + " bytes, the file has " +
              std::to_string(file.size());
      return false;
    }
    end = static_cast<size_t>(claimed);
  }
  // The data offset field exists from 1.50 on; before, and when it is 0, the
  // commands start right after the 64-byte header.
  uint64_t start = vgm::kDataStartBefore150;
  if (const uint32_t rel = le32(file, vgm::kDataOffset); version >= 0x150 && rel != 0)
    start = uint64_t{rel} + vgm::kDataOffset;
  if (start < vgm::kDataStartBefore150 || start > end) {
    error = "data offset " + hex(start) + " is out of range (header 0x40, data end " + hex(end) + ")";
    return false;
  }
  // A tag block after the commands is not part of them.
  if (const uint32_t rel = le32(file, vgm::kGd3Offset); rel != 0) {
    const uint64_t gd3 = uint64_t{rel} + vgm::kGd3Offset;
    if (gd3 >= start && gd3 < end) end = static_cast<size_t>(gd3);
  }
  stream.commands = file.subspan(static_cast<size_t>(start), end - static_cast<size_t>(start));
  stream.commands_at = static_cast<size_t>(start);
  stream.version = version;
  return true;
}

bool play_vgm(const VgmStream& stream, opl2::Chip* chip, platform::AudioSink* sink,
              uint64_t& chip_samples, std::string& error, opl2::WriteObserver* observer,
              const std::function<bool()>& gone) {
  const std::span<const uint8_t> c = stream.commands;
  const bool sounding = chip && sink;
  uint64_t vgm_samples = 0;
  uint64_t rendered = 0;
  size_t p = 0;
  chip_samples = 0;
  while (p < c.size()) {
    const uint8_t cmd = c[p];
    if (cmd == vgm::kEnd) break;
    size_t len = command_length(cmd, stream.version);
    if (cmd == vgm::kDataBlock) {
      // 0x67 0x66 tt ss ss ss ss, then ss bytes; bit 31 of the size marks the
      // second chip of a pair.
      if (c.size() - p < 7) len = 7;
      else if (c[p + 1] != vgm::kEnd) {
        error = "malformed data block at byte " + hex(stream.commands_at + p);
        return false;
      } else {
        len = 7 + static_cast<size_t>(le32(c, p + 3) & 0x7FFFFFFF);
      }
    } else if (len == 0) {
      error = "unknown command " + hex(cmd) + " at byte " + hex(stream.commands_at + p);
      return false;
    }
    if (c.size() - p < len) {
      error = "truncated: command " + hex(cmd) + " at byte " + hex(stream.commands_at + p) + " needs " +
              std::to_string(len) + " bytes, " + std::to_string(c.size() - p) + " are left";
      return false;
    }
    uint64_t wait = 0;
    if (cmd == vgm::kWait) wait = c[p + 1] | c[p + 2] << 8;
    else if (cmd == vgm::kWait735) wait = 735;
    else if (cmd == vgm::kWait882) wait = 882;
    else if (cmd >= 0x70 && cmd <= 0x7F) wait = (cmd & 0x0F) + 1;
    else if (cmd >= 0x80 && cmd <= 0x8F) wait = cmd & 0x0F;  // a DAC write, then a wait
    if (wait) {
      vgm_samples += wait;
      // Converted from the absolute time, so rounding never adds up.
      if (sounding && !render_until(*chip, *sink, rendered, vgm::chip_samples_at(vgm_samples, opl2::kSampleRateHz), gone))
        break;
    } else if (cmd == vgm::kYm3812Write && sounding) {
      chip->write_reg(c[p + 1], c[p + 2]);
      if (observer) observer->on_register_write(c[p + 1], c[p + 2]);
    }
    p += len;
  }
  chip_samples = sounding ? rendered : vgm::chip_samples_at(vgm_samples, opl2::kSampleRateHz);
  return true;
}

RenderResult render_vgm(const char* in_path, const char* out_path, uint32_t rate_hz, std::string& error) {
  const std::string in_name = in_path;
  std::FILE* in = std::fopen(in_path, "rb");
  if (!in) {
    error = "cannot read " + in_name + ": " + std::strerror(errno);
    return RenderResult::kBadInput;
  }
  std::vector<uint8_t> bytes;
  std::array<uint8_t, 65536> chunk;
  bool read_failed = false;
  for (;;) {
    const size_t n = std::fread(chunk.data(), 1, chunk.size(), in);
    bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + n);
    if (bytes.size() > kMaxFileBytes) {
      std::fclose(in);
      error = "cannot read " + in_name + ": larger than " + std::to_string(kMaxFileBytes >> 20) + " MB";
      return RenderResult::kBadInput;
    }
    if (n < chunk.size()) {
      read_failed = std::ferror(in);
      break;
    }
  }
  const int read_errno = errno;
  std::fclose(in);
  if (read_failed) {
    error = "cannot read " + in_name + ": " + std::strerror(read_errno);
    return RenderResult::kBadInput;
  }

  VgmStream stream;
  uint64_t chip_samples = 0;
  std::string why;
  // Check the whole stream first, so a bad file leaves no half-made output.
  if (!parse_vgm_header(bytes, stream, why) || !play_vgm(stream, nullptr, nullptr, chip_samples, why)) {
    error = in_name + ": " + why;
    return RenderResult::kBadInput;
  }

  WavSink wav(rate_hz);
  if (!wav.open(out_path, error)) return RenderResult::kCannotCreate;
  opl2::Chip chip;
  chip.reset();
  // A full disk or a size limit ends the render: nothing else takes the audio.
  play_vgm(stream, &chip, &wav, chip_samples, why, nullptr, [&wav] { return wav.failed(); });
  wav.finish();
  if (wav.failed()) {
    error = wav.error();
    return RenderResult::kWriteFailed;
  }
  return RenderResult::kRendered;
}

}  // namespace audio
