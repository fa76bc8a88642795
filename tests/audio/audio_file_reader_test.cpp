// Recordings as received audio: whatever the file's format, rate and channel
// count, the reader gives its first channel at the asked rate, the tone at its
// pitch and the length the file has; a file it cannot use is one clear line.
#include "platform/audio/audio_file_reader.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <numbers>

#include "audio_test_util.h"
#include "support/goertzel.h"

namespace {

using audio::AudioFileReader;
using audio_test::ScratchDir;

// One second of signal is 8000 samples at this rate; the expected length and the window picked out
// below both rest on that.
constexpr uint32_t kRate = 8000;

struct FileKind {
  const char* name;
  int format;
  int rate_hz;
  int channels;
};

// A second of 1000 Hz on the first channel (1500 Hz on any other), at half scale.
void write_file(const std::string& path, const FileKind& k, double seconds = 1.0) {
  SF_INFO info{};
  info.samplerate = k.rate_hz;
  info.channels = k.channels;
  info.format = k.format;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  // A fatal assertion needs a function returning void, and it ends only this helper, not the test
  // that called it.
  ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
  const size_t n = static_cast<size_t>(seconds * k.rate_hz);
  std::vector<float> frames(n * static_cast<size_t>(k.channels));
  // Frames are interleaved: sample i of channel c sits at i * channels + c, so in a stereo file
  // the 1500 Hz tone takes the odd places.
  for (size_t i = 0; i < n; ++i)
    for (int c = 0; c < k.channels; ++c)
      frames[i * k.channels + c] =
          0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * (c == 0 ? 1000.0 : 1500.0) * i / k.rate_hz));
  sf_writef_float(f, frames.data(), static_cast<sf_count_t>(n));
  // Closing completes the file on disk, which must happen before a reader opens the same path.
  sf_close(f);
}

std::vector<int16_t> read_all(AudioFileReader& r) {
  std::vector<int16_t> out;
  // 333 does not divide the stream evenly: 8000 samples make 24 full blocks and one of 8, so a
  // short last read is covered too.
  int16_t block[333];
  while (size_t n = r.read(block, std::size(block))) out.insert(out.end(), block, block + n);
  return out;
}

TEST(AudioFileReader, TheFirstChannelAtTheAskedRateWhateverTheFile) {
  const FileKind kinds[] = {
      {"16-bit WAV at 48 kHz", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 1},
      {"8-bit WAV", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 22050, 1},
      {"float WAV", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 44100, 1},
      {"stereo WAV, the left channel", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2},
      {"24-bit FLAC", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 96000, 1},
      {"8 kHz WAV", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 1},
      {"192 kHz WAV, four channels", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 192000, 4},
  };
  ScratchDir dir;
  for (const FileKind& k : kinds) {
    const std::string path = dir.file("in.audio");
    write_file(path, k);
    AudioFileReader r;
    std::string error;
    ASSERT_TRUE(r.open(path, kRate, error)) << k.name << ": " << error;
    EXPECT_EQ(r.file_rate_hz(), static_cast<uint32_t>(k.rate_hz)) << k.name;
    const auto s = read_all(r);
    EXPECT_TRUE(r.ended());
    EXPECT_NEAR(static_cast<double>(s.size()), kRate, 2) << k.name;
    // Samples 2000 to 5999 keep clear of both ends, where a rate converter's edges would show.
    // They hold 500 whole cycles of 1000 Hz and 750 of 1500 Hz, so neither tone spills into the
    // other's measurement.
    const std::span<const int16_t> middle(s.data() + 2000, 4000);
    // Half scale is 0.5 * 32768 = 16384; the 3% allows about 492 either way.
    EXPECT_NEAR(test_support::tone_amplitude(middle, 1000, kRate), 16384, 16384 * 0.03) << k.name;
    // Mixing two channels equally would leave about 8192 here, far above the limit.
    EXPECT_LT(test_support::tone_amplitude(middle, 1500, kRate), 50) << k.name << ": another channel leaks in";
  }
}

TEST(AudioFileReader, AFileItCannotUseIsOneLine) {
  ScratchDir dir;
  audio_test::write_text(dir.file("text.wav"), "This is not a sound file at all, only some words.\n");
  audio_test::write_text(dir.file("empty.wav"), "");
  write_file(dir.file("slow.wav"), {"", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2000, 1});
  for (const char* name : {"text.wav", "empty.wav", "slow.wav", "missing.wav"}) {
    AudioFileReader r;
    std::string error;
    EXPECT_FALSE(r.open(dir.file(name), kRate, error)) << name;
    // Searching backwards from position 0 can match only at the start, so this checks a prefix.
    EXPECT_EQ(error.rfind("cannot read " + dir.file(name) + ": ", 0), 0u) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
  // A directory said as such, not as an empty file.
  AudioFileReader r;
  std::string error;
  // An empty name joined to the scratch path still names the directory itself.
  EXPECT_FALSE(r.open(dir.file(""), kRate, error));
  EXPECT_NE(error.find(std::strerror(EISDIR)), std::string::npos) << error;
}

TEST(AudioFileReader, OneSampleIsAShortStream) {
  ScratchDir dir;
  write_file(dir.file("one.wav"), {"", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1}, 1.0 / 44100);
  AudioFileReader r;
  std::string error;
  ASSERT_TRUE(r.open(dir.file("one.wav"), kRate, error)) << error;
  EXPECT_EQ(r.frames(), 1);
  // One sample at 44100 Hz is worth about 0.18 of one at 8000 Hz, so rounding decides whether
  // anything comes out.
  EXPECT_LE(read_all(r).size(), 2u);
  EXPECT_TRUE(r.ended());
}

}  // namespace
