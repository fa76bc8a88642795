// A register capture through 28 hours of program time: it ends complete at the
// 32-bit sample count of a VGM file, 27 h 03 min 11 s, and says so.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "audio/audio_test_util.h"
#include "platform/sample_clock.h"
#include "platform/vgm/vgm_capture.h"
#include "platform/vgm/vgm_format.h"
#include "platform/vgm/vgm_player.h"
#include "support/vgm_reader.h"

namespace {

TEST(LongCapture, VgmEndsAtItsThirtyTwoBitSampleCount) {
  audio_test::ScratchDir dir;
  const std::string path = dir.file("long.vgm");
  platform::SilentSource silence{49716};
  platform::SampleClock clock(&silence);
  audio::VgmCapture cap(clock);
  std::string error;
  ASSERT_TRUE(cap.open(path.c_str(), error)) << error;
  for (uint8_t v = 0; clock.elapsed_ms() < 28ull * 3600 * 1000; ++v) {
    clock.delay(60000);
    cap.on_register_write(0xA0, v);
  }
  EXPECT_EQ(cap.error(), path + ": the capture stopped after 27 h 03 min 11 s, the longest a VGM file can be");
  cap.finish();

  const std::string s = audio_test::read_text(path);
  ASSERT_GE(s.size(), 0x81u);
  EXPECT_EQ(test_support::le32(s, 0x04), s.size() - 4);
  EXPECT_EQ(test_support::le32(s, 0x18), 0xFFFFFFFFu);
  EXPECT_EQ(static_cast<uint8_t>(s.back()), 0x66);
  const std::vector<uint8_t> b(s.begin(), s.end());
  audio::VgmStream stream;
  ASSERT_TRUE(audio::parse_vgm_header(b, stream, error)) << error;
  uint64_t samples = 0;
  ASSERT_TRUE(audio::play_vgm(stream, nullptr, nullptr, samples, error)) << error;
  EXPECT_EQ(samples, audio::vgm::chip_samples_at(0xFFFFFFFFu, 49716));
  // One write a minute, up to the end.
  EXPECT_EQ(test_support::read_vgm_writes(s).size(), 0xFFFFFFFFu / 44100 / 60);
}

}  // namespace
