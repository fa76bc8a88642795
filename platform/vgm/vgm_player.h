#pragma once
// Plays a VGM register log (versions 1.00 to 1.71, uncompressed) through the
// emulated chip: YM3812 writes go to the chip, waits render chip samples into a
// sink, and every other chip's commands are stepped over by their length.
// A file that cannot be played gives one line saying why; a bad file never
// makes the player read past its end or loop.
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "platform/audio_sink.h"
#include "platform/opl2/emulated_ports.h"
#include "platform/opl2/opl2_chip.h"

namespace audio {

// Where a VGM file's commands lie.
struct VgmStream {
  std::span<const uint8_t> commands;  // from the data offset to the end of the data
  size_t commands_at = 0;             // file position of commands[0], for messages
  uint32_t version = 0;               // BCD: 0x151 is 1.51
};

// Reads and checks the header of the whole file in `file`.
bool parse_vgm_header(std::span<const uint8_t> file, VgmStream& stream, std::string& error);

// Runs the commands up to the end mark or the end of the data. With a chip and
// a sink, writes go to the chip (and to `observer`, when given) and waits
// render audio into the sink; with neither, the stream is only checked.
// `chip_samples` returns the length of the stream in chip samples.
// `gone`, when given, is asked after every block rendered: once it says the
// sink takes nothing more (its only output failed), the playback stops there
// instead of rendering the rest of the stream for nobody.
bool play_vgm(const VgmStream& stream, opl2::Chip* chip, platform::AudioSink* sink,
              uint64_t& chip_samples, std::string& error, opl2::WriteObserver* observer = nullptr,
              const std::function<bool()>& gone = {});

enum class RenderResult {
  kRendered,
  kBadInput,       // IN cannot be read or played; OUT is not created
  kCannotCreate,   // OUT cannot be created
  kWriteFailed,    // OUT stopped taking the audio; it stays valid up to there
};

// `render-vgm IN OUT`: plays IN through a fresh chip into a WAV file at
// rate_hz (49 716 keeps the chip's own rate). The input is checked whole before
// OUT is created. On failure, one line in `error`.
RenderResult render_vgm(const char* in_path, const char* out_path, uint32_t rate_hz, std::string& error);

}  // namespace audio
