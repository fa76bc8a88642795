#include "platform/vgm/vgm_capture.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <random>
#include <thread>

#include "audio/audio_test_util.h"
#include "platform/vgm/vgm_format.h"
#include "platform/vgm/vgm_player.h"
#include "platform/audio/wav_sink.h"
#include "platform/opl2/opl2_chip.h"
#include "support/killed_recorder.h"
#include "support/vgm_reader.h"
#include "vgm/vgm_test_util.h"

namespace {

using audio_test::Bytes;
using audio_test::get_le32;
using audio_test::PlayedWrite;
using audio_test::ScratchDir;
namespace vgm = audio::vgm;

Bytes read_bytes(const std::string& path) {
  const std::string s = audio_test::read_text(path);
  return Bytes(s.begin(), s.end());
}

uint64_t vgm_time(uint64_t chip_samples) { return static_cast<uint64_t>(std::llround(chip_samples * 44100.0 / 49716.0)); }

// A run of waits and register writes as the program makes them: waits from
// 1 ms to longer than one VGM wait command holds, several writes on one
// sample, long stretches of 1 ms waits where per-wait rounding would drift.
struct CaptureRun {
  std::vector<PlayedWrite> writes;  // as the chip took them
  uint64_t total_samples = 0;
};

CaptureRun capture(const std::string& path) {
  CaptureRun run;
  platform::SilentSource silence{opl2::kSampleRateHz};
  platform::SampleClock clock(&silence);
  audio::VgmCapture cap(clock);
  std::string error;
  EXPECT_TRUE(cap.open(path.c_str(), error)) << error;
  std::mt19937 rng(3);
  const uint16_t waits_ms[] = {0, 1, 1, 1, 7, 25, 50, 150, 300, 1234, 2000};
  for (int step = 0; step < 400; ++step) {
    clock.delay(waits_ms[rng() % std::size(waits_ms)]);
    const int n = 1 + static_cast<int>(rng() % 3);
    for (int i = 0; i < n; ++i) {
      const auto reg = static_cast<uint8_t>(0xA0 + rng() % 0x19);
      const auto value = static_cast<uint8_t>(rng());
      cap.on_register_write(reg, value);
      run.writes.push_back({clock.samples_rendered(), reg, value});
    }
  }
  clock.delay(333);
  cap.finish();
  EXPECT_FALSE(cap.failed()) << cap.error();
  run.total_samples = clock.samples_rendered();
  return run;
}

TEST(VgmCapture, HeaderDescribesTheFile) {
  ScratchDir dir;
  const CaptureRun run = capture(dir.file("c.vgm"));
  const Bytes b = read_bytes(dir.file("c.vgm"));
  ASSERT_GE(b.size(), 0x81u);
  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "Vgm ");
  EXPECT_EQ(get_le32(b, 0x04), b.size() - 4);
  EXPECT_EQ(get_le32(b, 0x08), 0x151u);
  EXPECT_EQ(get_le32(b, 0x18), vgm_time(run.total_samples));
  EXPECT_EQ(get_le32(b, 0x34) + 0x34, 0x80u);
  EXPECT_EQ(get_le32(b, 0x50), 3579545u);
  EXPECT_EQ(b.back(), 0x66);
}

// Every write is stamped with round(chip time * 44100 / 49716) of its own
// absolute time: the waits in between never add up rounding errors.
TEST(VgmCapture, WriteTimesAreTheRoundedChipTimes) {
  ScratchDir dir;
  const CaptureRun run = capture(dir.file("c.vgm"));
  const auto got = test_support::read_vgm_writes(audio_test::read_text(dir.file("c.vgm")));
  ASSERT_EQ(got.size(), run.writes.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].vgm_sample, vgm_time(run.writes[i].chip_sample)) << "write " << i;
    EXPECT_EQ(got[i].reg, run.writes[i].reg);
    EXPECT_EQ(got[i].value, run.writes[i].value);
  }
}

// Played back, the capture gives the same writes in the same order, each on
// the chip sample it was made on (within the two roundings), and as much audio.
TEST(VgmCapture, RoundTripThroughThePlayer) {
  ScratchDir dir;
  const CaptureRun run = capture(dir.file("c.vgm"));
  const Bytes b = read_bytes(dir.file("c.vgm"));
  audio::VgmStream stream;
  std::string error;
  ASSERT_TRUE(audio::parse_vgm_header(b, stream, error)) << error;
  opl2::Chip chip;
  audio_test::PlaybackRecorder rec;
  uint64_t samples = 0;
  ASSERT_TRUE(audio::play_vgm(stream, &chip, &rec, samples, error, &rec)) << error;
  ASSERT_EQ(rec.writes.size(), run.writes.size());
  for (size_t i = 0; i < run.writes.size(); ++i) {
    EXPECT_EQ(rec.writes[i].reg, run.writes[i].reg) << i;
    EXPECT_EQ(rec.writes[i].value, run.writes[i].value) << i;
    EXPECT_NEAR(double(rec.writes[i].chip_sample), double(run.writes[i].chip_sample), 1.0) << i;
  }
  EXPECT_EQ(samples, rec.samples());
  EXPECT_NEAR(double(samples), double(run.total_samples), 1.0);
}

TEST(VgmCapture, OpenRefusesWithOneClearLine) {
  ScratchDir dir;
  platform::SilentSource silence{opl2::kSampleRateHz};
  platform::SampleClock clock(&silence);
  // The header is rewritten as the capture grows: a pipe cannot take it.
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  const std::string pipe_path = "/dev/fd/" + std::to_string(pipe_fds[1]);
  struct Case {
    std::string path, error;
  };
  const Case cases[] = {
      {dir.file("missing/c.vgm"), "cannot write " + dir.file("missing/c.vgm") + ": No such file or directory"},
      {"/dev/full", "cannot write /dev/full: No space left on device"},
      {pipe_path, "cannot write " + pipe_path + ": a capture needs a file it can seek in, not a pipe"},
  };
  for (const Case& c : cases) {
    audio::VgmCapture cap(clock);
    std::string error;
    EXPECT_FALSE(cap.open(c.path.c_str(), error)) << c.path;
    EXPECT_EQ(error, c.error);
    cap.on_register_write(0x20, 1);  // a capture that did not open records nothing
    cap.finish();
  }
  EXPECT_FALSE(std::filesystem::exists(dir.file("missing/c.vgm")));
  close(pipe_fds[0]);
  close(pipe_fds[1]);
}

// The disk fills up mid-capture (here: a file-size limit). The capture says
// why once, and the file is cut back to its last header update and closed
// with the end mark: a complete VGM file of what was captured up to then.
TEST(VgmCapture, WriteFailureLeavesACompleteFile) {
  ScratchDir dir;
  const std::string path = dir.file("full.vgm");
  constexpr rlim_t kLimitBytes = 50000;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{kLimitBytes, kLimitBytes};
    setrlimit(RLIMIT_FSIZE, &limit);
    platform::SilentSource silence{opl2::kSampleRateHz};
    platform::SampleClock clock(&silence);
    audio::VgmCapture cap(clock);
    std::string error;
    if (!cap.open(path.c_str(), error)) _exit(2);
    for (uint8_t v = 0; !cap.failed() && clock.elapsed_ms() < 3600 * 1000; ++v) {
      clock.delay(5);
      cap.on_register_write(0xA0, v);
    }
    const std::string first = cap.error();
    cap.on_register_write(0xA0, 1);
    cap.finish();
    if (first != "cannot write " + path + ": File too large") _exit(3);
    _exit(cap.error() == first ? 0 : 4);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << "the capture crashed";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2 open failed, 3 wrong or no failure, 4 message changed";

  const Bytes b = read_bytes(path);
  EXPECT_LE(b.size(), kLimitBytes);
  EXPECT_EQ(get_le32(b, 0x04), b.size() - 4);
  EXPECT_EQ(b.back(), 0x66);
  audio::VgmStream stream;
  std::string error;
  ASSERT_TRUE(audio::parse_vgm_header(b, stream, error)) << error;
  uint64_t samples = 0;
  ASSERT_TRUE(audio::play_vgm(stream, nullptr, nullptr, samples, error)) << error;
  EXPECT_NEAR(double(get_le32(b, 0x18)), double(vgm_time(samples)), 1.0);
  EXPECT_GT(samples, 30u * 49716u);
}

// A capture that reaches the most a VGM file can hold ends there with its
// end mark, a complete file that a player reads to the last sample, and says
// why; the run goes on without it. Here the limit is 10 minutes instead of the
// format's 27 h 03 min 11 s (the long-run tests reach that one).
TEST(VgmCapture, EndsCompleteAtItsLongestLength) {
  ScratchDir dir;
  const std::string path = dir.file("long.vgm");
  platform::SilentSource silence{opl2::kSampleRateHz};
  platform::SampleClock clock(&silence);
  clock.delay(1234);  // opened a little into the run: the limit counts from here
  constexpr uint64_t kLimit = 600 * 44100;
  audio::VgmCapture cap(clock, kLimit);
  std::string error;
  ASSERT_TRUE(cap.open(path.c_str(), error)) << error;
  const uint64_t last_chip_sample = clock.samples_rendered() + vgm::chip_samples_at(kLimit, 49716);
  size_t recorded = 0;
  uintmax_t size_at_stop = 0;
  for (uint8_t v = 0; clock.samples_rendered() < last_chip_sample + 60 * 49716; ++v) {
    clock.delay(700);
    cap.on_register_write(0xA0, v);
    if (!cap.failed()) {
      ++recorded;
      EXPECT_LE(clock.samples_rendered(), last_chip_sample + 1);
    } else if (size_at_stop == 0) {
      size_at_stop = std::filesystem::file_size(path);
    }
  }
  ASSERT_TRUE(cap.failed());
  EXPECT_EQ(cap.error(), path + ": the capture stopped after 0 h 10 min 00 s, the longest a VGM file can be");
  cap.finish();
  EXPECT_EQ(std::filesystem::file_size(path), size_at_stop) << "nothing is recorded after the end";

  const Bytes b = read_bytes(path);
  EXPECT_EQ(get_le32(b, 0x04), b.size() - 4);
  EXPECT_EQ(get_le32(b, 0x18), kLimit);
  EXPECT_EQ(b.back(), 0x66);
  audio::VgmStream stream;
  ASSERT_TRUE(audio::parse_vgm_header(b, stream, error)) << error;
  uint64_t samples = 0;
  ASSERT_TRUE(audio::play_vgm(stream, nullptr, nullptr, samples, error)) << error;
  EXPECT_EQ(samples, vgm::chip_samples_at(kLimit, 49716));
  EXPECT_EQ(test_support::read_vgm_writes(audio_test::read_text(path)).size(), recorded);
}

// A run killed with SIGKILL leaves a capture that a player reads without
// complaint, up to a recent header update.
TEST(VgmCapture, KilledRunLeavesParsableFile) {
  ScratchDir dir;
  const std::string path = dir.file("k.vgm");
  ASSERT_TRUE(test_support::kill_recorder_mid_write(path, 200000, [&] {
    platform::SilentSource silence{opl2::kSampleRateHz};
    platform::SampleClock clock(&silence);
    audio::VgmCapture cap(clock);
    std::string error;
    if (!cap.open(path.c_str(), error)) return;
    for (uint8_t v = 0;; ++v) {
      clock.delay(25);
      cap.on_register_write(0xB0, v);
      cap.on_register_write(0xA0, v);
    }
  }));

  const Bytes b = read_bytes(path);
  audio::VgmStream stream;
  std::string error;
  ASSERT_TRUE(audio::parse_vgm_header(b, stream, error)) << error;
  uint64_t samples = 0;
  ASSERT_TRUE(audio::play_vgm(stream, nullptr, nullptr, samples, error)) << error;
  // Header updates come once a second of audio; the file holds minutes.
  EXPECT_GT(samples, 60u * 49716u);
  EXPECT_NEAR(double(get_le32(b, 0x18)), double(vgm_time(samples)), 1.0);
}

// What the chip sounded live and what the player makes of its capture are
// the same samples: the capture loses nothing the chip was told.
TEST(VgmCapture, ReplayedAudioEqualsTheLiveAudio) {
  ScratchDir dir;
  {
    opl2::Chip chip;
    opl2::EmulatedPorts ports(chip);
    platform::SampleClock clock(&chip);
    audio::WavSink live(opl2::kSampleRateHz);
    audio::VgmCapture cap(clock);
    std::string error;
    ASSERT_TRUE(live.open(dir.file("live.wav").c_str(), error)) << error;
    ASSERT_TRUE(cap.open(dir.file("live.vgm").c_str(), error)) << error;
    clock.add_sink(&live);
    ports.set_observer(&cap);
    auto reg = [&](uint8_t r, uint8_t v) {
      ports.out(0x388, r);
      ports.out(0x389, v);
    };
    // A held voice on channels 0 to 2, tones keyed on and off on a 25 ms grid.
    for (int ch = 0; ch < 3; ++ch) {
      const uint8_t op = static_cast<uint8_t>(ch);
      reg(0x20 + op, 0x21), reg(0x23 + op, 0x21), reg(0x40 + op, 0x3F), reg(0x43 + op, 0x00);
      reg(0x60 + op, 0x55), reg(0x63 + op, 0x87), reg(0x80 + op, 0x07), reg(0x83 + op, 0x07);
    }
    for (int step = 0; step < 60; ++step) {
      const int ch = step % 3;
      reg(static_cast<uint8_t>(0xA0 + ch), static_cast<uint8_t>(0x40 + 7 * step));
      reg(static_cast<uint8_t>(0xB0 + ch), static_cast<uint8_t>(step % 2 ? 0x35 : 0x15));
      clock.delay(static_cast<uint16_t>(step % 4 ? 25 : 75));
    }
    clock.delay(300);
    clock.finish();
    cap.finish();
  }
  std::string error;
  ASSERT_EQ(audio::render_vgm(dir.file("live.vgm").c_str(), dir.file("replay.wav").c_str(), opl2::kSampleRateHz, error),
            audio::RenderResult::kRendered)
      << error;
  const auto live = audio_test::read_wav(dir.file("live.wav"));
  const auto replay = audio_test::read_wav(dir.file("replay.wav"));
  ASSERT_TRUE(live.ok && replay.ok);
  EXPECT_GT(*std::max_element(live.samples.begin(), live.samples.end()), 1000);
  EXPECT_EQ(live.samples, replay.samples);
}

}  // namespace
