// VGM register logs: the fuzz bytes are a VGM file for parse_vgm_header and
// play_vgm. Every file is first checked without a chip; one that plays for at
// most kMaxChipSamples is then played through the emulated chip into a sink
// that counts, and a shorter one (kMaxFileSamples) also goes through
// render_vgm from a file to a WAV file at the chip's rate. The player renders
// whatever length the file asks for (a wait of 65535 samples per three
// bytes), so the cap is the harness's.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

#include <sndfile.h>

#include "fuzz/fuzz_rig.h"
#include "platform/vgm/vgm_player.h"
#include "platform/audio_sink.h"
#include "platform/opl2/opl2_chip.h"

namespace {

constexpr uint64_t kMaxChipSamples = 2 * opl2::kSampleRateHz;  // two seconds
constexpr uint64_t kMaxFileSamples = opl2::kSampleRateHz / 4;

// A scratch directory of this process, for render_vgm's input and output;
// removed at exit.
std::string scratch;

void remove_scratch() {
  std::remove((scratch + "/in.vgm").c_str());
  std::remove((scratch + "/out.wav").c_str());
  std::remove(scratch.c_str());
}

const std::string& scratch_dir() {
  if (scratch.empty()) {
    char tmpl[] = "/tmp/mthell-vgm-fuzz-XXXXXX";
    if (!mkdtemp(tmpl)) fuzz::require(false, "a scratch directory under /tmp");
    scratch = tmpl;
    std::atexit(remove_scratch);
  }
  return scratch;
}

// The frames a WAV file's header counts, -1 when it does not open.
long long wav_frames(const std::string& path) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) return -1;
  sf_close(f);
  return info.frames;
}

// render-vgm of the same bytes: a WAV of exactly the stream's samples.
void check_render_vgm(const uint8_t* data, size_t size, uint64_t chip_samples) {
  const std::string in = scratch_dir() + "/in.vgm";
  const std::string out = scratch_dir() + "/out.wav";
  std::FILE* f = std::fopen(in.c_str(), "wb");
  if (!f) return;
  const bool written = std::fwrite(data, 1, size, f) == size;
  if (std::fclose(f) != 0 || !written) return;
  std::string error;
  fuzz::require(audio::render_vgm(in.c_str(), out.c_str(), opl2::kSampleRateHz, error) == audio::RenderResult::kRendered,
                "render_vgm plays what checks out");
  fuzz::require(wav_frames(out) == static_cast<long long>(chip_samples), "the WAV holds the stream's samples");
}

class CountingSink final : public platform::AudioSink {
 public:
  void write(std::span<const int16_t> samples) override { count += samples.size(); }
  uint64_t count = 0;
};

class CountingObserver final : public opl2::WriteObserver {
 public:
  void on_register_write(uint8_t, uint8_t) override { ++count; }
  uint64_t count = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static opl2::Chip chip;
  const std::span<const uint8_t> file(data, size);
  audio::VgmStream stream;
  std::string error;
  if (!audio::parse_vgm_header(file, stream, error)) {
    fuzz::require(!error.empty(), "a refused header says why");
    return 0;
  }
  fuzz::require(stream.commands.data() >= data && stream.commands.data() + stream.commands.size() <= data + size,
                "the commands lie inside the file");
  fuzz::require(stream.commands_at == static_cast<size_t>(stream.commands.data() - data),
                "commands_at is the commands' file position");

  uint64_t checked_samples = 0;
  const bool ok = audio::play_vgm(stream, nullptr, nullptr, checked_samples, error);
  fuzz::require(ok || !error.empty(), "a refused stream says why");
  if (!ok || checked_samples > kMaxChipSamples) return 0;

  chip.reset();
  CountingSink sink;
  CountingObserver observer;
  uint64_t played_samples = 0;
  fuzz::require(audio::play_vgm(stream, &chip, &sink, played_samples, error, &observer),
                "a stream that checks out also plays");
  fuzz::require(played_samples == checked_samples, "playing gives the length the check gave");
  fuzz::require(sink.count == played_samples, "the sink gets exactly the stream's length");
  if (played_samples <= kMaxFileSamples) check_render_vgm(data, size, played_samples);
  return 0;
}
