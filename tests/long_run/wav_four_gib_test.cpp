// Twelve hours at the chip's own rate: a recording written whole past 4 GiB
// (not a sparse file) reads back with every length right and every sample in
// its place on both sides of the boundary. About 4.3 GB go to the disk.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "audio/audio_test_util.h"
#include "platform/audio/wav_sink.h"
#include "platform/opl2/chip_rate.h"
#include "support/wav_layout.h"

namespace {

// A pattern of 64 clock blocks that repeats: sample i is kPattern[i % size].
constexpr size_t kBlock = 497;
constexpr size_t kPeriod = 64 * kBlock;

int16_t pattern_at(uint64_t i) { return static_cast<int16_t>((i % kPeriod) * 2 - kPeriod); }

TEST(LongRecording, WavPastFourGibReadsBackWhole) {
  audio_test::ScratchDir dir;
  const std::string path = dir.file("long.wav");
  std::vector<int16_t> pattern(kPeriod);
  for (size_t i = 0; i < kPeriod; ++i) pattern[i] = pattern_at(i);
  constexpr uint64_t kFrames = (uint64_t{1} << 31) + 100 * kBlock;

  const auto t0 = std::chrono::steady_clock::now();
  audio::WavSink sink(opl2::kSampleRateHz);
  std::string error;
  ASSERT_TRUE(sink.open(path.c_str(), error)) << error;
  for (uint64_t at = 0; at < kFrames; at += kBlock) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(kBlock, kFrames - at));
    sink.write(std::span<const int16_t>(pattern.data() + at % kPeriod, n));
  }
  sink.finish();
  ASSERT_FALSE(sink.failed()) << sink.error();
  std::printf("wrote %.2f GB in %.1f s\n", std::filesystem::file_size(path) / 1e9,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());

  const auto layout = test_support::wav_layout(path);
  ASSERT_EQ(layout.problem, "");
  EXPECT_TRUE(layout.rf64);
  EXPECT_EQ(layout.frames, kFrames);
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
  EXPECT_EQ(static_cast<uint64_t>(info.frames), kFrames);
  // The start, the frames where the file passes 4 GiB, and the end.
  const uint64_t boundary = ((uint64_t{1} << 32) - layout.data_offset) / 2;
  for (const uint64_t from : {uint64_t{0}, boundary - 5000, kFrames - 10000}) {
    std::vector<int16_t> got(10000);
    ASSERT_EQ(sf_seek(f, static_cast<sf_count_t>(from), SEEK_SET), static_cast<sf_count_t>(from));
    ASSERT_EQ(sf_read_short(f, got.data(), 10000), 10000);
    for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], pattern_at(from + i)) << "frame " << from + i;
  }
  sf_close(f);
}

}  // namespace
