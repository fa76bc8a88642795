#include "platform/audio/wav_sink.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "audio_test_util.h"
#include "platform/opl2/chip_rate.h"
#include "support/killed_recorder.h"

namespace {

using audio::WavSink;
using audio_test::read_wav;
using audio_test::ScratchDir;
using audio_test::sine;

// Writes `in` in the clock's blocks of 497 samples.
void write_blocks(WavSink& sink, const std::vector<int16_t>& in) {
  for (size_t at = 0; at < in.size(); at += 497)
    sink.write(std::span<const int16_t>(in.data() + at, std::min<size_t>(497, in.size() - at)));
}

TEST(WavSink, NativeRateIsBitExact) {
  ScratchDir dir;
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> any(-32768, 32767);
  std::vector<int16_t> in(123457);
  for (int16_t& s : in) s = static_cast<int16_t>(any(rng));

  WavSink sink(opl2::kSampleRateHz);
  std::string error;
  ASSERT_TRUE(sink.open(dir.file("n.wav").c_str(), error)) << error;
  write_blocks(sink, in);
  sink.finish();
  EXPECT_FALSE(sink.failed()) << sink.error();

  const auto wav = read_wav(dir.file("n.wav"));
  ASSERT_TRUE(wav.ok);
  EXPECT_EQ(wav.rate_hz, 49716);
  EXPECT_EQ(wav.channels, 1);
  EXPECT_EQ(wav.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  EXPECT_EQ(wav.samples, in);
}

// At 48 kHz (the default) and at another rate asked for: the file is as long
// as the audio that went in, tail included, and the tone keeps its pitch.
TEST(WavSink, ResampledFileKeepsLengthAndPitch) {
  for (const uint32_t rate : {audio::kDefaultWavRateHz, 44100u}) {
    ScratchDir dir;
    WavSink sink(rate);
    std::string error;
    ASSERT_TRUE(sink.open(dir.file("r.wav").c_str(), error)) << error;
    const size_t n = 3 * opl2::kSampleRateHz + 211;
    write_blocks(sink, sine(1100, 4085, n, opl2::kSampleRateHz));
    sink.finish();

    const auto wav = read_wav(dir.file("r.wav"));
    ASSERT_TRUE(wav.ok);
    EXPECT_EQ(wav.rate_hz, int(rate));
    EXPECT_EQ(wav.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    EXPECT_NEAR(double(wav.samples.size()), double(n) * rate / opl2::kSampleRateHz, 1.0);
    EXPECT_EQ(sink.frames_written(), wav.samples.size());
    const auto t = audio_test::rising_crossings(wav.samples, rate, rate / 2, 5 * rate / 2);
    EXPECT_NEAR(audio_test::measured_hz(t), 1100.0, 0.01);
    // The last 10 ms still carry the tone: the converter's tail was drained.
    EXPECT_GT(audio_test::rms(wav.samples, wav.samples.size() - rate / 100, wav.samples.size()), 2500.0);
  }
}

// A recording killed with SIGKILL leaves a file that opens and holds the
// audio up to shortly before the kill.
TEST(WavSink, KilledRecordingLeavesPlayableFile) {
  ScratchDir dir;
  const std::string path = dir.file("k.wav");
  // A few seconds of audio in the file, then the kill.
  ASSERT_TRUE(test_support::kill_recorder_mid_write(path, 500000, [&] {
    WavSink sink;
    std::string error;
    if (!sink.open(path.c_str(), error)) return;
    for (uint64_t at = 0;; at += 497) {
      const auto block = sine(1000, 8000, 497, opl2::kSampleRateHz, at);
      sink.write(block);
      if (at % (497 * 20) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }));

  const auto wav = read_wav(path);
  ASSERT_TRUE(wav.ok) << "the file does not open after the kill";
  EXPECT_EQ(wav.rate_hz, 48000);
  EXPECT_GE(wav.samples.size(), 200000u);
  // The header counts no more than the file holds, and little less.
  const auto size = std::filesystem::file_size(path);
  EXPECT_LE(44 + 2 * wav.samples.size(), size);
  EXPECT_GE(44 + 2 * wav.samples.size() + 2 * 4096 * 2, size);
  EXPECT_NEAR(audio_test::rms(wav.samples, 48000, wav.samples.size()), 8000 / std::sqrt(2.0), 20.0);
}

TEST(WavSink, OpenRefusesWithOneClearLine) {
  ScratchDir dir;
  std::filesystem::create_directory(dir.path() / "ro");
  chmod((dir.path() / "ro").c_str(), 0555);
  struct Case {
    std::string path;
    uint32_t rate_hz;
    std::string message;
  };
  std::vector<Case> cases = {
      {dir.file("missing/x.wav"), 48000, "cannot write " + dir.file("missing/x.wav") + ": No such file or directory"},
      {dir.path().string(), 48000, "cannot write " + dir.path().string() + ": Is a directory"},
      {dir.file("x.wav"), 100, "cannot write " + dir.file("x.wav") + ": sample rate 100 Hz is outside 1000 to 384000 Hz"},
  };
  // Permissions do not hold back the superuser.
  if (geteuid() != 0)
    cases.push_back({dir.file("ro/x.wav"), 48000, "cannot write " + dir.file("ro/x.wav") + ": Permission denied"});
  for (const Case& c : cases) {
    WavSink sink(c.rate_hz);
    std::string error;
    EXPECT_FALSE(sink.open(c.path.c_str(), error)) << c.path;
    EXPECT_EQ(error, c.message);
    // A sink that did not open takes samples and finishes quietly.
    sink.write(sine(1000, 1000, 497, opl2::kSampleRateHz));
    sink.finish();
  }
}

// The disk fills up mid-recording (here: a file size limit). The sink stops
// writing, says why once, and the file keeps a valid header for what it holds.
TEST(WavSink, WriteFailureIsKeptAndTheFileStaysValid) {
  for (const uint32_t rate : {48000u, opl2::kSampleRateHz}) {
    ScratchDir dir;
    const std::string path = dir.file("full.wav");
    constexpr rlim_t kLimitBytes = 100000;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{kLimitBytes, kLimitBytes};
      setrlimit(RLIMIT_FSIZE, &limit);
      WavSink sink(rate);
      std::string error;
      if (!sink.open(path.c_str(), error)) _exit(2);
      for (uint64_t at = 0; at < 5 * opl2::kSampleRateHz; at += 497) sink.write(sine(1000, 8000, 497, opl2::kSampleRateHz, at));
      if (!sink.failed()) _exit(3);
      const std::string first = sink.error();
      sink.write(sine(1000, 8000, 497, opl2::kSampleRateHz));
      sink.finish();
      if (sink.error() != first) _exit(4);
      if (first != "cannot write " + path + ": File too large") _exit(5);
      _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << "the recorder crashed";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2 open failed, 3 no failure seen, 4 message changed, 5 wrong message";

    const auto wav = read_wav(path);
    ASSERT_TRUE(wav.ok);
    EXPECT_GT(wav.samples.size(), 40000u);
    EXPECT_LE(44 + 2 * wav.samples.size(), std::filesystem::file_size(path));
  }
}

}  // namespace
